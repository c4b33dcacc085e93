#!/usr/bin/env bash
# Runs every test of the project on a fresh Debian machine: installs what the
# builds need (when root and missing), then builds and tests each preset.
#   scripts/test.sh            all presets
#   scripts/test.sh linux      one preset (linux, linux-asan, windows-msvc, windows, linux-fuzz)
# windows-msvc builds the product bendwise.dll (Microsoft C++ ABI) and checks it
# under Wine against bits the linux build produces; windows (mingw) takes that
# DLL for its reference host and suites. So each needs the builds before it,
# which are built (not tested) when not asked for.
# linux-fuzz is the fuzz stage: every libFuzzer target for 20 s on its seed
# corpus (scripts/fuzz.sh; scripts/fuzz.sh 600 for a longer run).
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux linux-asan windows-msvc windows linux-fuzz)

bash scripts/install-deps.sh

jobs=$(nproc)
wants() { local p; for p in "${presets[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }
build_only() {
  echo "=== building $1 (needed by a later preset) ==="
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}
if wants windows-msvc || wants windows; then wants linux || build_only linux; fi
if wants windows; then wants windows-msvc || build_only windows-msvc; fi

passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for p in "${presets[@]}"; do
  echo "=== preset $p ==="
  if [ "$p" = linux-fuzz ]; then bash scripts/fuzz.sh 20; continue; fi
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  ctest --preset "$p" | tee "$log"
  # "100% tests passed, 0 tests failed out of 28"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + t - f))
  failed=$((failed + f))
done
echo "ctest: $passed passed, $failed failed"
