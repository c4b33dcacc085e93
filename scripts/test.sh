#!/usr/bin/env bash
# Runs every test of the project on a fresh Debian machine: installs what the
# builds need (when root and missing), then builds and tests each preset.
#   scripts/test.sh            all presets
#   scripts/test.sh linux      one preset (linux, linux-asan, windows, linux-fuzz)
# linux-fuzz is the fuzz stage: every libFuzzer target for 20 s on its seed
# corpus (scripts/fuzz.sh; scripts/fuzz.sh 600 for a longer run).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux linux-asan windows linux-fuzz)

bash scripts/install-deps.sh

jobs=$(nproc)
for p in "${presets[@]}"; do
  echo "=== preset $p ==="
  if [ "$p" = linux-fuzz ]; then bash scripts/fuzz.sh 20; continue; fi
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  ctest --preset "$p"
done
