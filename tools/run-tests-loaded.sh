#!/usr/bin/env bash
# The suite on a machine loaded far beyond its cores: runs what tools/run-tests.sh runs (the build, every test,
# then the shuffled pass) while busy loops keep twice as many threads busy as the machine has cores, at the
# tests' own priority. Nothing a test decides may depend on the machine's speed, and a starved UI thread may
# cost pictures but never memory: this run shows both. At the end it prints the time the run took and the
# largest peak resident memory of any test program (each test process's VmHWM, read every second), by
# program. QZ_LOAD_THREADS sets the number of busy loops (default: twice the cores). CI runs the plain
# tools/run-tests.sh; this one is for a person checking the suite's robustness.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
cores="$(nproc)"
threads="${QZ_LOAD_THREADS:-$((2 * cores))}"
peaks="$(mktemp)"

busy=()
sampler=""
stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap 'stop_load; rm -f "$peaks"' EXIT

# The build goes first, unloaded: the load is for the tests.
bash "$root/tools/build.sh"

for _ in $(seq "$threads"); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "Loaded run: $threads busy threads on $cores cores"

# The peak resident memory of every process started from the build's program folder: "<kB> <program>" lines.
(
  while :; do
    for status in /proc/[0-9]*/status; do
      exe="$(readlink "${status%/status}/exe" 2>/dev/null || true)"
      case "$exe" in
        "$build"/bin/*_test | "$build"/bin/*_tests)
          hwm="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "$status" 2>/dev/null || true)"
          if [ -n "$hwm" ]; then echo "$hwm $(basename "$exe")" >>"$peaks"; fi
          ;;
      esac
    done
    sleep 1
  done
) &
sampler="$!"

start="$(date +%s)"
rc=0
QZ_SKIP_BUILD=1 bash "$root/tools/run-tests.sh" || rc=$?
end="$(date +%s)"
stop_load
busy=()
sampler=""

elapsed=$((end - start))
echo "Loaded run: $((elapsed / 60)) min $((elapsed % 60)) s with $threads busy threads on $cores cores (exit code $rc)"
if [ -s "$peaks" ]; then
  echo "Largest peak resident memory of the test programs:"
  sort -k2,2 -k1,1nr "$peaks" | awk '!seen[$2]++' | sort -k1,1nr | head -n 5 |
    awk '{ printf "  %s: %.0f MB\n", $2, $1 / 1024 }'
fi
exit "$rc"
