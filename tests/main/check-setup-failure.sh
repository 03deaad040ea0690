#!/bin/sh
# Runs the set-up failure probe (tests/main/SetUpFailureProbe.cpp) and checks that the program fails, that both
# tests of its failed suite are reported failed with the reason, and that nothing reads as skipped.
probe="$1"
out="$("$probe" 2>&1)"
status=$?
printf '%s\n' "$out"
if [ "$status" -eq 0 ]; then echo "check: the probe passed"; exit 1; fi
if printf '%s\n' "$out" | grep -q '\[  SKIPPED \]'; then echo "check: a test reads as skipped"; exit 1; fi
count="$(printf '%s\n' "$out" | grep -c 'did not run: SetUpTestSuite of SetUpFails failed')"
if [ "$count" -ne 2 ]; then echo "check: $count of 2 tests name the failed set-up"; exit 1; fi
if ! printf '%s\n' "$out" | grep -q '\[       OK \] SetUpFine.Runs'; then echo "check: the other suite did not run"; exit 1; fi
echo "check: passed"
