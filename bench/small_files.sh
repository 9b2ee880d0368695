#!/usr/bin/env bash
# Many small files over loopback: `quillpost-cli send` into a running
# `quillpost-cli listen`, side by side with small_files_ceiling (the engine's
# design with nothing else: one connection per file, the same 264-byte record,
# a thread per receiver, an unnamed temporary file linked to its name, a sender
# that keeps N files in flight). 1000 files of 4 KiB at 1 and at 8 in flight.
# Like is held against like: the durable quillpost receiver (its default:
# fdatasync before naming, folder sync after) against the bare receiver with
# --sync (the same two syncs), and a quillpost receiver with --no-sync against
# the plain bare receiver. "synced over --no-sync" is what the durable store
# costs quillpost.
#
#   bench/small_files.sh [BUILD_DIR]        (default: build-bench next to bench/; 5 rounds)
#   ROUNDS=7 FILES=1000 SIZE_KIB=4 PARALLEL="1 8 64" bench/small_files.sh build-bench
#   STORE=disk DISK_DIR=/var/tmp bench/small_files.sh build-bench   (received files on disk)
#
# All four receivers run for the whole benchmark, as a user's listener would; a
# run is timed from the sender's launch until it exits, which it does once the
# receiver confirmed (by its orderly close) that every file is stored. Rounds
# interleave the four in a rotating order so that load from other users of the
# machine falls on all alike. Received files go to tmpfs when it has room
# (STORE=tmpfs, the default) or to a folder on disk (STORE=disk, under DISK_DIR,
# /var/tmp by default) and are deleted after each run; each run's file count is
# checked, and the contents are compared once per tool and number in flight.
# The goal is met when both like-for-like ratios (median of the rounds') are at
# least 0.9 at every number in flight.
#
# BASELINE=<build dir> runs that (older) build's quillpost-cli as a fifth
# receiver and sender, "baseline", in the same rotated rounds, with the
# defaults it had (only listen --dir and send --parallel, which every build
# knows). Builds before the durable store did not sync at all, so the current
# --no-sync listener against baseline is the like-for-like pair, and the
# durable listener against baseline shows what durability costs. Per number in
# flight the script prints current over baseline in files/s (below 1.00 =
# current is slower): the median of the rounds' ratios and the spread of the
# single rounds, and says where current is slower beyond that noise (median
# below 0.95 and every single round below 1.00).
#   BASELINE=/path/to/old/build-bench STORE=disk bench/small_files.sh build-bench

set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
build=$(cd "$build" && pwd)
rounds=${ROUNDS:-5}
files=${FILES:-1000}
size_kib=${SIZE_KIB:-4}
read -r -a parallels <<<"${PARALLEL:-1 8}"

cli=$build/cli/quillpost-cli
bare=$build/bench/small_files_ceiling
for tool in "$cli" "$bare"; do
    [[ -x $tool ]] || { echo "missing $tool: build $build first" >&2; exit 1; }
done
# The commit the build folder $1 was configured from, as far as git knows it.
build_commit() {
    local source
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
    git -C "${source:-$1}" describe --always --dirty 2>/dev/null || echo "commit unknown"
}
old_cli=
if [[ -n ${BASELINE:-} ]]; then
    baseline_build=$(cd "$BASELINE" && pwd)
    old_cli=$baseline_build/cli/quillpost-cli
    [[ -x $old_cli ]] || { echo "missing $old_cli: build $baseline_build first" >&2; exit 1; }
    echo "Baseline: $old_cli ($(build_commit "$baseline_build")); current: $cli ($(build_commit "$build"))"
fi
((rounds >= 1 && files >= 1)) || { echo "ROUNDS and FILES must be at least 1" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillpost-small.XXXXXX")
out_root=
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
    [[ -n $out_root ]] && rm -rf "$out_root"
}
trap cleanup EXIT

store=${STORE:-tmpfs}
[[ $store == disk || $store == tmpfs ]] || { echo "STORE must be disk or tmpfs" >&2; exit 1; }
if [[ $store == disk ]]; then
    out_root=$(mktemp -d "${DISK_DIR:-/var/tmp}/quillpost-small.XXXXXX")
elif [[ -d /dev/shm && -w /dev/shm ]]; then
    out_root=$(mktemp -d /dev/shm/quillpost-small.XXXXXX)
else
    out_root=$(mktemp -d "$work/received.XXXXXX")
fi
echo "Sources in $work, received files in $out_root ($(findmnt -n -o FSTYPE -T "$out_root" 2>/dev/null || stat -f -c %T "$out_root"))"

