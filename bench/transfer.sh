#!/usr/bin/env bash
# Loopback transfer benchmark: one file (1 GiB by default) sent with quillpost-cli,
# with socat and with transfer_ceiling (the bare read/send -> recv/write loop of
# the engine's design) at block sizes 1024, 65536 and 1048576; and with
# quillpost-cli-copy, the same command line with sendfile and splice switched
# off (every block through the worker's buffer), when the build has it.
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
#
# CPU time is user + system time of both ends, each taken by bash's `times` in
# a subshell that ran nothing but that end (its children's times include every
# thread of the program, reaped at its exit).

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
copy=$build/bench/quillpost-cli-copy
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

# Runs "$@" and writes its children's user + system seconds (the command's,
# with all its threads and its own children) into the file $1. Meant to run in
# a subshell of its own, whose children are then that command alone.
cpu_of() {
    local out=$1 rc=0
    shift
    "$@" || rc=$?
    # Not in a pipeline: that would run times in a fresh subshell, with no children.
    times >"$out.raw"
    awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%.3f\n", t }' "$out.raw" >"$out"
    return "$rc"
}

# One timed transfer. Prints the seconds it took and the CPU seconds of both
# ends; fails on a wrong result.
# $1 tool (quillpost|copy|socat|ceiling), $2 block size, $3 1 to compare contents.
run_once() {
    local tool=$1 block=$2 compare=$3
    local dir=$out_root/$tool log=$work/$tool.log received listener='' ready t0 t1 rc=0
    local cpu_r=$work/cpu.receiver cpu_s=$work/cpu.sender
    rm -f "$cpu_r" "$cpu_s"
    rm -rf "$dir" && mkdir -p "$dir"
    local attempt
    # A port taken by another program makes the receiver exit at once: try the next.
    for ((attempt = 0; attempt < 5; ++attempt)); do
        # The receiver truncates its log only once it runs: an old "ready" line
        # must not be read before that.
        rm -f "$log"
        next_port
        case $tool in
        quillpost | copy)
            received=$dir/$(basename "$source_file")
            (cpu_of "$cpu_r" timeout 300 "${program[$tool]}" listen --block-size "$block" --dir "$dir" --count 1 "127.0.0.1:$port") >"$log" 2>&1 &
            ready="Listening on"
            ;;
        socat)
            received=$dir/out
            (cpu_of "$cpu_r" timeout 300 socat -d -d -b "$block" -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "CREATE:$received") >"$log" 2>&1 &
            ready="listening on"
            ;;
        ceiling)
            received=$dir/out
            (cpu_of "$cpu_r" timeout 300 "$ceiling" listen --block-size "$block" --out "$received" "$port") >"$log" 2>&1 &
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
    quillpost | copy) (cpu_of "$cpu_s" timeout 300 "${program[$tool]}" send --block-size "$block" "127.0.0.1:$port" "$source_file") >"$work/send.log" 2>&1 || rc=$? ;;
    socat) (cpu_of "$cpu_s" timeout 300 socat -b "$block" -u "FILE:$source_file" "TCP:127.0.0.1:$port") >"$work/send.log" 2>&1 || rc=$? ;;
    ceiling) (cpu_of "$cpu_s" timeout 300 "$ceiling" send --block-size "$block" "$port" "$source_file") >"$work/send.log" 2>&1 || rc=$? ;;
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
    awk -v a="$t0" -v b="$t1" -v r="$(cat "$cpu_r")" -v s="$(cat "$cpu_s")" 'BEGIN { printf "%.6f %.3f\n", b - a, r + s }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.0f", s / 1e6 / t }'; }

declare -A program=([quillpost]=$cli [copy]=$copy)
tools=(quillpost socat ceiling)
if [[ -x $copy ]]; then
    tools+=(copy)
else
    echo "No $copy in this build: the copy path is left out"
