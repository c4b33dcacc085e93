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
# Every preset runs even when an earlier one fails; the summary at the end
# names the presets that failed, and the exit status is non-zero then.
set -uo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux linux-asan windows-msvc windows linux-fuzz)

bash scripts/install-deps.sh || exit 1

# The five presets' builds and Wine prefixes take about 3.5 GiB. On a full
# disk the first failure is a Wine prefix or a CMake directory that cannot be
# made, which reads like a fault of the tests; say what it is instead.
need_kib=$((4 * 1024 * 1024))
[ ${#presets[@]} -lt 5 ] && need_kib=$((2 * 1024 * 1024))
# Builds already here count towards what is needed.
[ -d build ] && need_kib=$((need_kib - $(du -sk build | cut -f1)))
free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ -n "$free_kib" ] && [ "$free_kib" -lt "$need_kib" ]; then
  echo "scripts/test.sh: $((free_kib / 1024)) MiB free on the disk of $(pwd); the builds need about $((need_kib / 1024)) MiB more" >&2
  exit 1
fi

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
broken=()
log=$(mktemp)
held=()
# The Windows presets' tests start many Wine programs one after another; each
# preset's Wine server is held for its run (see scripts/wine-run) and let go
# however this script ends.
release_wine() { local d; for d in "${held[@]}"; do bash scripts/wine-run --release "$d"; done; }
trap 'release_wine; rm -f "$log"' EXIT
for p in "${presets[@]}"; do
  echo "=== preset $p ==="
  if [ "$p" = linux-fuzz ]; then
    bash scripts/fuzz.sh 20 || broken+=("$p (fuzzing)")
    continue
  fi
  if ! cmake --preset "$p" >/dev/null || ! cmake --build --preset "$p" -j "$jobs"; then
    broken+=("$p (build)")
    continue
  fi
  case $p in
    windows*) bash scripts/wine-run --hold "build/$p" >/dev/null 2>&1 && held+=("build/$p") ;;
  esac
  ctest --preset "$p" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  release_wine
  held=()
  # "100% tests passed, 0 tests failed out of 28"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    broken+=("$p (ctest ran no test)")
    continue
  fi
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + t - f))
  failed=$((failed + f))
  if [ "$status" -ne 0 ] || [ "$f" -ne 0 ]; then broken+=("$p ($f of $t tests failed)"); fi
done
if [ ${#broken[@]} -gt 0 ]; then
  echo "failed presets: ${broken[*]}"
  [ "$failed" -gt 0 ] || failed=${#broken[@]}
fi
echo "ctest: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]
