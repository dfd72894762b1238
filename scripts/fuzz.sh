#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (TVKAPI_FUZZ=ON), all side by
# side: each replays its seeds and regressions (fuzz/corpus/<name>,
# fuzz/regressions/<name>), then fuzzes for a bounded time. A failure
# leaves its input in the work folder; copy it into
# fuzz/regressions/<name>/, so that every later run replays it.
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
# SECONDS of fuzzing per target: the argument, else TVKAPI_FUZZ_SECONDS,
# else 30.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=${2:-${TVKAPI_FUZZ_SECONDS:-30}}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: the fuzzing time must be a whole number of seconds, not '$seconds'" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tvkfuzz-run-XXXXXX")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {  # run NAME: replay, then fuzz; output in $work/NAME.log
  local name=$1 bin="$build/fuzz/fuzz_$1"
  local inputs=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  mkdir -p "$work/$name"
  "$bin" -runs=0 "${inputs[@]}" >"$work/$name.log" 2>&1 &&
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$work/$name-" "$work/$name" "fuzz/corpus/$name" >>"$work/$name.log" 2>&1
}

names=(binary hex srec pof device_list config)
pids=()
for name in "${names[@]}"; do
  run "$name" &
  pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$name: $(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" | tail -1), no failure"
  else
    failed=1
    echo "fuzz_$name FAILED; the last lines of $work/$name.log:"
    tail -n 40 "$work/$name.log"
    ls "$work" | grep -E "^$name-" | sed "s|^|  input: $work/|" || true
  fi
done
[ "$failed" -eq 0 ] && rm -rf "$work"
exit "$failed"
