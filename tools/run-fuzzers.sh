#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, a build folder of its own) and runs each over its checked-in corpus
# for a fixed number of inputs; the first finding stops that target and fails the run.
# Usage: bash tools/run-fuzzers.sh [target ...]   (every target when none is named)
#   QZ_FUZZ_RUNS   inputs per target (default 1000000)
#   QZ_FUZZ_BUILD_DIR  the build folder (default build-fuzz beside build/)
#   QZ_JOBS        parallel build jobs and targets run at once (all cores when unset)
#   QZ_FUZZ_SCRATCH  where the programs keep the files they write per input (default /dev/shm, else TMPDIR)
# New inputs go to a scratch corpus per target under the build folder; the checked-in corpora stay as they
# are. A finding's input is left in the build folder as crash-*/leak-*/timeout-*.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
command -v clang++ >/dev/null || { apt-get install -y -qq --no-install-recommends clang; }
build="${QZ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
runs="${QZ_FUZZ_RUNS:-1000000}"
jobs="${QZ_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

# The client's targets (tests/fuzz/CMakeLists.txt), the codec driver's and the support library's.
client=$(sed -n '/^set(qz_fuzz_targets/,/)/p' "$root/tests/fuzz/CMakeLists.txt" | tr -d '()' | sed 's/^set *qz_fuzz_targets//')
codec=$(sed -n 's/^set(qz_codec_fuzz_targets \(.*\))/\1/p' "$root/tests/fuzz/CMakeLists.txt")
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # shellcheck disable=SC2206
  targets=($client $codec frame storedimage optiontree qzdata)
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQZ_BUILD_FUZZERS=ON -DQZ_BUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$build" -j "$jobs" QZResources $(printf '%s_fuzz ' "${targets[@]}")

corpus_of() { # <target>: its checked-in corpus folder
  case "$1" in
    frame | storedimage | optiontree) echo "$root/tests/supportlib/data/fuzz_corpus/$1" ;;
    qzdata) echo "$root/tests/foundation/data/qzdata_corpus" ;;
    *) echo "$root/tests/fuzz/data/$1" ;;
  esac
}

# The files some targets write per input (a firmware file, the map store's index) stay in memory.
scratch_root="${QZ_FUZZ_SCRATCH:-}"
if [ -z "$scratch_root" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_root=/dev/shm; else scratch_root="${TMPDIR:-/tmp}"; fi
fi

failed=()
run_one() { # <target>
  local name="$1" scratch="$build/fuzz-corpus/$1"
  mkdir -p "$scratch"
  local options=()
  # Every target runs with the leak list it needs. The codec driver's Qt runs on Qt's own event loop, not
  # GLib's: GLib gives every thread it serves a block of its own (GSlice's per-thread cache) that the leak
  # checker cannot trace (tests/fuzz/README.md). The client's targets take the project's list of libraries that
  # keep one-time allocations (tools/lsan.supp): the targets that make widgets (layout_catalogue,
  # branding_file) load fontconfig, whose caches live until the process ends.
  case "$name" in
    codec_*) options+=(LSAN_OPTIONS="suppressions=$root/tests/fuzz/codec/lsan.supp" QT_NO_GLIB=1) ;;
    *) options+=(LSAN_OPTIONS="suppressions=$root/tools/lsan.supp") ;;
  esac
  options+=(TMPDIR="$scratch_root")
  local began=$SECONDS
  if (cd "$build" && env "${options[@]}" "bin/${name}_fuzz" -runs="$runs" -rss_limit_mb=2560 -timeout=30 \
      -print_final_stats=1 "$scratch" "$(corpus_of "$name")" > "$build/fuzz-$name.log" 2>&1); then
    local units took=$((SECONDS - began))
    units=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$name.log" | grep -o '[0-9]*$')
    echo "$name: $units inputs in ${took} s ($((units / (took > 0 ? took : 1))) a second), clean"
  else
    echo "$name: FINDING after $((SECONDS - began)) s (see $build/fuzz-$name.log)"
    return 1
  fi
}

pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed+=("${names[0]}")
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed+=("${names[$i]}"); done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]}"
  exit 1
fi
echo "Every target ran $runs inputs clean."
