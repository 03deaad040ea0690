#!/usr/bin/env bash
# Configures and builds everything into build/ (Ninja, ccache, mold). Used by the two README commands.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"

# A machine whose ccache configuration sets its own size keeps it.
if [ -z "${CCACHE_MAXSIZE:-}" ] && ! ccache -p 2>/dev/null | grep -q '^([^)]*ccache.conf) max_size'; then
  export CCACHE_MAXSIZE=5G
fi

build="${QZ_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
jobs="${QZ_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
