#!/usr/bin/env bash
# Builds everything and runs every test (unit, integration against the test server, fuzz-corpus replays).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cd "$build"
# OpenGL tests need an X server: the whole run goes under Xvfb when one is not already there.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a ctest --output-on-failure -j "$(nproc)"
else
  ctest --output-on-failure -j "$(nproc)"
fi
