#!/usr/bin/env bash
# Builds Quillpost and runs it: the window where there is a display, otherwise
# a loopback self-transfer with quillpost-cli.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# Only the two programs: the test command builds the rest.
QUILLPOST_TARGETS="quillpost quillpost-cli" \
    "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLPOST_WITH_GUI=ON

if [ -x "$root/build/app/quillpost" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec "$root/build/app/quillpost" "$@"
fi

[ -x "$root/build/app/quillpost" ] && echo "No display here: the window cannot open; showing quillpost-cli ($root/build/cli/quillpost-cli) instead."
exec "$root/scripts/demo.sh" "$root/build/cli/quillpost-cli"
