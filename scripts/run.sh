#!/usr/bin/env bash
# The main job: builds the plug-in and the reference host (the linux preset)
# if needed, showing the build's progress and any error, then runs the
# reference host's fit on its built-in sample and says where the picture is.
#   scripts/run.sh                 the sample with 6 segments
#   scripts/run.sh ARGS...         any refhost command line instead, e.g.
#                                  scripts/run.sh fit docs/examples/wave.csv --tolerance 0.1 --svg wave.svg
# It installs only what the main job needs (scripts/install-deps.sh main).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
if [ ! -f build/linux/build.ninja ]; then
  # The main job needs neither the test suites nor the benchmarks (nor their
  # packages); scripts/test.sh configures the preset again with them.
  echo "configuring build/linux ..." >&2
  cmake --preset linux -DBENDWISE_BUILD_TESTS=OFF -DBENDWISE_BUILD_BENCH=OFF >&2
fi
echo "building the plug-in and refhost (a first build takes about half a minute) ..." >&2
if ! cmake --build --preset linux -j "$(nproc)" --target bendwise refhost >&2; then
  echo "run.sh: the build failed (the compiler's messages are above)" >&2
  exit 1
fi
refhost=build/linux/refhost/refhost
if [ $# -gt 0 ]; then
  exec "$refhost" "$@"
fi
out=build/demo
mkdir -p "$out"
"$refhost" fit --segments 6 --svg "$out/demo.svg" --obj "$out/demo.obj" --json "$out/demo.json"
echo "picture: $PWD/$out/demo.svg (open it in a browser)"
echo "also:    $PWD/$out/demo.json (scene document), $PWD/$out/demo.obj (curve sampled as OBJ)"
