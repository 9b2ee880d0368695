#!/usr/bin/env bash
# Loopback transfer benchmark: one file (1 GiB by default) sent at block sizes
# 1024, 65536 and 1048576 with quillpost-cli, with quillpost-cli-copy (the same
# command line with sendfile and splice switched off, every block through the
# worker's buffer) when the build has it, with quillpost-cli whose receiver
# runs with --no-sync (nosync: no fdatasync, folder sync or writeback, to
# measure what the durable store costs), with socat, and with the four bare
# programs of the engine's design (transfer_ceiling), one for each pair of data
# paths: the copy loop both ends (read/send -> recv/write), sendfile sender with
# copy receiver, copy sender with splice receiver, and both zero copy. The best
# of the four at each block size is the floor quillpost is held against. Each
# also runs with its transfer on a worker thread (bare-copy-mt and so on), as
# the engine's transfers run: on Linux every system call of a process with more
# than one thread costs a little more, so the best of those is the floor for a
# threaded design, and quillpost is held against it as well.
#
#   bench/transfer.sh [BUILD_DIR]        (default: build-bench next to bench/; 5 runs)
#   RUNS=7 SIZE_MIB=1024 BLOCKS="65536" STORE=tmpfs bench/transfer.sh build-bench
#   TOOLS="quillpost bare-copy bare-splice" bench/transfer.sh    (a subset)
#
# BASELINE=<build dir> adds that (older) build's quillpost-cli as one more
# tool, "baseline", in the same rotated rounds, run with the defaults it had
# (only --block-size, --dir and --count, which every build knows). Builds before
# the durable store did not sync at all, so current nosync against baseline is
# the like-for-like pair and quillpost (durable) against baseline shows what
# durability costs; for both the script prints current over baseline, wall time
# and CPU, per block size: the median of the rounds' ratios and the spread of
# the single rounds, and says where current is slower beyond that noise
# (median above 1.05 and every single round above 1.00).
#   BASELINE=/path/to/old/build-bench RUNS=3 bench/transfer.sh build-bench
#
# STORE=disk (the default) keeps the received files in a folder on disk
# (DISK_DIR, /var/tmp by default), as users store them; STORE=tmpfs puts them in
# /dev/shm. The source file lives in TMPDIR (/var/tmp by default) and is read
# into the page cache before the first run.
#
# A run is timed from the sender's launch until both sender and receiver have
# exited, so every tool pays for its process start, connection set-up, the
# receiver's last write and close, and its own teardown alike. The tools' runs
# are interleaved (and their order rotated) so that load from other users of
# the machine falls on all of them alike. Received files are deleted after each
# run. MB means 10^6 bytes.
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

store=${STORE:-disk}
[[ $store == disk || $store == tmpfs ]] || { echo "STORE must be disk or tmpfs" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/var/tmp}/quillpost-bench.XXXXXX")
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
if [[ $store == tmpfs ]]; then
    out_parent=/dev/shm
else
    out_parent=${DISK_DIR:-/var/tmp}
fi
[[ -d $out_parent && -w $out_parent ]] || { echo "cannot write into $out_parent" >&2; exit 1; }
out_root=$(mktemp -d "$out_parent/quillpost-received.XXXXXX")
out_avail=$(free_bytes "$out_root")
need=$size
[[ $(stat -f -c %i "$out_root") == $(stat -f -c %i "$work") ]] && need=$((2 * size))
if ((out_avail < need + margin)); then
    echo "Not enough free space in $out_root for a received copy" >&2
    exit 1
fi
fs_type() { findmnt -n -o FSTYPE -T "$1" 2>/dev/null | head -1 | grep . || stat -f -c %T "$1"; }
echo "Received files go to $out_root ($(fs_type "$out_root"), $((out_avail / 1024 / 1024)) MiB free)"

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

