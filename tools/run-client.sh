#!/usr/bin/env bash
# Builds everything and starts the client. Without arguments it first starts the test server on loopback
# (127.0.0.1:53540, user "admin", password "admin") and stops it again when the client ends; the client then
# keeps its settings in build/client-home (QZ_CLIENT_HOME), whose store the test server fills once with a
# connection description of itself (an automatic login: the login dialog only asks for Connect). With
# arguments they go to the client as its command line. tests/shell/QZRunCommandSite_test.cpp starts the test
# server with the same site options.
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
if [ $# -eq 0 ] && [ -x "$build/bin/qz-testserver" ]; then
  home="${QZ_CLIENT_HOME:-$build/client-home}"
  store="$home/Quorvane/LocalConfig.qze"
  config=()
  [ -f "$store" ] || config=(--client-config "$home")
  echo "Starting the test server on 127.0.0.1:53540 (user \"admin\", password \"admin\")."
  # The site raises one of its alarm or signal events every 20 s, so the alarm list has something to show, and
  # has six cameras in no camera group ("Hall 1" to "Hall 6"), listed under the site itself.
  "$build/bin/qz-testserver" --port 53540 --alarm-events 20000 --extra-cameras 6 "${config[@]}" &
  server=$!
  trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -f "$store" ] && break; sleep 0.1; done
  export XDG_DATA_HOME="$home"
fi
"$build/bin/QZClient" "$@"