fi
declare -A seconds cpu
echo "Runs per tool and block size: $runs; source $size bytes; $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
for block in "${blocks[@]}"; do
    for ((r = 0; r < runs; ++r)); do
        for ((k = 0; k < ${#tools[@]}; ++k)); do
            # Rotate the order each round so that none always goes first.
            tool=${tools[$(((k + r) % ${#tools[@]}))]}
            read -r t c < <(run_once "$tool" "$block" $((r == 0)) || echo fail)
            [[ $t != fail && -n $c ]] || exit 1
            # run_once runs in a subshell: move past the ports it may have tried.
            port=$((port + 5))
            seconds[$tool,$block]+="$t "
            cpu[$tool,$block]+="$c "
            printf '  block %-8s %-10s run %d: %8.3f s  %6s MB/s  CPU %7.3f s\n' "$block" "$tool" $((r + 1)) "$t" "$(rate "$t")" "$c"
        done
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
med_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
has_copy=0
[[ " ${tools[*]} " == *" copy "* ]] && has_copy=1

echo
echo "Median MB/s over $runs runs ($size_mib MiB file, loopback, $(date -u +%Y-%m-%d), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '| %-10s | %9s | %9s | %9s | %9s | %15s | %17s | %10s |\n' "block size" quillpost socat ceiling "copy path" "quillpost/socat" "quillpost/ceiling" "copy/socat"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------" "-----------" "-----------" "-----------" "-----------" "-----------------" "-------------------" "------------"
short=0
declare -A med mcpu
for block in "${blocks[@]}"; do
    for tool in "${tools[@]}"; do
        med[$tool,$block]=$(med_of "${seconds[$tool,$block]}")
        mcpu[$tool,$block]=$(med_of "${cpu[$tool,$block]}")
    done
    q=$(rate "${med[quillpost,$block]}")
    so=$(rate "${med[socat,$block]}")
    ce=$(rate "${med[ceiling,$block]}")
    co=-
    vs_copy=-
    if ((has_copy)); then
        co=$(rate "${med[copy,$block]}")
        vs_copy=$(ratio "$co" "$so")
    fi
    vs_ceiling=$(ratio "$q" "$ce")
    printf '| %-10s | %9s | %9s | %9s | %9s | %15s | %17s | %10s |\n' "$block" "$q" "$so" "$ce" "$co" "$(ratio "$q" "$so")" "$vs_ceiling" "$vs_copy"
    awk -v v="$vs_ceiling" 'BEGIN { exit !(v < 0.9) }' && short=1
done

echo
echo "Median CPU seconds, both ends, user + system; wall time as a ratio to socat's:"
printf '| %-10s | %9s | %9s | %9s | %9s | %14s | %14s | %15s | %15s |\n' "block size" quillpost socat ceiling "copy path" "CPU q/socat" "CPU copy/socat" "wall q/socat" "wall copy/socat"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------" "-----------" "-----------" "-----------" "-----------" "----------------" "----------------" "-----------------" "-----------------"
missed=()
for block in "${blocks[@]}"; do
    cq=${mcpu[quillpost,$block]}
    cs=${mcpu[socat,$block]}
    cc=-
    cpu_copy=-
    wall_copy=-
    if ((has_copy)); then
        cc=${mcpu[copy,$block]}
        cpu_copy=$(ratio "$cc" "$cs")
        wall_copy=$(ratio "${med[copy,$block]}" "${med[socat,$block]}")
    fi
    cpu_q=$(ratio "$cq" "$cs")
    wall_q=$(ratio "${med[quillpost,$block]}" "${med[socat,$block]}")
    printf '| %-10s | %9s | %9s | %9s | %9s | %14s | %14s | %15s | %15s |\n' "$block" "$cq" "$cs" "${mcpu[ceiling,$block]}" "$cc" "$cpu_q" "$cpu_copy" "$wall_q" "$wall_copy"
    if ((block >= 65536)); then
        awk -v v="$cpu_q" 'BEGIN { exit !(v > 0.7) }' && missed+=("CPU at $block: $cpu_q of socat's")
        awk -v v="$wall_q" 'BEGIN { exit !(v > 1.0) }' && missed+=("wall time at $block: $wall_q of socat's")
    fi
done
echo
if ((short)); then
    echo "quillpost is below 0.9 of the ceiling at some block size"
else
    echo "quillpost is at 0.9 of the ceiling or better at every block size"
fi
if ((${#missed[@]})); then
    printf 'Short of the goal (CPU at most 0.7 of socat'"'"'s, wall time no worse, at 64 KiB blocks and up): %s\n' "${missed[*]}"
else
    echo "At 64 KiB blocks and up, quillpost's CPU time is at most 0.7 of socat's and its wall time no worse"
fi
