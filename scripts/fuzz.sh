#!/usr/bin/env bash
# Fuzzes the receiver: scripts/fuzz.sh SECONDS
# Builds the libFuzzer target with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz and runs it for SECONDS from the seed corpus in
# tests/fuzz/corpus. Fails on any finding; the input that caused it is kept in
# build-fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DQUILLPOST_WITH_GUI=OFF -DQUILLPOST_BUILD_BENCH=OFF -DBUILD_TESTING=OFF \
    -DQUILLPOST_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLPOST_THREAD_STACK_SIZE=1048576 \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    >/dev/null
cmake --build "$build" --target receiver_fuzzer --parallel "${JOBS:-$(nproc)}"

# New inputs go to a scratch corpus so that the seeds in the tree stay as they are.
mkdir -p "$build/corpus" "$build/findings"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/receiver_fuzzer" -max_total_time="$seconds" -timeout=30 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/findings/" \
    "$build/corpus" "$root/tests/fuzz/corpus"
