#!/usr/bin/env bash
# Builds and runs every test: the full build (window included, warnings as
# errors), clang-tidy over every source it compiles, then the engine,
# platform, inventory and command-line tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then the receiver's
# and the lease parsers' fuzzers for a bounded time each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== formatting"
"$root/scripts/check-format.sh"

echo "== full build"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLPOST_WERROR=ON -DQUILLPOST_WITH_GUI=ON -DQUILLPOST_BUILD_BENCH=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 300)
"$root/scripts/check-install.sh" "$root/build"

echo "== clang-tidy"
"$root/scripts/tidy.sh" "$root/build"

san_common=(-DQUILLPOST_WITH_GUI=OFF -DQUILLPOST_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
            -DQUILLPOST_THREAD_STACK_SIZE=1048576 -DQUILLPOST_BUILD_BENCH=OFF)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build-asan" "${san_common[@]}" \
    "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== ThreadSanitizer"
"$root/scripts/build.sh" "$root/build-tsan" "${san_common[@]}" \
    "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=thread -fno-omit-frame-pointer"
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt" \
    ctest --output-on-failure -j "$jobs" --timeout 300)

if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "== fuzzing"
    "$root/scripts/fuzz.sh" 60
fi
echo "== all tests passed"
