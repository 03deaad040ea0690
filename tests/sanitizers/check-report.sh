#!/bin/sh
# Runs one case of the sanitizer probe (SanitizerProbe.cpp) with the project's suppression file and checks
# that the sanitizer reports it, naming the probe's function for the case (Probe<CaseInCamelCase>), or, for
# the "clean" cases, that the program passes without a report. A case named "x11" runs on Qt's X11 platform,
# under its own Xvfb when no display is given.
# Usage: check-report.sh <probe> <case> <leak|race|clean> <suppression file>
# The sanitizer options come from the environment (tools/run-sanitizers.sh sets them); the suppression file
# given here is added last, so that it is the one in force.
probe="$1"
case_name="$2"
kind="$3"
suppressions="$4"
export QT_QPA_PLATFORM=offscreen
on_x11=no
case "$case_name" in *x11*) export QT_QPA_PLATFORM=xcb; [ -n "${DISPLAY:-}" ] || on_x11=xvfb ;; esac
case "$kind" in
  leak | clean)
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}:detect_leaks=1"
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$suppressions"
    ;;
esac
case "$kind" in
  race | clean)
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:history_size=7}:suppressions=$suppressions"
    ;;
esac
if [ "$on_x11" = xvfb ]; then
  out="$(xvfb-run -a -s '-screen 0 1280x1024x24' "$probe" "$case_name" 2>&1)"
else
  out="$("$probe" "$case_name" 2>&1)"
fi
status=$?
printf '%s\n' "$out"
function_name="Probe$(printf '%s' "$case_name" | sed -E 's/(^|-)([a-z])/\U\2/g')"
case "$kind" in
  clean)
    if [ "$status" -ne 0 ]; then echo "check: the clean case failed ($status)"; exit 1; fi
    if printf '%s\n' "$out" | grep -q 'Sanitizer'; then echo "check: the clean case has a report"; exit 1; fi
    ;;
  leak | race)
    if [ "$kind" = leak ]; then report='ERROR: LeakSanitizer: detected memory leaks'; else
      report='WARNING: ThreadSanitizer: (data race|heap-use-after-free)'; fi
    if [ "$status" -eq 0 ]; then echo "check: the probe passed: $kind of $function_name not reported"; exit 1; fi
    if ! printf '%s\n' "$out" | grep -Eq "$report"; then echo "check: no report \"$report\""; exit 1; fi
    if ! printf '%s\n' "$out" | grep -q "$function_name"; then echo "check: the report does not name $function_name"; exit 1; fi
    ;;
  *) echo "check: unknown kind $kind"; exit 2 ;;
esac
echo "check: passed"
