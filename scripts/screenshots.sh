#!/usr/bin/env bash
# Takes the window's screenshots under Xvfb: scripts/screenshots.sh BUILD_DIR [OUT_DIR]
# One at scale 1 and one at scale 1.5 (QT_SCALE_FACTOR), each in a fresh
# working directory and settings, so that no first-run About box covers it.
set -euo pipefail
build=$(cd "$1" && pwd)
out=${2:-$(cd "$(dirname "$0")/.." && pwd)/docs/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

display=:$(( 90 + RANDOM % 400 ))
Xvfb "$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.05; done

shot() { # scale file
    local home="$work/home-$1"
    mkdir -p "$home/.config/Ornwick" "$home/run"
    printf '[General]\nFirstRun=1\n' >"$home/.config/Ornwick/Quillpost.conf"
    (cd "$home/run" && HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_SCALE_FACTOR="$1" \
        exec "$build/app/quillpost") &
    local pid=$!
    pids+=("$pid")
    local win=""
    for _ in $(seq 200); do
        win=$(xdotool search --sync --onlyvisible --name '^Quillpost$' 2>/dev/null | head -1) && [ -n "$win" ] && break
        sleep 0.05
    done
    [ -n "$win" ] || { echo "screenshots: no window at scale $1" >&2; return 1; }
    sleep 1.5 # the first idle pass and the tree fill in
    import -window "$win" "$out/$2"
    kill "$pid"
}
shot 1 window-scale-1.png
shot 1.5 window-scale-1.5.png
echo "written: $out/window-scale-1.png $out/window-scale-1.5.png"
