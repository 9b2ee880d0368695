#!/usr/bin/env bash
# Fuzzes the receivers (plain and secure) and the lease parsers: scripts/fuzz.sh SECONDS [TARGET...]
# TARGET is receiver, secure or leases; all when none is named, each for SECONDS.
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz and runs each from its seed corpus (tests/fuzz/corpus,
# tests/fuzz/lease-corpus). Fails on any finding; the input that caused it is
# kept in build-fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(receiver secure leases)
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DQUILLPOST_WITH_GUI=OFF -DQUILLPOST_BUILD_BENCH=OFF -DBUILD_TESTING=OFF -DQUILLPOST_HARDEN=OFF \
    -DQUILLPOST_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLPOST_THREAD_STACK_SIZE=1048576 \
    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    >/dev/null

mkdir -p "$build/findings"
for target in "${targets[@]}"; do
    # New inputs go to a scratch corpus so that the seeds in the tree stay as they are.
    case "$target" in
    receiver)
        cmake --build "$build" --target receiver_fuzzer --parallel "${JOBS:-$(nproc)}"
        mkdir -p "$build/corpus"
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$build/tests/fuzz/receiver_fuzzer" -max_total_time="$seconds" -timeout=30 \
            -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/findings/" \
            "$build/corpus" "$root/tests/fuzz/corpus"
        ;;
    secure)
        # The secure receiver after a real handshake; each input costs a
        # handshake, so it runs far fewer inputs a second than the others.
        cmake --build "$build" --target secure_receiver_fuzzer --parallel "${JOBS:-$(nproc)}"
        mkdir -p "$build/secure-corpus"
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$build/tests/fuzz/secure_receiver_fuzzer" -max_total_time="$seconds" -timeout=30 \
            -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/findings/secure-" \
            "$build/secure-corpus" "$root/tests/fuzz/secure-corpus"
        ;;
    leases)
        cmake --build "$build" --target lease_fuzzer --parallel "${JOBS:-$(nproc)}"
        mkdir -p "$build/lease-corpus"
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$build/tests/fuzz/lease_fuzzer" -max_total_time="$seconds" -timeout=30 \
            -max_len=16384 -dict="$root/tests/fuzz/lease.dict" -print_final_stats=1 \
            -artifact_prefix="$build/findings/lease-" \
            "$build/lease-corpus" "$root/tests/fuzz/lease-corpus"
        ;;
    *)
        echo "unknown fuzz target: $target (receiver, secure or leases)" >&2
        exit 2
        ;;
    esac
done
