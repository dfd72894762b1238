#!/usr/bin/env bash
# Process exit of hosts that loaded the library at run time (C with dlopen,
# Python with ctypes) while 1, 2, 4 and 8 of their threads wait in
# "WaitForRet": each exit ends within unload's bound of 2 s.
#
#   exit_test.sh C_HOST LIBRARY SIMULATOR EXAMPLES_DIR
set -euo pipefail
c_host=$1 library=$2 simulator=$3 examples=$4
tmp=$(mktemp -d)
sim=""
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export TVKAPI_DRIVES=$tmp/drives TVKAPI_DEVICES=$tmp/devices
mkdir -p "$TVKAPI_DRIVES/d" "$TVKAPI_DRIVES/c/work"
"$simulator" --devices "$TVKAPI_DEVICES" --name p1 --quiet > "$tmp/sim.log" 2>&1 &
sim=$!
for _ in $(seq 400); do
  grep -qs "^TVKAPI_DEVICES=" "$tmp/sim.log" && break
  sleep 0.05
done

hosts=(c)
if command -v python3 >/dev/null; then hosts+=(python); else echo "python3 is not installed: the Python host is left out"; fi
failed=0
for host in "${hosts[@]}"; do
  for threads in 1 2 4 8; do
    rm -f "$TVKAPI_DRIVES"/d/*.log
    if [ "$host" = c ]; then
      cmd=("$c_host" "$library" "$threads")
    else
      cmd=(python3 "$(dirname "$0")/exit_host.py" "$examples" "$library" "$threads")
    fi
    status=0
    exiting=$(timeout 60 "${cmd[@]}") || status=$?
    ended=$(date +%s%3N)
    if [ "$status" -ne 0 ] || [ -z "$exiting" ]; then
      echo "FAIL $host, $threads threads: exit status $status"
      failed=1
      continue
    fi
    took=$((ended - exiting))
    if [ "$took" -ge 2000 ]; then
      echo "FAIL $host, $threads threads: the exit took $took ms"
      failed=1
    else
      echo "ok   $host, $threads threads: the exit took $took ms"
    fi
  done
done
exit $failed
