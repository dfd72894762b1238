#!/usr/bin/env bash
# cmake/wine-run.sh starts a program once more only when Wine never started
# it: the run failed and its whole output is Wine's start failure.
#   wine_run_test.sh WINE_RUN_SH SCRATCH_DIR
set -u
wrapper=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir" || exit 1
failures=0

# A stand-in for Wine: run N (counted in $dir/runs) prints and exits as the
# Nth line of the case's script says: "OUT|ERR|CODE" (\n in OUT or ERR).
fake="$dir/fake.sh"
cat >"$fake" <<'FAKE'
#!/usr/bin/env bash
script=$1
n=$(($(cat "$script.runs" 2>/dev/null || echo 0) + 1))
echo "$n" >"$script.runs"
IFS='|' read -r out err code < <(sed -n "${n}p" "$script")
printf '%b' "$out"
printf '%b' "$err" >&2
exit "${code:-0}"
FAKE

start_failure='Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: Internal error.\r\n'

# check NAME EXPECTED_RUNS EXPECTED_CODE EXPECT_NOTE SCRIPT_LINES...
check() {
  local name=$1 runs=$2 code=$3 note=$4; shift 4
  local script="$dir/$name"
  printf '%s\n' "$@" >"$script"
  bash "$wrapper" bash "$fake" "$script" >"$script.stdout" 2>"$script.stderr"
  local got=$?
  local got_runs
  got_runs=$(cat "$script.runs")
  local got_note=0
  grep -q '^wine-run: Wine did not start the program' "$script.stderr" && got_note=1
  if [ "$got" != "$code" ] || [ "$got_runs" != "$runs" ] || [ "$got_note" != "$note" ]; then
    echo "FAIL $name: code $got (want $code), runs $got_runs (want $runs), note $got_note (want $note)"
    failures=$((failures + 1))
  fi
}

check started_and_passed   1 0 0 "[ PASSED ] 1 test.\n||0"
check started_and_failed   1 1 0 "[  FAILED  ] A.B\n||1"
check failed_silently      1 1 0 "||1"
check start_failure_once   2 0 1 "|$start_failure|1" "[ PASSED ] 1 test.\n||0"
check start_failure_twice  2 1 1 "|$start_failure|1" "|$start_failure|1" "||0"
check failure_on_stdout    2 0 1 "$start_failure||1" "ok\n||0"
check failure_and_output   1 1 0 "Running main()\n|$start_failure|1" "||0"
check failure_exit_zero    1 0 0 "|$start_failure|0" "||0"
check other_wine_error     1 1 0 "|wine: could not load kernel32.dll, status c0000135\n|1" "||0"

# The program's output passes through unchanged, each stream on its own.
script="$dir/passthrough"
printf '%s\n' "out line\n|err line\n|3" >"$script"
bash "$wrapper" bash "$fake" "$script" >"$script.stdout" 2>"$script.stderr"
if [ "$(cat "$script.stdout")" != "out line" ] || [ "$(cat "$script.stderr")" != "err line" ]; then
  echo "FAIL passthrough: stdout '$(cat "$script.stdout")', stderr '$(cat "$script.stderr")'"
  failures=$((failures + 1))
fi

# Ending the runner ends the program: a test's cleanup ends a simulator
# it started through the runner by the runner's process id.
bash "$wrapper" bash -c 'echo $$ >"$0"; exec sleep 60' "$dir/sleeper.pid" &
runner=$!
for _ in $(seq 100); do [ -s "$dir/sleeper.pid" ] && break; sleep 0.05; done
kill "$runner"
wait "$runner" 2>/dev/null
sleeper=$(cat "$dir/sleeper.pid")
for _ in $(seq 100); do kill -0 "$sleeper" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$sleeper" 2>/dev/null; then
  echo "FAIL kill: the program outlived its runner"
  kill "$sleeper"
  failures=$((failures + 1))
fi

[ "$failures" = 0 ] && echo "all cases pass"
[ "$failures" = 0 ]
