#!/usr/bin/env bash
# Secure against plain transfers over loopback, quillpost-cli on both ends:
# one big file (1 GiB by default) at 64 KiB and 1 MiB blocks, and 1000 files of
# 4 KiB at 8 in flight. Each line gives the median wall time of the sender
# (launch to exit: it exits once the receiver has confirmed every file) and the
# CPU time (user + system, every thread) of each end, per GiB for the big file.
# The figures to quote are the ratios secure/plain printed at the end, which
# come from the same rounds: runs of both kinds alternate, in a rotating order,
# so that load from other users of the machine falls on both alike.
#
#   bench/secure.sh [BUILD_DIR]     (default: build-bench next to bench/; 3 rounds)
#   ROUNDS=5 SIZE_MIB=1024 BLOCKS="65536 1048576" FILES=1000 STORE=tmpfs bench/secure.sh build
#   BLOCKS="" bench/secure.sh build     (the small files alone)
#
# STORE=disk (the default) receives into DISK_DIR (/var/tmp by default),
# STORE=tmpfs into /dev/shm. The two devices are paired in configuration
# folders of their own under the temporary folder; received files are deleted
# after each run. VERBOSE=1 prints every run as it ends. The handshake's own
# cost is measured by secure_handshake.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
build=$(cd "$build" && pwd)
rounds=${ROUNDS:-3}
size_mib=${SIZE_MIB:-1024}
# BLOCKS="" (set but empty) skips the big file.
read -r -a blocks <<<"${BLOCKS-65536 1048576}"
files=${FILES:-1000}
cli=$build/cli/quillpost-cli
[[ -x $cli ]] || { echo "missing $cli: build $build first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

store=${STORE:-disk}
[[ $store == disk || $store == tmpfs ]] || { echo "STORE must be disk or tmpfs" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillpost-secure.XXXXXX")
out_parent=$([[ $store == tmpfs ]] && echo /dev/shm || echo "${DISK_DIR:-/var/tmp}")
out=$(mktemp -d "$out_parent/quillpost-secure-in.XXXXXX")
listener=
cleanup() {
    [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
    rm -rf "$work" "$out"
}
trap cleanup EXIT

as() { XDG_CONFIG_HOME="$work/$1" "${@:2}"; }
as alice "$cli" trust add "$(as bob "$cli" id)" --name bob >/dev/null
as bob "$cli" trust add "$(as alice "$cli" id)" --name alice >/dev/null

echo "Making the sources in $work, receiving into $out ($store)..."
big=$work/big.bin
((${#blocks[@]} == 0)) || head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$big"
mkdir -p "$work/small"
head -c $((files * 4096)) /dev/urandom | (cd "$work/small" && split -a 5 -d -b 4096 - f)
mapfile -t smalls < <(find "$work/small" -type f | sort)

# run MODE BLOCK COUNT FILE...: one transfer run; prints "wall sender_cpu receiver_cpu".
run() {
    local mode=$1 block=$2 count=$3
    shift 3
    local flag=()
    [[ $mode == secure ]] && flag=(--secure)
    rm -f "$work/listen.out" "$work/listen.time" "$work/send.time"
    as bob /usr/bin/time -f "%U %S" -o "$work/listen.time" "$cli" listen "${flag[@]}" \
        --count "$count" --block-size "$block" --dir "$out" 127.0.0.1:0 >"$work/listen.out" 2>&1 &
    listener=$!
    local port="" i=0
    while [[ -z $port ]] && ((i++ < 200)); do
        port=$(sed -n 's/^Listening on 127.0.0.1:\([0-9]*\),.*/\1/p' "$work/listen.out" 2>/dev/null)
        [[ -n $port ]] || sleep 0.05
    done
    [[ -n $port ]] || { echo "listener did not start" >&2; cat "$work/listen.out" >&2; exit 1; }
    # Wall time from the shell's clock: time's own (%e) has 10 ms steps, too
    # coarse for 1000 small files sent in well under a second.
    local t0=$EPOCHREALTIME
    as alice /usr/bin/time -f "%U %S" -o "$work/send.time" "$cli" send "${flag[@]}" \
        --block-size "$block" --parallel 8 "127.0.0.1:$port" "$@" >/dev/null 2>&1 ||
        { echo "$mode send failed" >&2; exit 1; }
    local wall
    wall=$(echo "$EPOCHREALTIME - $t0" | bc -l)
    wait "$listener"
    listener=
    local received
    received=$(find "$out" -type f | wc -l)
    ((received == count)) || { echo "$mode: $received of $count files stored" >&2; exit 1; }
    find "$out" -type f -delete
    read -r su ss <"$work/send.time"
    read -r ru rs <"$work/listen.time"
    echo "$wall $(echo "$su + $ss" | bc -l) $(echo "$ru + $rs" | bc -l)"
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

declare -A wall scpu rcpu
cases=()
for b in ${blocks[@]+"${blocks[@]}"}; do cases+=("big:$b"); done
cases+=("small:65536")
for ((r = 0; r < rounds; r++)); do
    for c in "${cases[@]}"; do
        kind=${c%%:*} block=${c##*:}
        order=(plain secure)
        ((r % 2)) && order=(secure plain)
        for mode in "${order[@]}"; do
            if [[ $kind == big ]]; then
                result=$(run "$mode" "$block" 1 "$big")
            else
                result=$(run "$mode" "$block" "$files" "${smalls[@]}")
            fi
            read -r w s rc <<<"$result"
            [[ -z ${VERBOSE:-} ]] || echo "round $r $c $mode: wall $w, CPU $s / $rc" >&2
            key="$c:$mode"
            wall[$key]+="$w "
            scpu[$key]+="$s "
            rcpu[$key]+="$rc "
        done
    done
done

gib=$(echo "$size_mib / 1024" | bc -l)
printf '%-24s %-7s %10s %12s %14s %14s\n' case mode "wall s" "MB/s | f/s" "sender CPU" "receiver CPU"
for c in "${cases[@]}"; do
    kind=${c%%:*} block=${c##*:}
    for mode in plain secure; do
        key="$c:$mode"
        w=$(tr ' ' '\n' <<<"${wall[$key]}" | grep . | median)
        s=$(tr ' ' '\n' <<<"${scpu[$key]}" | grep . | median)
        rc=$(tr ' ' '\n' <<<"${rcpu[$key]}" | grep . | median)
        if [[ $kind == big ]]; then
            rate=$(echo "$size_mib * 1.048576 / $w" | bc -l)
            printf '%-24s %-7s %10.3f %12.0f %11.2f s/GiB %9.2f s/GiB\n' "1 file, block $block" \
                "$mode" "$w" "$rate" "$(echo "$s / $gib" | bc -l)" "$(echo "$rc / $gib" | bc -l)"
        else
            printf '%-24s %-7s %10.3f %12.0f %13.2f s %13.2f s\n' "$files x 4 KiB, 8 in flight" \
                "$mode" "$w" "$(echo "$files / $w" | bc -l)" "$s" "$rc"
        fi
        eval "m_${kind}_${block}_${mode}=$w"
    done
    p=$(eval echo "\$m_${kind}_${block}_plain")
    q=$(eval echo "\$m_${kind}_${block}_secure")
    printf '  secure/plain throughput ratio: %.2f\n' "$(echo "$p / $q" | bc -l)"
done
