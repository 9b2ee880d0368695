#!/usr/bin/env bash
# Loopback transfer benchmark: one file (1 GiB by default) sent with quillpost-cli,
# with socat and with transfer_ceiling (the bare read/send -> recv/write loop of
# the engine's design) at block sizes 1024, 65536 and 1048576.
#
#   bench/transfer.sh [BUILD_DIR]        (default: build-bench next to bench/; 5 runs)
#   RUNS=7 SIZE_MIB=1024 BLOCKS="65536" bench/transfer.sh build-bench
#
# A run is timed from the sender's launch until both sender and receiver have
# exited, so every tool pays for its process start, connection set-up, the
# receiver's last write and close, and its own teardown alike. The three tools'
# runs are interleaved (and their order rotated) so that load from other users
# of the machine falls on all of them alike. Received files go to tmpfs when it
# has room, to the temporary folder otherwise, the same place for every tool,
# and are deleted after each run. MB means 10^6 bytes.

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
build=$(cd "$build" && pwd)
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-1024}
read -r -a blocks <<<"${BLOCKS:-1024 65536 1048576}"
size=$((size_mib * 1024 * 1024))

cli=$build/cli/quillpost-cli
ceiling=$build/bench/transfer_ceiling
for tool in "$cli" "$ceiling"; do
    [[ -x $tool ]] || { echo "missing $tool: build $build first" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "socat is not installed (apt-get install socat)" >&2; exit 1; }
((runs >= 1)) || { echo "RUNS must be at least 1" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillpost-bench.XXXXXX")
out_root=
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
    [[ -n $out_root ]] && rm -rf "$out_root"
}
trap cleanup EXIT

# Free space, in bytes, of the file system holding $1.
free_bytes() { df -P -B1 "$1" | awk 'NR == 2 { print $4 }'; }

margin=$((64 * 1024 * 1024))
avail=$(free_bytes "$work")
echo "Temporary folder $work: $((avail / 1024 / 1024)) MiB free, source file needs $size_mib MiB"
if ((avail < size + margin)); then
    echo "Not enough free space in $work for the $size_mib MiB source file (set TMPDIR or SIZE_MIB)" >&2
    exit 1
fi
shm_avail=0
[[ -d /dev/shm && -w /dev/shm ]] && shm_avail=$(free_bytes /dev/shm)
if ((shm_avail >= size + margin)); then
    out_root=$(mktemp -d /dev/shm/quillpost-bench.XXXXXX)
    echo "Received files go to tmpfs: $out_root ($((shm_avail / 1024 / 1024)) MiB free)"
else
    echo "/dev/shm short ($((shm_avail / 1024 / 1024)) MiB free): received files go to $work"
    if ((avail < 2 * size + margin)); then
        echo "Not enough free space in $work for the source and a received copy" >&2
        exit 1
    fi
    out_root=$(mktemp -d "$work/received.XXXXXX")
fi

source_file=$work/payload.bin
echo "Creating the $size_mib MiB source file..."
dd if=/dev/urandom of="$source_file" bs=1M count="$size_mib" status=none
# Read it once so that every run starts with it in the page cache.
cat "$source_file" >/dev/null

port=$((30000 + RANDOM % 20000))
next_port() { port=$((port + 1)); ((port < 60000)) || port=30001; }

