#!/usr/bin/env bash
# Builds the project twice more, in folders of their own, and runs the tests under the sanitizers:
#   1. AddressSanitizer + UndefinedBehaviorSanitizer (no recovery: the first report fails the test), Debug:
#      the whole suite. Debug also checks that the lock log names its callers without inlining.
#   2. ThreadSanitizer, Debug: the thread, lock, queued call, timer, pool, list and watchdog tests, the exception
#      handler's (dumps from many threads, the throw hook's stacks), the support library's
#      lock and pool tests, the communication tests, the live engine and video frame tests, the display manager's frame
#      pipeline tests and its live program, the UI thread's server-wait loop, and all the playback, maps,
#      codec and site component tests; only those programs are built.
# Each run starts with the check of its suppression file (tests/sanitizers/): a probe makes leaks (ASan) or
# races (TSan) of ours where Qt's frames surround them, and each must be reported with tools/lsan.supp or
# tools/tsan.supp in force; a file that hid one fails the run before the suite starts.
# Usage: bash tools/run-sanitizers.sh [asan|tsan]   (both when no argument is given)
# Folders: QZ_ASAN_BUILD_DIR (default build-asan) and QZ_TSAN_BUILD_DIR (default build-tsan) beside build/.
# QZ_JOBS sets the number of parallel jobs (all cores when unset).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs="${QZ_JOBS:-$(nproc)}"
what="${1:-all}"

test_programs() { # <build folder>; stdin: test file targets; stdout: the programs that hold them
  local programs
  programs="$(cd "$1" && ninja -t targets all | sed -n 's|^bin/\([A-Za-z0-9_]*_tests\?\): .*|\1|p' | sort -u)"
  local target program best
  while read -r target; do
    best=""
    for program in $programs; do
      if [ "$program" = "$target" ]; then best="$program"; break; fi
      # The longest <folder>_tests whose folder prefixes the file's target (video_core_ before video_).
      case "$program" in *_tests) [[ "$target" == "${program%_tests}_"* && ${#program} -gt ${#best} ]] && best="$program" ;; esac
    done
    if [ -n "$best" ]; then echo "$best"; fi
  done | sort -u
}

configure_and_build() { # <folder> <sanitizer flags> [<test name pattern>: build only those programs]
  local folder="$1" flags="$2" pattern="${3:-}"
  # mold (1.10) links ThreadSanitizer programs that crash while the loader relocates them: the GNU linker.
  local mold=ON
  case "$flags" in *thread*) mold=OFF ;; esac
  if [ ! -f "$folder/build.ninja" ]; then
    cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQZ_BUILD_BENCHMARKS=OFF -DQZ_MOLD="$mold" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
  else
    cmake "$folder" -DQZ_MOLD="$mold" >/dev/null
  fi
  if [ -z "$pattern" ]; then
    cmake --build "$folder" -j "$jobs"
    return
  fi
  # Test files are named <folder>_<file>_test (tests/video/core/QZImage_test.cpp: video_core_QZImage_test); most
  # are compiled into their folder's program, <folder>_tests, which is what gets built for them. The catalogue
  # library is loaded at run time, so it is built too.
  local targets
  targets="$(cd "$root/tests" && find . -name '*_test.cpp' -not -path './walk/*' | sed 's|^\./||; s|\.cpp$||; s|/|_|g' |
    grep -E "$pattern" | test_programs "$folder")"
  cmake --build "$folder" -j "$jobs" --target QZResources sanitizer_probe $targets
}

# One X server for the whole run, as tools/run-tests.sh has it: it never resets (a test starting while it
# resets after its last client left could not make a GL context) and has the screen the tests expect.
under_x=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  under_x=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
fi

if [ "$what" = all ] || [ "$what" = asan ]; then
  asan="${QZ_ASAN_BUILD_DIR:-$root/build-asan}"
  configure_and_build "$asan" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # The tests make allocations fail on purpose (allocator_may_return_null). Leaks are reported by the
  # leak checker at exit (tools/lsan.supp lists what is not ours).
  export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0:halt_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
  (cd "$asan" && ctest --output-on-failure -R '^sanitizers\.')
  (cd "$asan" && "${under_x[@]}" ctest --output-on-failure -j "$jobs" -E '^sanitizers\.')
fi

if [ "$what" = all ] || [ "$what" = tsan ]; then
  tsan="${QZ_TSAN_BUILD_DIR:-$root/build-tsan}"
  # Target names (shell_QZDisplayManager_test) and test names (shell.DisplayManagerTest.*) both match.
  threaded='(QZThreads|QZExceptionHandler|QZSyncObjs|QueuedCall|QZTimerQueue|QZThreadPool|QZDeadLockWatchdog|QZList|QZSortedList|mutex|pools|^comm[._]|^shell[._](QZ)?DisplayManager|^shell_QZShellDisplayManager|^shell\.LiveDisplaysTest\.|^uikit[._](QZ)?ServerWaitLoop|^(playback|maps|codec|sitecomponents)[._]|^video_core[._]QZVideo(Monitoring|Frame))'
  configure_and_build "$tsan" "-fsanitize=thread -fno-omit-frame-pointer" "$threaded"
  # A longer history than the default: a report names both stacks only while the earlier access is still in
  # its thread's history.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$root/tools/tsan.supp"
  (cd "$tsan" && ctest --output-on-failure -R '^sanitizers\.')
  # The display manager's tests run Qt's event loop (offscreen) and one of them draws through Xvfb.
  (cd "$tsan" && "${under_x[@]}" ctest --output-on-failure -j "$jobs" -R "$threaded")
fi
