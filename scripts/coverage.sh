#!/usr/bin/env bash
# Line coverage of the plug-in's own layers (plugin/ command/ fitting/
# numerics/ host/) over what the command runs, to find code the product
# cannot reach. A measuring tool, not a test: it fails on nothing but a broken
# build or run, and CI does not run it.
#
# The plug-in module is built with gcc --coverage in build/coverage and loaded
# by the linux preset's refhost (built without coverage, so that refhost's own
# use of fitting/ and numerics/ counts nothing). The runs: `refhost fit` on
# every tests/shapes file at 1, 3, N/6, N/3, N/2, N - 3 and a count far above
# N (clamped), in English and Japanese, on 2D and 3D lines; every
# tests/shapes/drawn outline at 2, N/8, N/3 and the offered count; `refhost fit
# --tolerance`; a 3,000-point helix at 700 segments (the threads); a line
# along one axis; `refhost run` on a scene with a stored count, answered,
# cancelled; and degenerate lines (three points, all in one place, chords
# that vanish or overflow in single precision, a matrix that takes the points
# beyond the float range, a last matrix element other than 1, a shape that
# is not a line); and `refhost info`, the plug-in's identity.
#
# Writes build/coverage/coverage.txt (gcovr's table, the lines not run in
# the last column) and prints it.
#   bash scripts/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh coverage
jobs=6
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target refhost

dir=build/coverage
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBENDWISE_BUILD_TESTS=OFF -DBENDWISE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic -O0" -DCMAKE_MODULE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$dir" -j "$jobs" --target bendwise
find "$dir" -name '*.gcda' -delete

refhost=build/linux/refhost/refhost
plugin=$dir/plugin/bendwise.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0
refused=()
# One run; a failed fit (exit 1) is an outcome to cover, not a fault here.
# Exit 2 is an input refhost refuses before the plug-in runs: named at the
# end, since such a run covers nothing.
fit() {
  runs=$((runs + 1))
  local status=0
  "$refhost" "$@" --plugin "$plugin" >/dev/null 2>"$work/err" </dev/null || status=$?
  case $status in
    0 | 1) ;;
    2) refused+=("$*: $(head -c 200 "$work/err")") ;;
    *) echo "coverage: refhost $* exited $status" >&2; cat "$work/err" >&2; exit 1 ;;
  esac
}

for f in tests/shapes/*.txt; do
  n=$(grep -v '^#' "$f" | grep -c '[0-9]')
  for s in 1 3 $((n / 6)) $((n / 3)) $((n / 2)) $((n - 3)) 1000000; do
    [ "$s" -ge 1 ] || continue
    fit fit "$f" --segments "$s"
  done
  fit fit "$f" --lang ja
done
# The drawn outlines (icons, glyphs, polygons; most closed) at a few counts
# and the count the dialog offers: the drawn fit's corners, runs, joints and
# periodic stretches.
for f in tests/shapes/drawn/*.txt; do
  n=$(grep -v '^#' "$f" | grep -c '[0-9]')
  for s in 2 $((n / 8)) $((n / 3)); do
    [ "$s" -ge 1 ] || continue
    fit fit "$f" --segments "$s"
  done
  fit fit "$f" --offered
done
fit fit tests/shapes/glyph_sans_R.txt --tolerance 0.5
# A regular window-knot system of more than 600 control points, which the
# banded inverse shares among threads: an evenly sampled helix.
/usr/bin/python3 -c '
import math
for i in range(3000):
    a = i * 0.01
    print(f"{math.cos(a):.6f} {math.sin(a):.6f} {a * 0.1:.6f}")' >"$work/helix.txt"
fit fit "$work/helix.txt" --segments 700
# A line along one axis: one coordinate of the right-hand sides not zero.
seq 0 19 | sed 's/$/ 0 0/' >"$work/along_x.txt"
fit fit "$work/along_x.txt" --segments 2

# The scene paths: a stored count, answered, cancelled, in Japanese.
fit fit tests/shapes/star.txt --segments 3 --json "$work/scene.json"
fit run "$work/scene.json" -o "$work/out.json"
fit run "$work/scene.json" --answer 5 -o "$work/out.json"
fit run "$work/scene.json" --cancel -o "$work/out.json"
fit run "$work/scene.json" --lang ja -o "$work/out.json"
# Degenerate lines, as scenes (refhost's readers refuse some of them as
# files): three points, all in one place, chords that vanish or overflow in
# single precision, a matrix that takes the points beyond the float range,
# a shape that is not a line.
/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
with open(f"{work}/scene.json") as f:
    scene = json.load(f)
source = scene["shapes"][0]
cases = {
    "three": {"points": [[0, 0, 0], [1, 1, 0], [2, 0, 0]]},
    "one_place": {"points": [[1, 2, 3]] * 6},
    "vanishing": {"points": [[i * 1e-25, (i % 2) * 1e-25, 0] for i in range(6)]},
    "overflowing": {"points": [[(-1) ** i * 3e38, i, 0] for i in range(6)]},
    "beyond_floats": {"shape_matrix": [3e38, 0, 0, 0, 0, 3e38, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]},
    "not_a_line": {"kind": 2},
    "projective": {"shape_matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2]},
}
for name, change in cases.items():
    shape = dict(source, **change)
    shape.pop("streams", None)
    with open(f"{work}/{name}.json", "w") as f:
        json.dump(dict(scene, shapes=[shape], active=[0]), f)
PY
for c in three one_place vanishing overflowing beyond_floats not_a_line projective; do
  fit run "$work/$c.json" --answer 2 -o "$work/out.json"
done

# The plug-in's identity through its exports.
fit info

echo "coverage: $runs refhost runs, ${#refused[@]} of them refused by refhost before the plug-in ran:"
for r in "${refused[@]}"; do echo "  $r"; done
find "$dir/CMakeFiles" -name "*.gcno" -delete  # the compiler check's own
gcovr --root . --object-directory "$dir" --filter 'plugin/' --filter 'command/' --filter 'fitting/' \
  --filter 'numerics/' --filter 'host/' --txt "$dir/coverage.txt"
cat "$dir/coverage.txt"