# Waits (bounded) until the file $1 contains the text $2; fails early when
# process $3 ends first.
wait_for_text() {
    local i
    for ((i = 0; i < 1000; ++i)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        kill -0 "$3" 2>/dev/null || return 1
        sleep 0.01
    done
    return 1
}

now() { echo "$EPOCHREALTIME"; }

# One timed transfer. Prints the seconds it took; fails on a wrong result.
# $1 tool (quillpost|socat|ceiling), $2 block size, $3 1 to compare contents.
run_once() {
    local tool=$1 block=$2 compare=$3
    local dir=$out_root/$tool log=$work/$tool.log received listener='' ready t0 t1 rc=0
    rm -rf "$dir" && mkdir -p "$dir"
    local attempt
    # A port taken by another program makes the receiver exit at once: try the next.
    for ((attempt = 0; attempt < 5; ++attempt)); do
        # The receiver truncates its log only once it runs: an old "ready" line
        # must not be read before that.
        rm -f "$log"
        next_port
        case $tool in
        quillpost)
            received=$dir/$(basename "$source_file")
            timeout 300 "$cli" listen --block-size "$block" --dir "$dir" --count 1 "127.0.0.1:$port" >"$log" 2>&1 &
            ready="Listening on"
            ;;
        socat)
            received=$dir/out
            timeout 300 socat -d -d -b "$block" -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "CREATE:$received" >"$log" 2>&1 &
            ready="listening on"
            ;;
        ceiling)
            received=$dir/out
            timeout 300 "$ceiling" listen --block-size "$block" --out "$received" "$port" >"$log" 2>&1 &
            ready="Listening on"
            ;;
        esac
        listener=$!
        pids=("$listener")
        wait_for_text "$log" "$ready" "$listener" && break
        wait "$listener" 2>/dev/null || true
        pids=()
        listener=
    done
    if [[ -z $listener ]]; then
        echo "$tool receiver did not get ready:" >&2; cat "$log" >&2; return 1
    fi
    t0=$(now)
    case $tool in
    quillpost) timeout 300 "$cli" send --block-size "$block" "127.0.0.1:$port" "$source_file" >"$work/send.log" 2>&1 || rc=$? ;;
    socat) timeout 300 socat -b "$block" -u "FILE:$source_file" "TCP:127.0.0.1:$port" >"$work/send.log" 2>&1 || rc=$? ;;
    ceiling) timeout 300 "$ceiling" send --block-size "$block" "$port" "$source_file" >"$work/send.log" 2>&1 || rc=$? ;;
    esac
    wait "$listener" || rc=$?
    t1=$(now)
    pids=()
    if ((rc != 0)); then
        echo "$tool failed (status $rc) at block size $block:" >&2
        cat "$work/send.log" "$log" >&2
        return 1
    fi
    local got
    got=$(stat -c %s "$received" 2>/dev/null || echo missing)
    if [[ $got != "$size" ]]; then
        echo "$tool at block size $block stored $got bytes, expected $size" >&2
        return 1
    fi
    if ((compare)) && ! cmp -s "$source_file" "$received"; then
        echo "$tool at block size $block stored different bytes" >&2
        return 1
    fi
    rm -rf "$dir"
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.0f", s / 1e6 / t }'; }

tools=(quillpost socat ceiling)
declare -A seconds
echo "Runs per tool and block size: $runs; source $size bytes; $(nproc) CPUs"
for block in "${blocks[@]}"; do
    for ((r = 0; r < runs; ++r)); do
        for ((k = 0; k < ${#tools[@]}; ++k)); do
            # Rotate the order each round so that none always goes first.
            tool=${tools[$(((k + r) % ${#tools[@]}))]}
            t=$(run_once "$tool" "$block" $((r == 0)))
            # run_once runs in a subshell: move past the ports it may have tried.
            port=$((port + 5))
            seconds[$tool,$block]+="$t "
            printf '  block %-8s %-10s run %d: %8.3f s  %6s MB/s\n' "$block" "$tool" $((r + 1)) "$t" "$(rate "$t")"
        done
    done
done

echo
echo "Median MB/s over $runs runs ($size_mib MiB file, loopback, $(date -u +%Y-%m-%d), $(nproc) CPUs):"
printf '| %-10s | %9s | %9s | %9s | %14s | %16s |\n' "block size" quillpost socat ceiling "quillpost/socat" "quillpost/ceiling"
printf '|%s|%s|%s|%s|%s|%s|\n' "------------" "-----------" "-----------" "-----------" "-----------------" "-------------------"
short=0
for block in "${blocks[@]}"; do
    declare -A med=()
    for tool in "${tools[@]}"; do
        med[$tool]=$(rate "$(tr ' ' '\n' <<<"${seconds[$tool,$block]}" | grep . | median)")
    done
    vs_socat=$(awk -v a="${med[quillpost]}" -v b="${med[socat]}" 'BEGIN { printf "%.2f", a / b }')
    vs_ceiling=$(awk -v a="${med[quillpost]}" -v b="${med[ceiling]}" 'BEGIN { printf "%.2f", a / b }')
    printf '| %-10s | %9s | %9s | %9s | %15s | %17s |\n' "$block" "${med[quillpost]}" "${med[socat]}" "${med[ceiling]}" "$vs_socat" "$vs_ceiling"
    awk -v v="$vs_ceiling" 'BEGIN { exit !(v < 0.9) }' && short=1
done
if ((short)); then
    echo "quillpost is below 0.9 of the ceiling at some block size"
else
    echo "quillpost is at 0.9 of the ceiling or better at every block size"
fi
