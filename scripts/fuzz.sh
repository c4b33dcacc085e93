#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz: clang, ASan, UBSan) and runs
# each for a bounded time on its committed seed corpus (tests/fuzz/corpus/).
#   scripts/fuzz.sh          20 seconds per target (the stage of scripts/test.sh)
#   scripts/fuzz.sh 600      ten minutes per target
#   scripts/fuzz.sh 600 fuzz_command   one target
# Each target runs with its own limits (options below): a larger input, a
# longer time or more memory than those is a failure, found like a crash.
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
all=(fuzz_command fuzz_polyline_text fuzz_obj_file fuzz_scene_document fuzz_svg_input fuzz_writers fuzz_refhost_cli)
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

# Per target: the largest input, the dictionary, the time and memory one
# input may take. The readers get inputs of up to a megabyte and more (the
# text reader splits its work above 1 MiB), so that a check gone quadratic
# or a blow-up of memory shows as a timeout or an out-of-memory failure: a
# linear reader takes well under a second on them under the sanitizers. The
# command's largest case (4096 points, a 60 x 60 inversion) and the command
# line (fits on lines of up to a few thousand points, tolerance searches)
# need longer.
options() {
  case $1 in
    fuzz_command)        echo "-max_len=65536 -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=1024" ;;
    fuzz_polyline_text)  echo "-max_len=1500000 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -dict=tests/fuzz/dict/text.dict" ;;
    fuzz_obj_file)       echo "-max_len=1000000 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -dict=tests/fuzz/dict/obj.dict" ;;
    fuzz_scene_document) echo "-max_len=1000000 -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=512 -dict=tests/fuzz/dict/json.dict" ;;
    fuzz_svg_input)      echo "-max_len=500000 -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 -dict=tests/fuzz/dict/svg.dict" ;;
    fuzz_writers)        echo "-max_len=4096 -timeout=10 -rss_limit_mb=1024" ;;
    fuzz_refhost_cli)    echo "-max_len=8192 -timeout=30 -rss_limit_mb=2048 -dict=tests/fuzz/dict/cli.dict" ;;
  esac
}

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
  # -close_fd_mask=1: what a target prints on stdout (refhost's report lines) would drown the log.
  # shellcheck disable=SC2046
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$bin/$t" -max_total_time="$seconds" $(options "$t") \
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
