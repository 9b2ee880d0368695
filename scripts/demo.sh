#!/usr/bin/env bash
# A loopback self-transfer of a few files with quillpost-cli into a temporary folder.
set -euo pipefail
cli=$1
work=$(mktemp -d)
trap 'kill "${listener:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/out"
head -c 0 /dev/urandom >"$work/empty.bin"
head -c 4096 /dev/urandom >"$work/small.bin"
head -c 3000000 /dev/urandom >"$work/large.bin"
port=$(( 20000 + RANDOM % 20000 ))
"$cli" listen --dir "$work/out" --count 3 "127.0.0.1:$port" >"$work/listen.log" 2>&1 &
listener=$!
# The listener says when it accepts; a probe connection would count as a transfer.
for _ in $(seq 200); do
    grep -q '^Listening on' "$work/listen.log" && break
    kill -0 "$listener" 2>/dev/null || break
    sleep 0.05
done
"$cli" send "127.0.0.1:$port" "$work/empty.bin" "$work/small.bin" "$work/large.bin"
wait "$listener" || true
cat "$work/listen.log"
for f in empty.bin small.bin large.bin; do
    cmp "$work/$f" "$work/out/$f" && echo "$f: identical"
done
