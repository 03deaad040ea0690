#!/usr/bin/env bash
# Runs every test program in <bin folder> as a whole with its tests shuffled (seed QZ_SHUFFLE_SEED), twice in
# one process (--gtest_repeat=2: each pass in its own order, so a test that leaves state behind for the next
# pass or the next test is caught), <jobs> programs at a time, each in a scratch folder of its own; prints the
# output of the programs that failed and exits non-zero when any did. Called by tools/run-tests.sh.
#
# QZ_SHUFFLE_AFTER_CTEST=1 (tools/run-tests.sh sets it after a CTest run of the same build that passed): a
# whole-program test (a program of its own, <folder>_<file>_test; the folder programs, <folder>_tests, always
# run) of a single test that took CTest at least QZ_SHUFFLE_SKIP_SECONDS (default 60) in that run is not run
# again: CTest has just run that test in a process of its own, there is no order to shuffle, and a repeated
# run would cost twice that again. A program of several tests is run, since only this pass runs its tests
# together in one process. The times are CTest's own (build/Testing/Temporary/CTestCostData.txt); the
# programs left out are printed with them.
set -euo pipefail
bin="$1"
jobs="${2:-4}"
seed="${QZ_SHUFFLE_SEED:-1}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

run_one() {
  local program="$1" name scratch
  name="$(basename "$program")"
  scratch="$(mktemp -d)"
  local rc=0
  (cd "$scratch" && timeout 1800 "$program" --gtest_repeat=2 --gtest_shuffle --gtest_random_seed="$seed" >"$QZ_LOGS/$name.log" 2>&1) || rc=$?
  if [ "$rc" -eq 0 ]; then
    rm -f "$QZ_LOGS/$name.log"
  else
    # 124 is the time-out's; above 128 a signal's (128 + its number).
    echo "(the program ended with exit code $rc)" >>"$QZ_LOGS/$name.log"
    echo "FAILED (shuffled, repeated, seed $seed): $name, exit code $rc"
  fi
  rm -rf "$scratch"
}
export -f run_one
export QZ_LOGS="$logs" seed

# The test programs: <folder>_tests (every test file of a folder) and the whole-program tests, <name>_test. In a
# Ninja build folder only those the build still makes count: a program left from an older layout of the tests
# is not run.
programs() {
  local build
  build="$(dirname "$bin")"
  if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null 2>&1; then
    ninja -C "$build" -t targets all 2>/dev/null | sed -n 's|^\(bin/[^:]*_tests\?\): .*|\1|p' | sort -u |
      while read -r path; do
        if [ -x "$build/$path" ]; then printf '%s\0' "$build/$path"; fi
      done
  else
    find "$bin" -maxdepth 1 -type f \( -name '*_test' -o -name '*_tests' \) -perm -u+x -print0 | sort -z
  fi
}
# The single-test whole-program tests CTest has just run that cost it at least QZ_SHUFFLE_SKIP_SECONDS:
# "<seconds> <path>" lines. CTest's cost file gives each test's average time; the test's program comes from CTest's own list.
slow_after_ctest() {
  local build
  build="$(dirname "$bin")"
  [ "${QZ_SHUFFLE_AFTER_CTEST:-}" = 1 ] && [ -f "$build/Testing/Temporary/CTestCostData.txt" ] || return 0
  (cd "$build" && ctest --show-only=json-v1 2>/dev/null) | python3 -c '
import json, os, sys
limit = float(sys.argv[2])
costs = {}
with open(sys.argv[1]) as h:
    for line in h:
        if line.startswith("---"):
            break
        parts = line.split()
        if len(parts) == 3:
            costs[parts[0]] = float(parts[2])
seconds = {}
tests = {}
for test in json.load(sys.stdin).get("tests", []):
    command = test.get("command") or []
    if command:
        tests[command[0]] = tests.get(command[0], 0) + 1
        if test["name"] in costs:
            seconds[command[0]] = seconds.get(command[0], 0.0) + costs[test["name"]]
for program, total in sorted(seconds.items()):
    path = os.path.realpath(program)
    if (os.path.dirname(path) == os.path.realpath(sys.argv[3]) and not path.endswith("_tests")
            and tests[program] == 1 and total >= limit):
        print("%.0f %s" % (total, path))
' "$build/Testing/Temporary/CTestCostData.txt" "${QZ_SHUFFLE_SKIP_SECONDS:-60}" "$bin" || true
}
skipped="$(slow_after_ctest)"
if [ -n "$skipped" ]; then
  echo "Not run again (whole-program tests that CTest has just run, with its seconds for them):"
  printf '%s\n' "$skipped" | while read -r took path; do echo "  $(basename "$path") ${took} s"; done
fi
# The programs to run: every program but those left out above.
to_run() {
  local path
  while IFS= read -r -d '' path; do
    if ! printf '%s\n' "$skipped" | cut -d' ' -f2- | grep -qxF "$(realpath "$path")"; then printf '%s\0' "$path"; fi
  done < <(programs)
}
# The starved UI thread's program is one test that starves the UI thread for a minute: CTest runs it once, and
# a shuffled, repeated run adds nothing to a single test but another two minutes.
{ to_run | grep -zv -e '/walk_[^/]*$' -e '/shell_QZStarvedUIThread_test$' || true; } |
  xargs -0 -r -n 1 -P "$jobs" bash -c 'run_one "$1"' _
# The walk drives the whole client under its own X server: it runs alone, after the others, so that a client
# starved by a full set of parallel programs does not answer its walk too late.
{ to_run | grep -z '/walk_[^/]*$' || true; } | xargs -0 -r -n 1 -P 1 bash -c 'run_one "$1"' _

failed=0
for log in "$logs"/*.log; do
  [ -e "$log" ] || continue
  failed=1
  echo "===== $(basename "$log" .log) (--gtest_repeat=2 --gtest_shuffle --gtest_random_seed=$seed) ====="
  # The failures first, each with the lines before it (a long log's tail may show only a later pass that
  # went well), then how the program ended.
  grep -n -B 12 -A 6 -E '^\[  FAILED  \]|Failure$|Segmentation fault|Aborted|terminate called|ERROR: ' "$log" | head -n 240 || true
  echo "----- the end of the log -----"
  tail -n 40 "$log"
done
if [ "$failed" -ne 0 ]; then
  echo "Some test programs fail when their tests run together in a shuffled order, twice in one process (seed $seed)."
  exit 1
fi
echo "Shuffled pass: all test programs passed."
