#!/usr/bin/env bash
# Runs every test of the project on a fresh Debian machine: installs what the
# builds need (when root and missing), then builds and tests each preset.
#   scripts/test.sh            all presets
#   scripts/test.sh linux      one preset (linux, linux-asan, windows)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux linux-asan windows)

bash scripts/install-deps.sh

jobs=$(nproc)
for p in "${presets[@]}"; do
  echo "=== preset $p ==="
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  ctest --preset "$p"
done