# One timed transfer. Prints the seconds it took, the CPU seconds of both ends,
# then the sender's and the receiver's alone; fails on a wrong result.
# $1 tool (quillpost|copy|socat|bare-*), $2 block size, $3 1 to compare contents.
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
        quillpost | copy | nosync | baseline)
            received=$dir/$(basename "$source_file")
            local sync=()
            [[ $tool == nosync ]] && sync=(--no-sync)
            (cpu_of "$cpu_r" timeout 300 "${program[$tool]}" listen "${sync[@]}" --block-size "$block" --dir "$dir" --count 1 "127.0.0.1:$port") >"$log" 2>&1 &
            ready="Listening on"
            ;;
        socat)
            received=$dir/out
            (cpu_of "$cpu_r" timeout 300 socat -d -d -b "$block" -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" "CREATE:$received") >"$log" 2>&1 &
            ready="listening on"
            ;;
        bare-*)
            received=$dir/out
            (cpu_of "$cpu_r" timeout 300 "$ceiling" listen --block-size "$block" --path "${receive_path[$tool]}" ${bare_thread[$tool]:+"${bare_thread[$tool]}"} --out "$received" "$port") >"$log" 2>&1 &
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
    quillpost | copy | nosync | baseline) (cpu_of "$cpu_s" timeout 300 "${program[$tool]}" send --block-size "$block" "127.0.0.1:$port" "$source_file") >"$work/send.log" 2>&1 || rc=$? ;;
    socat) (cpu_of "$cpu_s" timeout 300 socat -b "$block" -u "FILE:$source_file" "TCP:127.0.0.1:$port") >"$work/send.log" 2>&1 || rc=$? ;;
    bare-*) (cpu_of "$cpu_s" timeout 300 "$ceiling" send --block-size "$block" --path "${send_path[$tool]}" ${bare_thread[$tool]:+"${bare_thread[$tool]}"} "$port" "$source_file") >"$work/send.log" 2>&1 || rc=$? ;;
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
    awk -v a="$t0" -v b="$t1" -v r="$(cat "$cpu_r")" -v s="$(cat "$cpu_s")" 'BEGIN { printf "%.6f %.3f %.3f %.3f\n", b - a, r + s, s, r }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rate() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.0f", s / 1e6 / t }'; }

# The commit the build folder $1 was configured from, as far as git knows it.
build_commit() {
    local source
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
    git -C "${source:-$1}" describe --always --dirty 2>/dev/null || echo "commit unknown"
}

declare -A program=([quillpost]=$cli [copy]=$copy [nosync]=$cli)
# The bare programs: sender's path and receiver's path.
bare_tools=(bare-copy bare-sendfile bare-splice bare-zero)
declare -A send_path=([bare-copy]=copy [bare-sendfile]=sendfile [bare-splice]=copy [bare-zero]=sendfile)
declare -A receive_path=([bare-copy]=copy [bare-sendfile]=copy [bare-splice]=splice [bare-zero]=splice)
# The same four with each side's transfer on a worker thread.
declare -A bare_thread=()
mt_tools=()
for tool in "${bare_tools[@]}"; do
    mt_tools+=("$tool-mt")
    send_path[$tool-mt]=${send_path[$tool]}
    receive_path[$tool-mt]=${receive_path[$tool]}
    bare_thread[$tool-mt]=--thread
done
tools=(quillpost nosync socat "${bare_tools[@]}" "${mt_tools[@]}")
if [[ -x $copy ]]; then
    tools+=(copy)
else
    echo "No $copy in this build: the copy path is left out"
fi
if [[ -n ${BASELINE:-} ]]; then
    baseline_build=$(cd "$BASELINE" && pwd)
    program[baseline]=$baseline_build/cli/quillpost-cli
    [[ -x ${program[baseline]} ]] || { echo "missing ${program[baseline]}: build $baseline_build first" >&2; exit 1; }
    tools+=(baseline)
    echo "Baseline: ${program[baseline]} ($(build_commit "$baseline_build")); current: $cli ($(build_commit "$build"))"
fi
# TOOLS="quillpost bare-copy ..." runs only those (in that order, rotated).
if [[ -n ${TOOLS:-} ]]; then
    read -r -a wanted <<<"$TOOLS"
    for tool in "${wanted[@]}"; do
        [[ " ${tools[*]} " == *" $tool "* ]] || { echo "unknown or missing tool $tool (known: ${tools[*]})" >&2; exit 1; }
    done
    tools=("${wanted[@]}")
