#!/usr/bin/env bash
# Installs, when run as root on Debian and only when missing, the packages the
# builds and tests need. Elsewhere it only says what is missing.
#   scripts/install-deps.sh          everything: every preset, every test (what scripts/test.sh needs)
#   scripts/install-deps.sh main     the main job only: the plug-in and refhost (what scripts/run.sh needs)
#   scripts/install-deps.sh coverage the coverage tool (what scripts/coverage.sh needs; not part of the tests)
set -euo pipefail

profile=${1:-all}

# The main job: the linux preset's plug-in and reference host.
main_packages=(
  cmake ninja-build g++ binutils
  nlohmann-json3-dev libcli11-dev libexpat1-dev libelf-dev
)

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev binutils
  lld llvm binutils-mingw-w64-x86-64
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libexpat1-dev libelf-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine64
  python3-scipy python3-numpy python3-fonttools fonts-dejavu-core
  chromium
)

case "$profile" in
  main) packages=("${main_packages[@]}") ;;
  coverage) packages=("${main_packages[@]}" gcovr) ;;
  all | tests) ;;
  *) echo "usage: scripts/install-deps.sh [main|all|coverage]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing Debian packages (install them as root): ${missing[*]}" >&2
  exit 1
fi
