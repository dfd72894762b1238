#!/usr/bin/env bash
# Runs the example host through a whole job against a simulated programmer,
# with the programs of the build folder given as $1.
#
#   example_job.sh BUILD_DIR [EMULATOR...]
#
# With an emulator (the Windows build: "env WINEPREFIX=... wine") the
# programs are the .exe files of BUILD_DIR/bin, run through it: the
# simulator serves its named pipes and its printed device path reaches the
# library in TVKAPI_DEVICE_PATHS; files are handed over by their Windows
# paths.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
emulator=("$@")
tmp=$(mktemp -d)
sim=""
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/job"

if [ ${#emulator[@]} -eq 0 ]; then
  export TVKAPI_DRIVES=$tmp/drives TVKAPI_DEVICES=$tmp/devices
  mkdir -p "$TVKAPI_DRIVES/d"
  program() { echo "$build/$1"; }
  host_path() { echo "$1"; }
else
  program() { echo "$build/bin/$(basename "$1").exe"; }
  host_path() { "${emulator[@]}" winepath.exe -w "$1" | tr -d '\r'; }
fi

"${emulator[@]}" "$(program tools/prjmake/tvkprj)" --out "$(host_path "$tmp/job/demo.prj")" --ops "Read,Verify" \
  --buf0 100000 --buf0-mode 1 --expect "$(host_path "$tmp/job/expected.bin")"
# Started straight from this shell, so that $! is the simulator itself.
"${emulator[@]}" "$(program tools/sim/tvksim)" --devices "${TVKAPI_DEVICES:-tvkapi-example}" --name programmer1 > "$tmp/sim.log" &
sim=$!
if [ ${#emulator[@]} -eq 0 ]; then
  for _ in $(seq 100); do [ -S "$TVKAPI_DEVICES/programmer1/PIPE03" ] && break; sleep 0.05; done
else
  for _ in $(seq 200); do grep -qs '^tvksim: programmer at ' "$tmp/sim.log" && break; sleep 0.05; done
  TVKAPI_DEVICE_PATHS=$(sed -n 's/^tvksim: programmer at \(.*\)$/\1/p' "$tmp/sim.log" | tr -d '\r')
  export TVKAPI_DEVICE_PATHS
fi

"${emulator[@]}" "$(program examples/tvkapi_example)" "$(host_path "$tmp/job")" demo.prj Read \
  "$(host_path "$tmp/job/expected.bin")"
echo "--- the programmer saw:"
cat "$tmp/sim.log"
if [ ${#emulator[@]} -eq 0 ]; then
  echo "--- main log: $TVKAPI_DRIVES/d/oem.log (removed with $tmp)"
else
  echo "--- main log: D:\\oem.log of the prefix, or C:\\oem.log where it has no drive D:"
fi