src=$work/src
mkdir -p "$src"
echo "Creating $files files of $size_kib KiB..."
head -c $((files * size_kib * 1024)) /dev/urandom | (cd "$src" && split -a 5 -d -b $((size_kib * 1024)) - f)
mapfile -t sources < <(find "$src" -type f | sort)
((${#sources[@]} == files)) || { echo "made ${#sources[@]} files, expected $files" >&2; exit 1; }
cat "${sources[@]}" >/dev/null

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

# Starts the two receivers, each on a free port of its own; sets qport, bport.
port=$((30000 + RANDOM % 20000))
start_receiver() {
    local tool=$1 dir=$out_root/$1 log=$work/$1-listen.log attempt pid
    mkdir -p "$dir"
    for ((attempt = 0; attempt < 5; ++attempt)); do
        port=$((port + 1))
        rm -f "$log"
        case $tool in
        quillpost) "$cli" listen --dir "$dir" "127.0.0.1:$port" >"$log" 2>&1 & ;;
        nosync) "$cli" listen --no-sync --dir "$dir" "127.0.0.1:$port" >"$log" 2>&1 & ;;
        bare) "$bare" listen --dir "$dir" "$port" >"$log" 2>&1 & ;;
        baresync) "$bare" listen --sync --dir "$dir" "$port" >"$log" 2>&1 & ;;
        baseline) "$old_cli" listen --dir "$dir" "127.0.0.1:$port" >"$log" 2>&1 & ;;
        esac
        pid=$!
        if wait_for_text "$log" "Listening on" "$pid"; then
            pids+=("$pid")
            return 0
        fi
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    echo "$tool receiver did not get ready:" >&2
    cat "$log" >&2
    return 1
}
start_receiver quillpost
qport=$port
start_receiver nosync
nport=$port
start_receiver bare
bport=$port
start_receiver baresync
sport=$port
if [[ -n $old_cli ]]; then
    start_receiver baseline
    oport=$port
fi

now() { echo "$EPOCHREALTIME"; }

# One timed run; prints the files per second. $1 tool, $2 files in flight,
# $3 1 to compare contents.
run_once() {
    local tool=$1 parallel=$2 compare=$3 dir=$out_root/$1 t0 t1 rc=0 got
    find "$dir" -mindepth 1 -delete
    t0=$(now)
    case $tool in
    quillpost) timeout 300 "$cli" send --parallel "$parallel" "127.0.0.1:$qport" "${sources[@]}" >"$work/send.log" 2>&1 || rc=$? ;;
    nosync) timeout 300 "$cli" send --parallel "$parallel" "127.0.0.1:$nport" "${sources[@]}" >"$work/send.log" 2>&1 || rc=$? ;;
    bare) timeout 300 "$bare" send --parallel "$parallel" "$bport" "${sources[@]}" >"$work/send.log" 2>&1 || rc=$? ;;
    baresync) timeout 300 "$bare" send --parallel "$parallel" "$sport" "${sources[@]}" >"$work/send.log" 2>&1 || rc=$? ;;
    baseline) timeout 300 "$old_cli" send --parallel "$parallel" "127.0.0.1:$oport" "${sources[@]}" >"$work/send.log" 2>&1 || rc=$? ;;
    esac
    t1=$(now)
    if ((rc != 0)); then
        echo "$tool failed (status $rc) at $parallel in flight:" >&2
        tail -20 "$work/send.log" >&2
        return 1
    fi
    got=$(find "$dir" -type f | wc -l)
    if ((got != files)); then
        echo "$tool at $parallel in flight stored $got files, expected $files" >&2
        return 1
    fi
    if ((compare)) && ! diff -rq "$src" "$dir" >/dev/null; then
        echo "$tool at $parallel in flight stored different files" >&2
        return 1
    fi
    awk -v n="$files" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", n / (b - a) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
column() { tr ' ' '\n' <<<"$1" | grep . | median; }

