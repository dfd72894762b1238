#!/usr/bin/env bash
# The main job on this machine: builds tvkapi, starts a simulated
# programmer, makes a project and runs the example host through a whole job.
# Needs what `scripts/setup.sh` installs (the tests are not built).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TVKAPI_BUILD_DIR:-build/example}
mkdir -p "$build"
out="$build/build-output.log"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVKAPI_BUILD_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target tvkapi_example tvksim_cli tvkprj_cli; } >"$out" 2>&1; then
  cat "$out"
  echo "run_example.sh: the build failed (output above, also in $out)" >&2
  exit 1
fi

exec bash scripts/example_job.sh "$build"
