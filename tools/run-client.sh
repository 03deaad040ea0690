#!/usr/bin/env bash
# Builds everything and starts the client. Without a server address it starts the test server on
# loopback first and points the client at it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
bash "$root/tools/build.sh"
if [ ! -x "$build/bin/QZClient" ]; then
  echo "The client program is not built yet. The libraries built so far, in $build/bin:"
  (cd "$build/bin" && ls -1 -- *.so)
  echo "Run every test with: bash tools/run-tests.sh"
  if [ -x "$build/bin/qz-testserver" ]; then
    echo "Starting the test server on 127.0.0.1:53540 (user \"admin\", password \"admin\"); Ctrl-C stops it."
    exec "$build/bin/qz-testserver" --port 53540
  fi
  exit 0
fi
exec "$build/bin/QZClient" "$@"
