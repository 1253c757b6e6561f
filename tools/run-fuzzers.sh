#!/usr/bin/env bash
# Builds the fuzz targets (clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time; fails on any
# finding. A longer run is the same command with a larger number.
#
#   bash tools/run-fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 60; TARGET names (internet_headers,
# http_reception, http_request, authentication, property_list) pick a subset.
# New inputs collect in $BUILD/fuzz-work/<target>/corpus, so later runs go on
# from where earlier ones stopped; a finding is saved in
# $BUILD/fuzz-work/<target>/findings/ and its log printed. Replay one with
#   $BUILD/fuzz/<target>_fuzzer <file>
# and, once fixed, copy it into fuzz/corpus/<target>/ so the tests keep it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
fi
all_targets=(internet_headers http_reception http_request authentication property_list)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

build=${ZELBORFM_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELBORFM_BUILD_FUZZERS=ON -DZELBORFM_BUILD_TESTS=OFF -DZELBORFM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target zelborfm_fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzzer"
  if [ ! -x "$binary" ]; then
    echo "no fuzz target named $target" >&2
    exit 2
  fi
  dict=fuzz/http.dict
  [ "$target" = property_list ] && dict=fuzz/property_list.dict
  maxlen=()
  [ "$target" = http_reception ] && maxlen=(-max_len=16384)
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/findings"
  log="$work/last-run.log"
  echo "== $target: ${seconds}s"
  status=0
  # New inputs go to the work corpus (first folder); the seeds stay as they are.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$dict" "${maxlen[@]}" -artifact_prefix="$work/findings/" \
    "$work/corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  units=$(find "$work/corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    echo "!! $target: finding (exit $status) after $execs executions" >&2
    grep -E 'ERROR|SUMMARY|check failed|runtime error|Test unit written' "$log" >&2 || true
    tail -n 60 "$log" >&2
    failed+=("$target")
  else
    echo "   $target: ${execs:-?} executions (${rate:-?}/s), peak RSS ${peak:-?} MB," \
      "$units inputs in the work corpus"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, no findings"
