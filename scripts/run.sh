#!/usr/bin/env bash
# The main job: builds the linux preset if needed, then runs the reference
# host on its built-in sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null
exec build/linux/refhost/refhost info "$@"
