#!/usr/bin/env bash
# Runs the example host through a whole job against a simulated programmer,
# with the programs of the build folder given as $1.
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
sim=""
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export TVKAPI_DRIVES=$tmp/drives TVKAPI_DEVICES=$tmp/devices
mkdir -p "$tmp/job" "$TVKAPI_DRIVES/d"

"$build/tools/prjmake/tvkprj" --out "$tmp/job/demo.prj" --ops "Read,Verify" --buf0 100000 --buf0-mode 1 \
  --expect "$tmp/job/expected.bin"
"$build/tools/sim/tvksim" --devices "$TVKAPI_DEVICES" --name programmer1 > "$tmp/sim.log" &
sim=$!
for _ in $(seq 100); do [ -S "$TVKAPI_DEVICES/programmer1/PIPE03" ] && break; sleep 0.05; done

"$build/examples/tvkapi_example" "$tmp/job" demo.prj Read "$tmp/job/expected.bin"
echo "--- the programmer saw:"
cat "$tmp/sim.log"
echo "--- main log: $TVKAPI_DRIVES/d/oem.log (removed with $tmp)"
