#!/usr/bin/env bash
# Builds the key generator and writes fresh key pairs for the encrypted data files and the codec driver's
# frame key into a folder (default: the repository's data/keys/, the shipped defaults). Files written with
# the old keys can no longer be read, so the shipped keys are only ever replaced on purpose.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/data/keys}"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -DLTM_DESC "$root/tools/gen/QZKeyGen.cpp" -o "$tmp/QZKeyGen" \
  $(pkg-config --cflags --libs libtomcrypt libtommath)
"$tmp/QZKeyGen" "$out"
