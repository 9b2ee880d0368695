#!/usr/bin/env bash
# Fuzzes the receivers (plain and secure) and the lease parsers: scripts/fuzz.sh SECONDS [TARGET...]
# TARGET is receiver, secure or leases; all when none is named, each for SECONDS.
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz and runs each from its seed corpus (tests/fuzz/corpus,
# tests/fuzz/secure-corpus, tests/fuzz/lease-corpus). Fails on any finding;
# the input that caused it is kept in build-fuzz/findings/.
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
# fuzz FUZZER CORPUS PREFIX [OPTION...]: builds FUZZER and runs it for
# SECONDS from the seeds in tests/fuzz/CORPUS. New inputs go to the scratch
# corpus build-fuzz/CORPUS so that the seeds in the tree stay as they are;
# an input that fails is kept as build-fuzz/findings/PREFIX*.
fuzz() {
    local fuzzer=$1 corpus=$2 prefix=$3
    shift 3
    cmake --build "$build" --target "$fuzzer" --parallel "${JOBS:-$(nproc)}"
    mkdir -p "$build/$corpus"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/tests/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=30 "$@" \
        -print_final_stats=1 -artifact_prefix="$build/findings/$prefix" \
        "$build/$corpus" "$root/tests/fuzz/$corpus"
}

for target in "${targets[@]}"; do
    case "$target" in
    receiver)
        fuzz receiver_fuzzer corpus "" -max_len=4096
        ;;
    secure)
        # The secure receiver after a real handshake; each input costs a
        # handshake, so it runs far fewer inputs a second than the others.
        fuzz secure_receiver_fuzzer secure-corpus secure- -max_len=4096
        ;;
    leases)
        fuzz lease_fuzzer lease-corpus lease- -max_len=16384 \
            -dict="$root/tests/fuzz/lease.dict"
        ;;
    *)
        echo "unknown fuzz target: $target (receiver, secure or leases)" >&2
        exit 2
        ;;
    esac
done
