#!/usr/bin/env bash
# Measures sf11segy against the I/O floor of this machine: the time to read the recordings once (twice with
# -pad) and to write as many bytes as the SEG-Y output holds. Figures are printed, never asserted.
#
#   bash bench/run.sh [BUILD_DIR]        (default: build)
#
# Environment: SF11_BENCH_RUNS (timed runs per command, default 9), SF11_BENCH_TMP (folder on the disk for the
# recordings, default /var/tmp), SF11_BENCH_KERNELS=0 skips the kernel micro-benchmarks.
set -euo pipefail

build=${1:-build}
runs=${SF11_BENCH_RUNS:-9}
segy=$build/convert/sf11segy
synth=$build/tools/sf11synth/sf11synth
runstat=$build/bench/sf11runstat
kernels=$build/bench/bench_kernels

for tool in "$segy" "$synth"; do
    [ -x "$tool" ] || { echo "run.sh: $tool is missing: build the project first" >&2; exit 1; }
done
[ "$runs" -ge 5 ] || { echo "run.sh: SF11_BENCH_RUNS must be at least 5" >&2; exit 1; }

# Recordings on the disk; outputs on tmpfs where there is one (the disk's own write timing is noisy).
work=$(mktemp -d "${SF11_BENCH_TMP:-/var/tmp}/sf11bench.XXXXXX")
out=""
cleanup() { rm -rf "$work" ${out:+"$out"}; }
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    out=$(mktemp -d /dev/shm/sf11bench.XXXXXX)
else
    out=$work/out
    mkdir "$out"
fi
disk_out=$work/out-disk
mkdir "$disk_out"

# One frame: 104-byte header, 8 gains, 9 acquisition words, 5 x 2048 samples.
frame_bytes=$((104 + 4 * 8 + 36 + 4 * 5 * 2048))
trace_bytes=$((240 + 4 * 2048))
need_mb=$(((20000 + 2000 + 40 * 500) * frame_bytes / 1000000 + 100))
free_mb=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
[ "$free_mb" -ge "$need_mb" ] || { echo "run.sh: $work needs $need_mb MB, $free_mb MB free" >&2; exit 1; }

synthesize() { # FRAMES SEED OUTPUT
    "$synth" --frames "$1" --seed "$2" --gains 8 --dim1 2048 --dim2 5 "$3"
}

echo "Writing the recordings into $work ..."
mkdir "$work/large" "$work/medium" "$work/dir"
synthesize 20000 1 "$work/large/LARGE_001.sbp"
synthesize 2000 2 "$work/medium/MEDIUM_001.sbp"
for i in $(seq 1 40); do
    synthesize 500 $((100 + i)) "$(printf '%s/dir/PROFIL_%03d.sbp' "$work" "$i")"
done
actual=$(stat -c %s "$work/large/LARGE_001.sbp")
[ "$actual" -eq $((20000 * frame_bytes)) ] ||
    echo "run.sh: warning: the 20,000-frame recording holds $actual bytes, not $((20000 * frame_bytes))" >&2

# Share of a file's pages held in the page cache, when fincore is there.
cached() {
    command -v fincore >/dev/null || { echo "?"; return; }
    fincore -b -n -o RES,SIZE "$1" | awk '{ printf "%.0f%%", ($2 > 0 ? 100 * $1 / $2 : 100) }'
}

# Runs a command with its output discarded; sets `seconds` (wall clock), `rss_kib`, `user_s` and `sys_s`.
seconds=0
rss_kib=0
user_s=0
sys_s=0
measure() {
    local log=$work/runstat.log
    if [ -x "$runstat" ]; then
        "$runstat" "$@" </dev/null >/dev/null 2>"$log" || { cat "$log" >&2; exit 1; }
        read -r _ seconds rss_kib _ user_s sys_s < <(grep '^runstat ' "$log" | tail -n 1)
    else
        # Without the helper: bash's clock for the time, GNU time for the memory and the CPU times.
        local start=$EPOCHREALTIME
        /usr/bin/time -f '%M %U %S' -o "$log" "$@" </dev/null >/dev/null 2>/dev/null ||
            { echo "$* failed" >&2; exit 1; }
        seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
        read -r rss_kib user_s sys_s < <(tail -n 1 "$log")
    fi
}

add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }

