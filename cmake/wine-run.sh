#!/usr/bin/env bash
# Runs a Windows test program under Wine: wine-run.sh COMMAND [ARGS...]
# (COMMAND is Wine, maybe behind env). Now and then, on a loaded machine,
# Wine does not start the program at all: the only output is its start
# failure ("Application could not be started, ... ShellExecuteEx failed:
# ..."). Such a run is started once more, and says so. Any other run, a
# failed one too, is the program's own: its output and exit code stand.
set -u

tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
trap 'rm -rf "$tmp"' EXIT
# A caller that ends this script (a test's cleanup, ctest's timeout) ends
# the program with it.
child=""
for signal in TERM INT HUP; do
  trap '[ -n "$child" ] && kill -'$signal' "$child" 2>/dev/null; exit 143' "$signal"
done

# Runs the command once; its output goes through as it comes and is kept
# in $tmp/out and $tmp/err.
run() {
  rm -f "$tmp/o" "$tmp/e"
  mkfifo "$tmp/o" "$tmp/e" || return 125
  tee "$tmp/out" <"$tmp/o" &
  local tee_out=$!
  tee "$tmp/err" <"$tmp/e" >&2 &
  local tee_err=$!
  "$@" >"$tmp/o" 2>"$tmp/e" &
  child=$!
  wait "$child"
  local rc=$?
  child=""
  wait "$tee_out" "$tee_err"
  return "$rc"
}

# True when the run failed with Wine's start failure as its whole output.
never_started() {
  [ "$1" -ne 0 ] || return 1
  local all
  all=$(cat "$tmp/out" "$tmp/err" | tr -d '\r' | tr '\n' ' ')
  [[ "$all" =~ ^Application\ could\ not\ be\ started,\ or\ no\ application\ associated\ with\ the\ specified\ file\.\ *ShellExecuteEx\ failed:\ [^:]*$ ]]
}

run "$@"
rc=$?
if never_started "$rc"; then
  echo "wine-run: Wine did not start the program (no output of its own, exit code $rc); starting it once more" >&2
  run "$@"
  rc=$?
fi
exit "$rc"
