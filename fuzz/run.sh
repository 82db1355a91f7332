#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them, from its seed corpus in
# fuzz/corpus/, for SECONDS seconds (default 600). New inputs go to build-fuzz/corpus/, never
# into the repository; a crash leaves its input in build-fuzz/ and fails the script.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_config fuzz_copy fuzz_input)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >/dev/null
status=0
pids=()
for target in "${targets[@]}"; do
    corpus=$PWD/build-fuzz/corpus/${target#fuzz_}
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"${target#fuzz_}"/* "$corpus"/
    # Absolute paths: the copy target works in a scratch directory of its own.
    "$PWD/build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$PWD/build-fuzz/$target-" "$corpus" >"build-fuzz/$target.log" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "${targets[$i]}: clean, $(grep -o 'stat::number_of_executed_units: [0-9]*' \
            "build-fuzz/${targets[$i]}.log" | grep -o '[0-9]*$') runs in ${seconds}s"
    else
        echo "${targets[$i]}: FAILED, see build-fuzz/${targets[$i]}.log" >&2
        tail -20 "build-fuzz/${targets[$i]}.log" >&2
        status=1
    fi
done
exit $status