# The I/O floor: cat of the input (LIST, each file as often as it is read) plus dd of BYTES into the output.
floor_run() { # BYTES FILE...
    local bytes=$1
    shift
    measure cat "$@"
    local read_s=$seconds read_user=$user_s read_sys=$sys_s
    rm -f "$out"/*
    measure dd if=/dev/zero of="$out/floor.bin" bs=1M count="$bytes" iflag=count_bytes status=none
    seconds=$(add "$read_s" "$seconds")
    user_s=$(add "$read_user" "$user_s")
    sys_s=$(add "$read_sys" "$sys_s")
    rss_kib=0
    rm -f "$out"/*
}

modes=("floor" "floor -pad" "default" "-ibm" "-big" "-ibm -big" "-pad" "-f 6" "-f 7")

mode_args() { # MODE: the converter's options of a mode
    case $1 in
    default) echo "" ;;
    *) echo "$1" ;;
    esac
}

convert_run() { # INPUT_DIR OUTPUT_DIR MODE
    local args
    read -r -a args <<<"$(mode_args "$3")"
    rm -f "$2"/*
    measure "$segy" -di "$1" -do "$2" "${args[@]}"
    rm -f "$2"/*
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times users syss rss
# Round 0 is the warm-up; the rounds then take every command once, in turn.
bench_set() { # INPUT_DIR
    local dir=$1 round mode
    local -a files=("$dir"/*.sbp) twice=()
    for f in "${files[@]}"; do twice+=("$f" "$f"); done
    times=()
    users=()
    syss=()
    rss=()
    for round in $(seq 0 "$runs"); do
        for mode in "${modes[@]}"; do
            case $mode in
            floor) floor_run "$out_bytes" "${files[@]}" ;;
            "floor -pad") floor_run "$out_bytes" "${twice[@]}" ;;
            *) convert_run "$dir" "$out" "$mode" ;;
            esac
            if [ "$round" -gt 0 ]; then
                times[$mode]+=" $seconds"
                users[$mode]+=" $user_s"
                syss[$mode]+=" $sys_s"
                [ "${rss[$mode]:-0}" -ge "$rss_kib" ] || rss[$mode]=$rss_kib
            fi
        done
    done
}

print_table() { # TITLE FRAMES INPUT_BYTES
    local title=$1 frames=$2 in_bytes=$3 mode floor_s floor_pad_s t ref
    floor_s=$(median <<<"${times[floor]}")
    floor_pad_s=$(median <<<"${times[floor -pad]}")
    echo
    echo "$title: $frames frames, input $((in_bytes / 1000000)) MB, output $((out_bytes / 1000000)) MB," \
        "median of $runs runs"
    printf '%-22s %9s %11s %11s %9s %10s %8s %8s\n' mode seconds frames/s "input MB/s" "x floor" "peak RSS" \
        "user s" "sys s"
    local user sys
    for mode in "${modes[@]}" "default, disk output"; do
        case $mode in
        "default, disk output") t=$disk_s user=$disk_user sys=$disk_sys ;;
        *)
            t=$(median <<<"${times[$mode]}")
            user=$(median <<<"${users[$mode]}")
            sys=$(median <<<"${syss[$mode]}")
            ;;
        esac
        case $mode in
        -pad | "floor -pad") ref=$floor_pad_s ;;
        *) ref=$floor_s ;;
        esac
        local mem="-"
        case $mode in
        floor*) ;;
        "default, disk output") mem=$(awk -v k="$disk_rss" 'BEGIN { printf "%.1f MiB", k / 1024 }') ;;
        *) mem=$(awk -v k="${rss[$mode]}" 'BEGIN { printf "%.1f MiB", k / 1024 }') ;;
        esac
        awk -v m="$mode" -v t="$t" -v f="$frames" -v b="$in_bytes" -v r="$ref" -v mem="$mem" -v u="$user" \
            -v s="$sys" 'BEGIN {
            printf "%-22s %9.3f %11.0f %11.0f %8.2fx %10s %8.3f %8.3f\n", m, t, f / t, b / 1e6 / t, t / r, mem, u, s }'
    done
    echo "(seconds: median wall clock; user s, sys s: median CPU times; the floor rows sum cat and dd; -pad is" \
        "compared with its own floor, two reads and the write; the disk row is one run, compared with the tmpfs floor)"
}

# The default mode once with the output on the disk, for reference (ratio to the tmpfs floor).
disk_run() { # INPUT_DIR
    convert_run "$1" "$disk_out" default
    disk_s=$seconds
    disk_rss=$rss_kib
    disk_user=$user_s
    disk_sys=$sys_s
}

echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)," \
    "$(free -h | awk '/^Mem:/ { print $2 }') RAM, Linux $(uname -r)"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
build_flags=$(sed -n "s/^CMAKE_CXX_FLAGS_${build_type^^}:STRING=//p" "$build/CMakeCache.txt" 2>/dev/null || true)
echo "Build: $build (${build_type:-unknown} ${build_flags})," \
    "commit $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "Load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg) (other work on the machine shows in the figures)"
echo "Input: $work ($(df -PT "$work" | awk 'NR == 2 { print $2 }')), output: $out" \
    "($(df -PT "$out" | awk 'NR == 2 { print $2 }'))"

large_bytes=$(stat -c %s "$work/large/LARGE_001.sbp")
out_bytes=$((3600 + 20000 * trace_bytes))
bench_set "$work/large"
echo "Page cache after the runs: $(cached "$work/large/LARGE_001.sbp") of the 20,000-frame recording"
disk_run "$work/large"
print_table "One recording" 20000 "$large_bytes"
declare -A large_rss
for mode in "${modes[@]}"; do large_rss[$mode]=${rss[$mode]:-0}; done

dir_bytes=$(cat "$work"/dir/*.sbp | wc -c)
out_bytes=$((40 * (3600 + 500 * trace_bytes)))
bench_set "$work/dir"
echo "Page cache after the runs: $(cached "$work/dir/PROFIL_001.sbp") of the first of the 40 recordings"
disk_run "$work/dir"
print_table "Directory of 40 recordings" 20000 "$dir_bytes"

# Nothing may grow with the file: peak memory of a 2,000-frame and the 20,000-frame recording.
echo
echo "Peak resident memory by recording size"
printf '%-12s %14s %14s\n' mode "2,000 frames" "20,000 frames"
for mode in "${modes[@]}"; do
    case $mode in floor*) continue ;; esac
    convert_run "$work/medium" "$out" "$mode"
    awk -v m="$mode" -v a="$rss_kib" -v b="${large_rss[$mode]}" 'BEGIN {
        printf "%-12s %10.1f MiB %10.1f MiB\n", m, a / 1024, b / 1024 }'
done

echo
echo "Load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"

if [ -x "$kernels" ] && [ "${SF11_BENCH_KERNELS:-1}" != 0 ]; then
    echo
    echo "Per-trace kernels"
    TMPDIR=$work "$kernels" --benchmark_min_time=0.2
fi
