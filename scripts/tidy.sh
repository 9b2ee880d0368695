#!/usr/bin/env bash
# Runs clang-tidy with the root's .clang-tidy over every C++ source of this
# tree that a build compiles: scripts/tidy.sh BUILD_DIR (the full build's
# compile_commands.json covers the window, the tests and the benchmarks).
# Fails on any finding and shows it. JOBS=N sets the parallel runs (nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 2; }
# The source folders: generated sources in the build folders are not ours to check.
if [ -d "$root/.git" ] || [ -f "$root/.git" ]; then
    folders=$(git -C "$root" ls-files '*.cpp' | cut -d/ -f1 | sort -u | paste -sd'|')
else
    folders=$(cd "$root" && find . -mindepth 2 -name '*.cpp' -not -path './build*' |
        cut -d/ -f2 | sort -u | paste -sd'|')
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if run-clang-tidy -p "$build" -j "${JOBS:-$(nproc)}" -quiet "^$root/($folders)/.*\.cpp$" \
    >"$log" 2>&1; then
    echo "tidy: no findings"
    exit 0
fi
# Each finding with its source line and caret; the same header finding seen
# from several sources once.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -A2 -E '(warning|error): .*\[[a-z0-9.,-]+\]$' |
    awk '/^--$/ { if (!(block in seen)) { seen[block]; printf "%s", block } block=""; next }
         { block = block $0 "\n" }
         END { if (!(block in seen)) printf "%s", block }' >&2
echo "tidy: findings above (or clang-tidy failed: see its output)" >&2
grep -q -E '\[[a-z0-9.,-]+\]$' <(sed 's/\x1b\[[0-9;]*m//g' "$log") || tail -20 "$log" >&2
exit 1
