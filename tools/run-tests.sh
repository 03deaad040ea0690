#!/usr/bin/env bash
# Builds everything and runs every test (unit, integration against the test server, fuzz-corpus replays),
# then runs every test program once more as a whole, twice in one process with its tests in a random order
# (--gtest_repeat=2 --gtest_shuffle), so that a test which only passes after (or before) another one, or only
# once per process, is caught.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
# QZ_SKIP_BUILD=1: the build is there already (tools/run-tests-loaded.sh builds before it loads the machine).
if [ -z "${QZ_SKIP_BUILD:-}" ]; then bash "$root/tools/build.sh"; fi
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cd "$build"
jobs="${QZ_JOBS:-$(nproc)}"
# OpenGL tests need an X server: the whole run goes under Xvfb when one is not already there. The server
# never resets: by default it resets whenever its last client leaves, and a test starting during the reset
# could not connect.
under_x=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  under_x=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
fi
"${under_x[@]}" ctest --output-on-failure -j "$jobs"

# The shuffled pass: one seed for the run, printed so that a failure can be repeated
# (QZ_SHUFFLE_SEED=<seed> bash tools/run-tests.sh).
seed="${QZ_SHUFFLE_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}"
echo "Shuffled pass: every test program as a whole, --gtest_repeat=2 --gtest_shuffle --gtest_random_seed=$seed"
export QZ_SHUFFLE_SEED="$seed"
# CTest has just run every test of this build and they passed: the slowest whole-program tests are not run
# again (tools/run-tests-shuffled.sh).
export QZ_SHUFFLE_AFTER_CTEST=1
"${under_x[@]}" bash "$root/tools/run-tests-shuffled.sh" "$build/bin" "$jobs"
echo "Pictures the tests drew: $build/test-output"
