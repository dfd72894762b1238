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
# paths. The logs of the run are copied to BUILD_DIR/example-logs.
#
# TVKAPI_EXAMPLE_HOST=examples/run_job.py runs the Python host instead of
# the C one (POSIX; the library in TVKAPI_LIBRARY); without python3 the job
# is skipped with exit status 77.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
emulator=("$@")
tmp=$(mktemp -d)
sim=""
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/job"
if [ -n "${TVKAPI_EXAMPLE_HOST:-}" ]; then
  if ! command -v python3 >/dev/null; then
    echo "example_job.sh: python3 is not installed: the Python host $TVKAPI_EXAMPLE_HOST is skipped"
    exit 77
  fi
  host=(python3 "$TVKAPI_EXAMPLE_HOST")
fi

if [ ${#emulator[@]} -eq 0 ]; then
  export TVKAPI_DRIVES=$tmp/drives TVKAPI_DEVICES=$tmp/devices
  mkdir -p "$TVKAPI_DRIVES/d"
  program() { echo "$build/$1"; }
  host_path() { echo "$1"; }
else
  program() { echo "$build/bin/$(basename "$1").exe"; }
  host_path() { "${emulator[@]}" winepath.exe -w "$1" | tr -d '\r'; }
fi
[ -n "${TVKAPI_EXAMPLE_HOST:-}" ] || host=("${emulator[@]}" "$(program examples/tvkapi_example)")

"${emulator[@]}" "$(program tools/prjmake/tvkprj)" --out "$(host_path "$tmp/job/demo.prj")" --ops "Read,Verify" \
  --buf0 100000 --buf0-mode 1 --expect "$(host_path "$tmp/job/expected.bin")"
# Started straight from this shell, so that $! is the simulator itself.
"${emulator[@]}" "$(program tools/sim/tvksim)" --devices "${TVKAPI_DEVICES:-tvkapi-example}" --name programmer1 \
  > "$tmp/sim.log" 2>&1 &
sim=$!
# The simulator prints the setting that points the host at it once it serves:
# TVKAPI_DEVICES=... here, TVKAPI_DEVICE_PATHS=... on Windows.
variable=TVKAPI_DEVICES
[ ${#emulator[@]} -eq 0 ] || variable=TVKAPI_DEVICE_PATHS
for _ in $(seq 400); do
  grep -qs "^$variable=" "$tmp/sim.log" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
setting=$(sed -n "s/^$variable=//p" "$tmp/sim.log" | tr -d '\r')
if [ -z "$setting" ]; then
  echo "tvksim did not start:"
  cat "$tmp/sim.log"
  exit 1
fi
export "$variable=$setting"

status=0
"${host[@]}" "$(host_path "$tmp/job")" demo.prj Read "$(host_path "$tmp/job/expected.bin")" || status=$?
echo "--- the programmer saw:"
cat "$tmp/sim.log"

# The main log and the trace log of slot 0, out of the run's folder.
logs="$build/example-logs"
rm -rf "$logs"
mkdir -p "$logs"
if [ ${#emulator[@]} -eq 0 ]; then
  cp "$TVKAPI_DRIVES"/d/oem*.log "$logs"/ 2>/dev/null || true
else
  for drive in D C; do  # the library writes to D: when the prefix has one, else to C:
    main=$("${emulator[@]}" winepath.exe -u "$drive:\\oem.log" 2>/dev/null | tr -d '\r' || true)
    if [ -n "$main" ] && [ -f "$main" ]; then
      cp "$(dirname "$main")"/oem*.log "$logs"/ 2>/dev/null || true
      break
    fi
  done
fi
echo "--- logs of this run: $logs/oem.log (main log), $logs/oem_t0.log (trace of programmer 1)"
exit "$status"
