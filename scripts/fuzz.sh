#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz: clang, ASan, UBSan) and runs
# each for a bounded time on its committed seed corpus (tests/fuzz/corpus/).
#   scripts/fuzz.sh          20 seconds per target (the stage of scripts/test.sh)
#   scripts/fuzz.sh 600      ten minutes per target
#   scripts/fuzz.sh 600 fuzz_command   one target
# New inputs that libFuzzer finds go to build/linux-fuzz/corpus/<target>/ (kept
# between runs, never committed); a failing input is written to
# build/linux-fuzz/artifacts/ and the script exits non-zero. To keep a failing
# input as a regression case, copy it into tests/fuzz/corpus/<target>/: every
# Linux build replays that corpus under CTest (<target>_corpus).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_command fuzz_polyline_text fuzz_obj_file fuzz_scene_document)

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$(nproc)"

bin=build/linux-fuzz/tests/fuzz
mkdir -p build/linux-fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  work=build/linux-fuzz/corpus/$t
  mkdir -p "$work"
  log=build/linux-fuzz/$t.log
  echo "=== fuzz $t for ${seconds}s ==="
  # -close_fd_mask=1: the plug-in's numeric messages on stdout would drown the log.
  # -rss_limit_mb: the command's largest case (4096 points, 60 x 60 inversion) stays far below.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -close_fd_mask=1 -print_final_stats=1 -artifact_prefix=build/linux-fuzz/artifacts/ \
      "$work" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$t: ${runs:-?} executions, no failure ($(grep -c . <(ls "$work")) inputs in $work)"
  else
    status=1
    echo "$t: FAILED, see $log and build/linux-fuzz/artifacts/"
    grep -E "^(==|SUMMARY|fuzz_)|runtime error" "$log" | head -20 || true
  fi
done
exit $status
