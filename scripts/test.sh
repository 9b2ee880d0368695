#!/usr/bin/env bash
# Builds and runs every test: the full build (window included, warnings as
# errors) and the installed tree's checks, clang-tidy over every source, then
# every test again, the window's included (offscreen), under AddressSanitizer
# + UndefinedBehaviorSanitizer and under ThreadSanitizer (the presets full,
# asan and tsan of CMakePresets.json), then the receiver's and the lease
# parsers' fuzzers for a bounded time each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== formatting"
"$root/scripts/check-format.sh"

# One configured, built and tested tree per preset of CMakePresets.json.
run_preset() {
    (cd "$root" && cmake --preset "$1" >/dev/null &&
        cmake --build --preset "$1" --parallel "$jobs" &&
        ctest --preset "$1" -j "$jobs")
}

echo "== full build"
run_preset full
"$root/scripts/check-install.sh" "$root/build"

echo "== clang-tidy"
"$root/scripts/tidy.sh" "$root/build"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
run_preset asan

echo "== ThreadSanitizer"
run_preset tsan

if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "== fuzzing"
    "$root/scripts/fuzz.sh" 60
fi
echo "== all tests passed"
