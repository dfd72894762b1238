#!/usr/bin/env bash
# The main job on this machine: builds tvkapi, starts a simulated
# programmer, makes a project and runs the example host through a whole job.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TVKAPI_BUILD_DIR:-build/example}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tvkapi_example tvksim_cli tvkprj_cli >/dev/null

exec bash scripts/example_job.sh "$build"
