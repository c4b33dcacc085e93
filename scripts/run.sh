#!/usr/bin/env bash
# The main job: builds the linux preset if needed, then runs the reference
# host's fit on its built-in sample and says where the picture is.
#   scripts/run.sh                 the sample with 6 segments
#   scripts/run.sh ARGS...         any refhost command line instead, e.g.
#                                  scripts/run.sh fit my_line.txt --tolerance 0.05 --svg my_line.svg
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target refhost >/dev/null
refhost=build/linux/refhost/refhost
if [ $# -gt 0 ]; then
  exec "$refhost" "$@"
fi
out=build/demo
mkdir -p "$out"
"$refhost" fit --segments 6 --svg "$out/demo.svg" --obj "$out/demo.obj" --json "$out/demo.json"
echo "picture: $PWD/$out/demo.svg (open it in a browser)"
echo "also:    $PWD/$out/demo.json (scene document), $PWD/$out/demo.obj (curve sampled as OBJ)"