tools=(quillpost baresync nosync bare)
[[ -n $old_cli ]] && tools+=(baseline)
declare -A rates durable_ratios plain_ratios sync_ratios old_like_ratios old_durable_ratios
echo "Rounds: $rounds; $files files of $size_kib KiB; $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < rounds; ++r)); do
    for parallel in "${parallels[@]}"; do
        declare -A this=()
        for ((k = 0; k < ${#tools[@]}; ++k)); do
            tool=${tools[$(((k + r) % ${#tools[@]}))]}
            v=$(run_once "$tool" "$parallel" $((r == 0)))
            this[$tool]=$v
            rates[$tool,$parallel]+="$v "
        done
        dr=$(ratio "${this[quillpost]}" "${this[baresync]}")
        pr=$(ratio "${this[nosync]}" "${this[bare]}")
        sr=$(ratio "${this[quillpost]}" "${this[nosync]}")
        durable_ratios[$parallel]+="$dr "
        plain_ratios[$parallel]+="$pr "
        sync_ratios[$parallel]+="$sr "
        printf '  round %d, %3d in flight: quillpost %8.1f / bare --sync %8.1f = %s;  --no-sync %8.1f / bare %8.1f = %s;  synced over --no-sync %s\n' \
            $((r + 1)) "$parallel" "${this[quillpost]}" "${this[baresync]}" "$dr" "${this[nosync]}" "${this[bare]}" "$pr" "$sr"
        if [[ -n $old_cli ]]; then
            ol=$(ratio "${this[nosync]}" "${this[baseline]}")
            od=$(ratio "${this[quillpost]}" "${this[baseline]}")
            old_like_ratios[$parallel]+="$ol "
            old_durable_ratios[$parallel]+="$od "
            printf '  round %d, %3d in flight: baseline %8.1f;  --no-sync / baseline = %s;  durable / baseline = %s\n' \
                $((r + 1)) "$parallel" "${this[baseline]}" "$ol" "$od"
        fi
    done
done

echo
echo "Median files/s over $rounds rounds ($files files of $size_kib KiB, loopback, stored on $store, $(date -u +%Y-%m-%d), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "Durable (quillpost-cli's default) against bare --sync:"
printf '| %9s | %15s | %15s | %16s | %23s | %25s |\n' "in flight" "quillpost-cli" "bare --sync" "ratio of medians" "median of round ratios" "synced over --no-sync"
printf '|%s|%s|%s|%s|%s|%s|\n' "-----------" "-----------------" "-----------------" "------------------" "-------------------------" "---------------------------"
short=0
for parallel in "${parallels[@]}"; do
    q=$(column "${rates[quillpost,$parallel]}")
    s=$(column "${rates[baresync,$parallel]}")
    mr=$(column "${durable_ratios[$parallel]}")
    sr=$(column "${sync_ratios[$parallel]}")
    printf '| %9s | %15s | %15s | %16s | %23s | %25s |\n' "$parallel" "$q" "$s" "$(ratio "$q" "$s")" "$mr" "$sr"
    awk -v v="$mr" 'BEGIN { exit !(v < 0.9) }' && short=1
done
echo "Not synced (--no-sync) against bare:"
printf '| %9s | %15s | %15s | %16s | %23s |\n' "in flight" "--no-sync" "bare" "ratio of medians" "median of round ratios"
printf '|%s|%s|%s|%s|%s|\n' "-----------" "-----------------" "-----------------" "------------------" "-------------------------"
for parallel in "${parallels[@]}"; do
    n=$(column "${rates[nosync,$parallel]}")
    b=$(column "${rates[bare,$parallel]}")
    mr=$(column "${plain_ratios[$parallel]}")
    printf '| %9s | %15s | %15s | %16s | %23s |\n' "$parallel" "$n" "$b" "$(ratio "$n" "$b")" "$mr"
    awk -v v="$mr" 'BEGIN { exit !(v < 0.9) }' && short=1
done
if ((short)); then
    echo "quillpost-cli is below 0.9 of the bare program at some number in flight"
else
    echo "quillpost-cli is at 0.9 of the bare program or better at every number in flight"
fi

[[ -n $old_cli ]] || exit 0
# "lowest..highest" of the ratios in the list $1.
spread() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f..%.2f", lo, hi }'; }
# Slower beyond the noise: the median of the rounds below 0.95 and every single
# round below 1.00. $1 median, $2 the list of the rounds' ratios.
beyond_noise() {
    tr ' ' '\n' <<<"$2" | grep . | awk -v m="$1" '$1 >= 1.00 { every = 0 } BEGIN { every = 1 } END { exit !(m < 0.95 && every) }'
}
echo
echo "Current build over the baseline ($(build_commit "$baseline_build")), stored on $store, files/s as ratios"
echo "(1.00 = the same, below = current is slower; median of the $rounds rounds' ratios, lowest..highest single round):"
printf '| %9s | %15s | %15s | %15s | %19s | %14s | %19s | %14s |\n' "in flight" "baseline" "--no-sync" "durable" "--no-sync/baseline" "rounds" "durable/baseline" "rounds"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "-----------" "-----------------" "-----------------" "-----------------" "---------------------" "----------------" "---------------------" "----------------"
slower=()
costs=()
for parallel in "${parallels[@]}"; do
    ml=$(column "${old_like_ratios[$parallel]}" | awk '{ printf "%.2f", $1 }')
    md=$(column "${old_durable_ratios[$parallel]}" | awk '{ printf "%.2f", $1 }')
    printf '| %9s | %15s | %15s | %15s | %19s | %14s | %19s | %14s |\n' "$parallel" "$(column "${rates[baseline,$parallel]}")" \
        "$(column "${rates[nosync,$parallel]}")" "$(column "${rates[quillpost,$parallel]}")" \
        "$ml" "$(spread "${old_like_ratios[$parallel]}")" "$md" "$(spread "${old_durable_ratios[$parallel]}")"
    beyond_noise "$ml" "${old_like_ratios[$parallel]}" && slower+=(" $parallel in flight: $ml ($(spread "${old_like_ratios[$parallel]}"))")
    beyond_noise "$md" "${old_durable_ratios[$parallel]}" && costs+=(" $parallel in flight: $md ($(spread "${old_durable_ratios[$parallel]}"))")
done
echo
if ((${#slower[@]})); then
    (IFS=';'; printf 'SLOWER than the baseline beyond the noise (--no-sync, like for like):%s\n' "${slower[*]}")
else
    echo "--no-sync: nothing slower than the baseline beyond the noise (median of rounds below 0.95 with every round below 1.00) at any number in flight"
fi
if ((${#costs[@]})); then
    (IFS=';'; printf 'durable (which the baseline was not) over the baseline, slower beyond the noise:%s\n' "${costs[*]}")
else
    echo "durable: nothing slower than the baseline beyond the noise either"
fi