fi
has() { [[ " ${tools[*]} " == *" $1 "* ]]; }
present_bare=()
for tool in "${bare_tools[@]}"; do has "$tool" && present_bare+=("$tool"); done
present_mt=()
for tool in "${mt_tools[@]}"; do has "$tool" && present_mt+=("$tool"); done
declare -A seconds cpu send_cpu receive_cpu
echo "Runs per tool and block size: $runs; source $size bytes; $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
for block in "${blocks[@]}"; do
    for ((r = 0; r < runs; ++r)); do
        for ((k = 0; k < ${#tools[@]}; ++k)); do
            # Rotate the order each round so that none always goes first.
            tool=${tools[$(((k + r) % ${#tools[@]}))]}
            read -r t c cs cr < <(run_once "$tool" "$block" $((r == 0)) || echo fail)
            [[ $t != fail && -n $cr ]] || exit 1
            # run_once runs in a subshell: move past the ports it may have tried.
            port=$((port + 5))
            seconds[$tool,$block]+="$t "
            cpu[$tool,$block]+="$c "
            send_cpu[$tool,$block]+="$cs "
            receive_cpu[$tool,$block]+="$cr "
            printf '  block %-8s %-13s run %d: %8.3f s  %6s MB/s  CPU %7.3f s (sender %6.3f, receiver %6.3f)\n' \
                "$block" "$tool" $((r + 1)) "$t" "$(rate "$t")" "$c" "$cs" "$cr"
        done
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
med_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
# The per-round ratios of tool $1's figure over tool $2's, one a line; $3 names
# the figures (seconds or cpu), $4 the block size.
round_ratios() {
    local -n figures=$3
    paste -d' ' <(tr ' ' '\n' <<<"${figures[$1,$4]}" | grep .) <(tr ' ' '\n' <<<"${figures[$2,$4]}" | grep .) |
        awk '{ printf "%.4f\n", $1 / $2 }'
}
# Their median: tool $1's figure over tool $2's in the same round, over the
# rounds (arguments as round_ratios').
round_ratio() { round_ratios "$@" | median | awk '{ printf "%.2f", $1 }'; }
# The tool, of those named after $2, with the least median of the table $1 at block $3.
least_of() {
    local -n m=$1
    local block=$2 best='' t
    shift 2
    for t in "$@"; do
        if [[ -z $best ]] || awk -v a="${m[$t,$block]}" -v b="${m[$best,$block]}" 'BEGIN { exit !(a < b) }'; then
            best=$t
        fi
    done
    echo "$best"
}

declare -A med mcpu msend mreceive
for block in "${blocks[@]}"; do
    for tool in "${tools[@]}"; do
        med[$tool,$block]=$(med_of "${seconds[$tool,$block]}")
        mcpu[$tool,$block]=$(med_of "${cpu[$tool,$block]}")
        msend[$tool,$block]=$(med_of "${send_cpu[$tool,$block]}")
        mreceive[$tool,$block]=$(med_of "${receive_cpu[$tool,$block]}")
    done
done
store_kind=$(fs_type "$out_root")

# Prints a table with a row for each block size and a column for each tool:
# the title $1, then in each cell what the function $2 prints for tool and block.
tool_table() {
    local title=$1 cell=$2 block tool
    echo
    echo "$title"
    printf '| %-10s |' "block size"
    for tool in "${tools[@]}"; do printf ' %13s |' "$tool"; done
    echo
    printf '|%s|' "------------"
    for tool in "${tools[@]}"; do printf '%s|' "---------------"; done
    echo
    for block in "${blocks[@]}"; do
        printf '| %-10s |' "$block"
        for tool in "${tools[@]}"; do printf ' %13s |' "$("$cell" "$tool" "$block")"; done
        echo
    done
}
rate_cell() { rate "${med[$1,$2]}"; }
cpu_cell() { echo "${mcpu[$1,$2]}"; }
ends_cell() { echo "${msend[$1,$2]} / ${mreceive[$1,$2]}"; }
tool_table "Median MB/s over $runs runs ($size_mib MiB file, loopback, stored on $store_kind, $(date -u +%Y-%m-%d), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)):" rate_cell
tool_table "Median CPU seconds, both ends, user + system:" cpu_cell
tool_table "Median CPU seconds of each end alone, sender / receiver (what each side's data path costs it):" ends_cell

# quillpost-cli held against the bare programs, and the goal checked on it.
bare_report() {
    # The receiver of quillpost stores durably (fdatasync, folder sync); the bare
    # programs do not, so nosync (--no-sync) is the like-for-like comparison, and
    # the goal is checked on it when it ran (on quillpost otherwise).
    subjects=()
    for tool in quillpost nosync; do has "$tool" && subjects+=("$tool"); done
    goal_subject=quillpost
    has nosync && goal_subject=nosync
    echo
    echo "quillpost-cli against the best bare program at each block size (wall time and CPU as ratios, 1.00 = the same, above = it costs more;"
    echo "'rounds' is the median of the per-round ratios against that same program; the goal is checked on $goal_subject):"
    printf '| %-10s | %-9s | %-13s | %9s | %11s | %-13s | %9s | %11s | %11s | %10s |\n' "block size" "program" "fastest bare" "wall q/it" "wall rounds" "leanest bare" "CPU q/it" "CPU rounds" "wall q/socat" "CPU q/socat"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------" "-----------" "---------------" "-----------" "-------------" "---------------" "-----------" "-------------" "--------------" "------------"
    missed=()
    for block in "${blocks[@]}"; do
        fast=$(least_of med "$block" "${present_bare[@]}")
        lean=$(least_of mcpu "$block" "${present_bare[@]}")
        for q in "${subjects[@]}"; do
            wall_q=$(ratio "${med[$q,$block]}" "${med[$fast,$block]}")
            cpu_q=$(ratio "${mcpu[$q,$block]}" "${mcpu[$lean,$block]}")
            vs_socat=(- -)
            has socat && vs_socat=("$(ratio "${med[$q,$block]}" "${med[socat,$block]}")" "$(ratio "${mcpu[$q,$block]}" "${mcpu[socat,$block]}")")
            printf '| %-10s | %-9s | %-13s | %9s | %11s | %-13s | %9s | %11s | %11s | %10s |\n' "$block" "$q" "$fast" "$wall_q" \
                "$(round_ratio "$q" "$fast" seconds "$block")" "$lean" "$cpu_q" "$(round_ratio "$q" "$lean" cpu "$block")" \
                "${vs_socat[0]}" "${vs_socat[1]}"
            [[ $q == "$goal_subject" ]] || continue
            awk -v v="$wall_q" 'BEGIN { exit !(v > 1.05) }' && missed+=(" wall time at $block: $wall_q of $fast's")
            awk -v v="$cpu_q" 'BEGIN { exit !(v > 1.05) }' && missed+=(" CPU at $block: $cpu_q of $lean's")
        done
    done
    if has nosync; then
        echo
        echo "What the durable store costs: quillpost (fdatasync, folder sync, writeback) over nosync (--no-sync), as ratios:"
        printf '| %-10s | %9s | %11s | %9s | %11s |\n' "block size" "wall" "wall rounds" "CPU" "CPU rounds"
        printf '|%s|%s|%s|%s|%s|\n' "------------" "-----------" "-------------" "-----------" "-------------"
        for block in "${blocks[@]}"; do
            printf '| %-10s | %9s | %11s | %9s | %11s |\n' "$block" "$(ratio "${med[quillpost,$block]}" "${med[nosync,$block]}")" \
                "$(round_ratio quillpost nosync seconds "$block")" "$(ratio "${mcpu[quillpost,$block]}" "${mcpu[nosync,$block]}")" \
                "$(round_ratio quillpost nosync cpu "$block")"
        done
    fi
    if ((${#present_mt[@]})); then
        echo
        echo "The same against the best bare program with its transfer on a worker thread (the floor for a threaded design):"
        printf '| %-10s | %-9s | %-16s | %9s | %11s | %-16s | %9s | %11s |\n' "block size" "program" "fastest threaded" "wall q/it" "wall rounds" "leanest threaded" "CPU q/it" "CPU rounds"
        printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------" "-----------" "------------------" "-----------" "-------------" "------------------" "-----------" "-------------"
        for block in "${blocks[@]}"; do
            fast=$(least_of med "$block" "${present_mt[@]}")
            lean=$(least_of mcpu "$block" "${present_mt[@]}")
            for q in "${subjects[@]}"; do
                printf '| %-10s | %-9s | %-16s | %9s | %11s | %-16s | %9s | %11s |\n' "$block" "$q" "$fast" \
                    "$(ratio "${med[$q,$block]}" "${med[$fast,$block]}")" "$(round_ratio "$q" "$fast" seconds "$block")" \
                    "$lean" "$(ratio "${mcpu[$q,$block]}" "${mcpu[$lean,$block]}")" "$(round_ratio "$q" "$lean" cpu "$block")"
            done
        done
    fi
    echo
    if ((${#missed[@]})); then
        (IFS=';'; printf 'Short of the goal (%s: wall time and CPU within 1.05 of the best bare program):%s\n' "$goal_subject" "${missed[*]}")
    else
        echo "$goal_subject: wall time and CPU within 1.05 of the best bare program at every block size"
    fi
}


# "median lowest highest" of the per-round ratios (arguments as round_ratios').
ratio_spread() {
    local all
    all=$(round_ratios "$@" | sort -g)
    printf '%s %s %s\n' "$(median <<<"$all" | awk '{ printf "%.2f", $1 }')" \
        "$(head -1 <<<"$all" | awk '{ printf "%.2f", $1 }')" "$(tail -1 <<<"$all" | awk '{ printf "%.2f", $1 }')"
}
# Slower beyond the noise: the median of the rounds above 1.05 and every single
# round above 1.00. $1 median, $2 lowest round.
beyond_noise() { awk -v m="$1" -v lo="$2" 'BEGIN { exit !(m > 1.05 && lo > 1.00) }'; }

# The current build against the baseline build, per block size.
baseline_report() {
    local pairs=() q block m lo hi cm clo chi slower=() costs=() like=quillpost
    has nosync && like=nosync
    for q in nosync quillpost; do has "$q" && pairs+=("$q"); done
    echo
    echo "Current build over the baseline ($(build_commit "$baseline_build")), stored on $store_kind, as ratios of wall time and CPU"
    echo "(1.00 = the same, above = current takes longer; median of the $runs rounds' ratios, lowest..highest single round):"
    printf '| %-10s | %-24s | %9s | %13s | %9s | %13s | %12s | %13s |\n' "block size" "current / baseline" "wall" "wall rounds" "CPU" "CPU rounds" "current MB/s" "baseline MB/s"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' "------------" "--------------------------" "-----------" "---------------" "-----------" "---------------" "--------------" "---------------"
    for block in "${blocks[@]}"; do
        for q in "${pairs[@]}"; do
            read -r m lo hi < <(ratio_spread "$q" baseline seconds "$block")
            read -r cm clo chi < <(ratio_spread "$q" baseline cpu "$block")
            local label="$q / baseline"
            [[ $q == "$like" ]] && label+=" (like)"
            printf '| %-10s | %-24s | %9s | %13s | %9s | %13s | %12s | %13s |\n' "$block" "$label" "$m" "$lo..$hi" "$cm" "$clo..$chi" \
                "$(rate "${med[$q,$block]}")" "$(rate "${med[baseline,$block]}")"
            local found=()
            beyond_noise "$m" "$lo" && found+=(" wall time at $block: $m ($lo..$hi)")
            beyond_noise "$cm" "$clo" && found+=(" CPU at $block: $cm ($clo..$chi)")
            if [[ $q == "$like" ]]; then slower+=("${found[@]}"); else costs+=("${found[@]}"); fi
        done
    done
    echo
    if ((${#slower[@]})); then
        (IFS=';'; printf 'SLOWER than the baseline beyond the noise (%s, like for like):%s\n' "$like" "${slower[*]}")
    else
        echo "$like: nothing slower than the baseline beyond the noise (median of rounds above 1.05 with every round above 1.00) at any block size"
    fi
    if [[ $like != quillpost ]] && has quillpost; then
        if ((${#costs[@]})); then
            (IFS=';'; printf 'quillpost (durable, which the baseline was not) over the baseline, slower beyond the noise:%s\n' "${costs[*]}")
        else
            echo "quillpost (durable): nothing slower than the baseline beyond the noise either"
        fi
    fi
}

if has quillpost && ((${#present_bare[@]})); then
    bare_report
fi
if has baseline; then
    baseline_report
fi
