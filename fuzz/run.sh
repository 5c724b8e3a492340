#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a while, reporting executions, coverage and crashes. A crash input is kept
# in fuzz/crashes/<target>/, which the ordinary test run replays from then on.
#   fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_signatures fuzz_matcher fuzz_config fuzz_update_body fuzz_sigtext fuzz_changes fuzz_php_tokens
    fuzz_page_tokens fuzz_analyser fuzz_normaliser fuzz_code_view fuzz_reader)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWEBWARD_FUZZ=ON -DWEBWARD_SANITIZE=address -DWEBWARD_GUI=OFF -DWEBWARD_TESTS=OFF > /dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}" > /dev/null
printf '%-18s %12s %8s %12s\n' target executions coverage 'new crashes'
for target in "${targets[@]}"; do
    work=build-fuzz/corpus/$target
    mkdir -p "$work" "fuzz/crashes/$target"
    log=build-fuzz/$target.log
    kept=$(find "fuzz/crashes/$target" -type f | wc -l)
    status=0
    build-fuzz/bin/"$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="fuzz/crashes/$target/" "$work" "fuzz/corpus/$target" > "$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    crashes=$(( $(find "fuzz/crashes/$target" -type f | wc -l) - kept ))
    printf '%-18s %12s %8s %12s%s\n' "$target" "${runs:-?}" "${cov:-?}" "$crashes" \
        "$([ "$status" -eq 0 ] || echo "  (stopped with status $status, see $log)")"
done
