#!/usr/bin/env bash
# Measures sf11segy against the I/O floors of this machine: the time to read the recordings once (twice with
# -pad) and to write as many bytes as the SEG-Y output holds, by cat + dd and through a memory mapping, with the
# page cache warm and with the input evicted; a folder of recordings with one worker and with several, read
# from the disk, from a share behind a slow link (FUSE, when it is there) and as many small recordings.
# Figures are printed, never asserted.
#
#   bash bench/run.sh [BUILD_DIR]        (default: build; Linux)
#
# Environment: SF11_BENCH_RUNS (timed runs per command, default 9), SF11_BENCH_TMP (folder on the disk for the
# recordings, default /var/tmp), SF11_BENCH_KERNELS=0 skips the kernel micro-benchmarks, SF11_BENCH_SHARE picks
# the link of the share row (1: 1 GbE, the default; 10: 10 GbE; 0: no share row), SF11_BENCH_SHARE_RUNS (timed
# runs per command of the share row, default 5).
set -euo pipefail

build=${1:-build}
runs=${SF11_BENCH_RUNS:-9}
share_link=${SF11_BENCH_SHARE:-1}
share_runs=${SF11_BENCH_SHARE_RUNS:-5}
segy=$build/convert/sf11segy
synth=$build/tools/sf11synth/sf11synth
runstat=$build/bench/sf11runstat
mmapfloor=$build/bench/sf11mmapfloor
kernels=$build/bench/bench_kernels
slowlink=$build/bench/sf11slowlink

for tool in "$segy" "$synth" "$runstat" "$mmapfloor"; do
    [ -x "$tool" ] || { echo "run.sh: $tool is missing: build the project first" >&2; exit 1; }
done
[ "$runs" -ge 5 ] || { echo "run.sh: SF11_BENCH_RUNS must be at least 5" >&2; exit 1; }
[ "$share_runs" -ge 3 ] || { echo "run.sh: SF11_BENCH_SHARE_RUNS must be at least 3" >&2; exit 1; }
case $share_link in 0 | 1 | 10) ;; *) echo "run.sh: SF11_BENCH_SHARE must be 0, 1 or 10" >&2; exit 1 ;; esac

# Recordings on the disk; outputs on tmpfs where there is one (the disk's own write timing is noisy).
work=$(mktemp -d "${SF11_BENCH_TMP:-/var/tmp}/sf11bench.XXXXXX")
out=""
share=""
# The share's mount ends its server. It is unmounted before anything is removed: removing through it would
# reach the folder it serves.
unmount_share() {
    [ -n "$share" ] || return 0
    fusermount3 -u "$share" 2>/dev/null || umount "$share" 2>/dev/null || umount -l "$share" || return 1
    share=""
}
cleanup() {
    unmount_share || { echo "run.sh: cannot unmount $share; $work is left" >&2; return; }
    rm -rf "$work" ${out:+"$out"}
}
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

synthesize() { # FRAMES SEED OUTPUT
    "$synth" --frames "$1" --seed "$2" --gains 8 --dim1 2048 --dim2 5 "$3"
}

# The sizes of one frame and of one trace record, taken from a 10-frame recording and its conversion.
mkdir "$work/probe" "$work/probe-out"
synthesize 10 7 "$work/probe/PROBE_001.sbp"
"$segy" -di "$work/probe" -do "$work/probe-out" </dev/null >/dev/null
frame_bytes=$(($(stat -c %s "$work/probe/PROBE_001.sbp") / 10))
probe_segy=("$work"/probe-out/*.sgy)
trace_bytes=$((($(stat -c %s "${probe_segy[0]}") - 3600) / 10))
rm -rf "$work/probe" "$work/probe-out"

# The folders of small recordings are written one after the other, each removed after its rows.
need_mb=$(((20000 + 2000 + 40 * 500 + 10000 * 3) * frame_bytes / 1000000 + 100))
free_mb=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
[ "$free_mb" -ge "$need_mb" ] || { echo "run.sh: $work needs $need_mb MB, $free_mb MB free" >&2; exit 1; }

echo "Writing the recordings into $work ..."
mkdir "$work/large" "$work/medium" "$work/dir"
synthesize 20000 1 "$work/large/LARGE_001.sbp"
synthesize 2000 2 "$work/medium/MEDIUM_001.sbp"
for i in $(seq 1 40); do
    synthesize 500 $((100 + i)) "$(printf '%s/dir/PROFIL_%03d.sbp' "$work" "$i")"
done

# COUNT copies of one recording of FRAMES frames in a new folder DIR, named PREFIX00001.sbp on: files of their
# own (not links to one), each with pages of its own, written by one tee per 500 files.
copies() { # COUNT FRAMES SEED DIR PREFIX
    local i name
    local -a names=()
    mkdir "$4"
    synthesize "$2" "$3" "$4/base"
    for ((i = 1; i <= $1; i++)); do
        printf -v name '%s/%s%05d.sbp' "$4" "$5" "$i"
        names+=("$name")
    done
    for ((i = 0; i < $1; i += 500)); do tee "${names[@]:i:500}" <"$4/base" >/dev/null; done
    rm "$4/base"
}

bytes_of() { stat -c %s "$@" | awk '{ n += $1 } END { print n }'; }

# Every input as a reader leaves it in the page cache: dropped and read back from the disk. The pages its
# writer left are held in small pieces, which the mmap floor pays for in many times as many page faults and
# every read in more lookups; the cold rows leave them as this does. 1,000 files at a time, for the folders of
# small recordings.
settle() { # FILE...
    local -a drop=()
    local f
    while [ $# -gt 0 ]; do
        drop=()
        for f in "${@:1:1000}"; do drop+=(--evict "$f"); done
        "$runstat" "${drop[@]}" cat "${@:1:1000}" >/dev/null 2>/dev/null
        shift $(($# < 1000 ? $# : 1000))
    done
}
settle "$work"/large/*.sbp "$work"/medium/*.sbp "$work"/dir/*.sbp

# Share of a file's pages held in the page cache, when fincore is there.
cached() {
    command -v fincore >/dev/null || { echo "?"; return; }
    fincore -b -n -o RES,SIZE "$1" | awk '{ printf "%.0f%%", ($2 > 0 ? 100 * $1 / $2 : 100) }'
}

# Runs a command with its output discarded; sets `seconds` (wall clock), `rss_kib`, `user_s` and `sys_s`.
# The files of `evict` are dropped from the page cache first (outside the timing); `run_env` holds
# NAME=VALUE settings for the command's environment.
seconds=0
rss_kib=0
user_s=0
sys_s=0
evict=()
run_env=()
measure() {
    local log=$work/runstat.log
    local -a drop=()
    local f
    for f in "${evict[@]}"; do drop+=(--evict "$f"); done
    env "${run_env[@]}" "$runstat" "${drop[@]}" "$@" </dev/null >/dev/null 2>"$log" || { cat "$log" >&2; exit 1; }
    read -r _ seconds rss_kib _ user_s sys_s < <(grep '^runstat ' "$log" | tail -n 1)
}

add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }

# The cat + dd floor: cat of the input (each file as often as it is read) plus dd of BYTES into the output.
floor_run() { # BYTES FILE...
    local bytes=$1
    shift
    measure cat "$@"
    local read_s=$seconds read_user=$user_s read_sys=$sys_s
    evict=()
    rm -f "$out"/*
    measure dd if=/dev/zero of="$out/floor.bin" bs=1M count="$bytes" iflag=count_bytes status=none
    seconds=$(add "$read_s" "$seconds")
    user_s=$(add "$read_user" "$user_s")
    sys_s=$(add "$read_sys" "$sys_s")
    rss_kib=0
    rm -f "$out"/*
}

# The mapped-input floor: every page of the input seen through a mapping, BYTES written.
mmap_run() { # BYTES FILE...
    local bytes=$1
    shift
    rm -f "$out"/*
    measure "$mmapfloor" "$out/floor.bin" "$bytes" "$@"
    rm -f "$out"/*
}

mode_args() { # MODE: the converter's options of a mode
    local mode=${1%, cold}
    case $mode in
    default* | "-j 1") echo "" ;;
    *) echo "$mode" ;;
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

# glibc's memcpy takes `rep movsb` from 2 KiB or so; this setting keeps it on vector loops up to 100 MB, which
# shows whether large copies remain on the hot path.
no_movsb=GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=100000000

warm_modes=("floor" "floor -pad" "mmap floor" "default" "default, no rep movsb" "-ibm" "-big" "-ibm -big" "-pad"
    "-f 6" "-f 7")
cold_modes=("floor, cold" "mmap floor, cold" "default, cold")
conv_modes=("default" "-ibm" "-big" "-ibm -big" "-pad" "-f 6" "-f 7")

# Workers for the directory: 1, 2, 4, 8, none above the CPU count, and the CPU count itself when below 8.
cpus=$(nproc)
jobs=(1)
for j in 2 4 8; do [ "$j" -le "$cpus" ] && jobs+=("$j"); done
[ "$cpus" -lt 8 ] && [ "$cpus" -gt 1 ] && [ "${jobs[-1]}" -ne "$cpus" ] && jobs+=("$cpus")
job_modes=()
cold_job_modes=("floor, cold")
for j in "${jobs[@]}"; do
    job_modes+=("-j $j")
    cold_job_modes+=("-j $j, cold")
done
# The most workers, and the two rows of the sets that compare one worker with them.
top=${jobs[-1]}
one_top=("-j 1")
[ "$top" -eq 1 ] || one_top+=("-j $top")

rounds=$runs

declare -A times users syss rss
# Round 0 is the warm-up; the rounds (`rounds` of them) then take every command once, in turn, each round
# starting one command further, so that drift of the machine and what a command leaves to the next (a
# folder of outputs removed just before it) hit all of them alike. Cold modes come last in a round, and the
# inputs are read back into the cache after them.
bench_set() { # INPUT_DIR MODE...
    local dir=$1 round mode k
    shift
    local -a warm=() cold=() modes=() files=("$dir"/*.sbp) twice=()
    for mode in "$@"; do
        case $mode in
        *", cold") cold+=("$mode") ;;
        *) warm+=("$mode") ;;
        esac
    done
    for f in "${files[@]}"; do twice+=("$f" "$f"); done
    times=()
    users=()
    syss=()
    rss=()
    for round in $(seq 0 "$rounds"); do
        modes=()
        for k in "${!warm[@]}"; do modes+=("${warm[(k + round) % ${#warm[@]}]}"); done
        modes+=("${cold[@]}")
        for mode in "${modes[@]}"; do
            evict=()
            run_env=()
            case $mode in
            *", cold") evict=("${files[@]}") ;;
            *"no rep movsb") run_env=("$no_movsb") ;;
            esac
            case $mode in
            floor | "floor, cold") floor_run "$out_bytes" "${files[@]}" ;;
            "floor -pad") floor_run "$out_bytes" "${twice[@]}" ;;
            "mmap floor"*) mmap_run "$out_bytes" "${files[@]}" ;;
            cat) measure cat "${files[@]}" ;;
            *) convert_run "$dir" "$out" "$mode" ;;
            esac
            if [ "$round" -gt 0 ]; then
                times[$mode]+=" $seconds"
                users[$mode]+=" $user_s"
                syss[$mode]+=" $sys_s"
                [ "${rss[$mode]:-0}" -ge "$rss_kib" ] || rss[$mode]=$rss_kib
            fi
        done
        evict=()
        run_env=()
        case " ${modes[*]} " in *", cold "*) cat "${files[@]}" >/dev/null ;; esac
    done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

declare -A med
peak_kib=0
print_table() { # TITLE FRAMES INPUT_BYTES MODE...
    local title=$1 frames=$2 in_bytes=$3 mode t ref mref user sys mem
    shift 3
    med=()
    for mode in "${!times[@]}"; do med[$mode]=$(median <<<"${times[$mode]}"); done
    echo
    echo "$title: $frames frames, input $((in_bytes / 1000000)) MB, output $((out_bytes / 1000000)) MB," \
        "median of $runs runs"
    printf '%-22s %8s %9s %10s %8s %8s %10s %7s %7s\n' mode seconds frames/s "input MB/s" "x floor" "x mmap" \
        "peak RSS" "user s" "sys s"
    for mode in "$@" "default, disk output"; do
        case $mode in
        "default, disk output") t=$disk_s user=$disk_user sys=$disk_sys ;;
        *)
            t=${med[$mode]}
            user=$(median <<<"${users[$mode]}")
            sys=$(median <<<"${syss[$mode]}")
            ;;
        esac
        case $mode in
        -pad | "floor -pad") ref=${med[floor -pad]} mref="" ;;
        *", cold") ref=${med[floor, cold]} mref=${med[mmap floor, cold]} ;;
        *) ref=${med[floor]} mref=${med[mmap floor]} ;;
        esac
        mem="-"
        case $mode in
        floor*) ;;
        "default, disk output") mem=$(mib "$disk_rss") ;;
        *) mem=$(mib "${rss[$mode]}") ;;
        esac
        case $mode in
        floor* | mmap*) ;;
        "default, disk output") [ "$peak_kib" -ge "$disk_rss" ] || peak_kib=$disk_rss ;;
        *) [ "$peak_kib" -ge "${rss[$mode]}" ] || peak_kib=${rss[$mode]} ;;
        esac
        awk -v m="$mode" -v t="$t" -v f="$frames" -v b="$in_bytes" -v r="$ref" -v mr="$mref" -v mem="$mem" \
            -v u="$user" -v s="$sys" 'BEGIN {
            x = (mr == "") ? "-" : sprintf("%.2fx", t / mr)
            printf "%-22s %8.3f %9.0f %10.0f %7.2fx %8s %10s %7.3f %7.3f\n", m, t, f / t, b / 1e6 / t, t / r, x,
                mem, u, s }'
    done
    echo "(seconds: median wall clock; user s, sys s: median CPU times; x floor: to cat + dd, -pad to its own" \
        "floor of two reads and the write, the cold rows to the cold floor; x mmap: to the mmap floor, warm or" \
        "cold; the disk row is one run with its output on the disk, compared with the tmpfs floors)"
}

# The set just measured against its floor REF and against ONE worker: median seconds, input MB/s, x floor
# and x -j 1 (the median of a mode over that of REF and ONE), peak memory and median CPU times. Keeps the
# medians in `med`.
jobs_table() { # TITLE INPUT_BYTES REF ONE MODE...
    local title=$1 in_bytes=$2 ref=$3 one=$4 mode mem x_one floor_name=floor
    shift 4
    [ "$ref" != cat ] || floor_name="cat"
    med=()
    for mode in "${!times[@]}"; do med[$mode]=$(median <<<"${times[$mode]}"); done
    echo
    echo "$title, input $((in_bytes / 1000000)) MB, median of $rounds runs"
    printf '%-12s %8s %10s %8s %8s %10s %7s %7s\n' mode seconds "input MB/s" "x $floor_name" "x -j 1" \
        "peak RSS" "user s" "sys s"
    for mode in "$@"; do
        mem="-" x_one="-"
        case $mode in
        "$ref") ;;
        *)
            mem=$(mib "${rss[$mode]}")
            x_one=$(ratio "${med[$mode]}" "${med[$one]}")x
            [ "$peak_kib" -ge "${rss[$mode]}" ] || peak_kib=${rss[$mode]}
            ;;
        esac
        awk -v m="$mode" -v t="${med[$mode]}" -v b="$in_bytes" -v r="${med[$ref]}" -v xo="$x_one" -v mem="$mem" \
            -v u="$(median <<<"${users[$mode]}")" -v s="$(median <<<"${syss[$mode]}")" 'BEGIN {
            printf "%-12s %8.3f %10.0f %7.2fx %8s %10s %7.3f %7.3f\n", m, t, b / 1e6 / t, t / r, xo, mem, u, s }'
    done
}

declare -A kept
keep_medians() { # SET: `med` kept for the targets, as kept[SET/MODE]
    local mode
    for mode in "${!med[@]}"; do kept[$1/$mode]=${med[$mode]}; done
}

# The default mode once with the output on the disk, for reference (ratio to the tmpfs floor).
disk_run() { # INPUT_DIR
    evict=()
    run_env=()
    convert_run "$1" "$disk_out" default
    disk_s=$seconds
    disk_rss=$rss_kib
    disk_user=$user_s
    disk_sys=$sys_s
    # What the flushes of the outputs (each file before its rename, the folder after) cost: the same run
    # with fsync made a no-op by eatmydata (Debian package eatmydata), when it is installed.
    if command -v eatmydata >/dev/null; then
        local -a args
        read -r -a args <<<"$(mode_args default)"
        rm -f "$disk_out"/*
        measure eatmydata "$segy" -di "$1" -do "$disk_out" "${args[@]}"
        rm -f "$disk_out"/*
        echo "Disk output: $disk_s s with the flushes, $seconds s without them (eatmydata):" \
            "$(ratio "$disk_s" "$seconds")x"
    else
        echo "Disk output: $disk_s s with the flushes (install eatmydata to measure them without)"
    fi
}

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
build_flags=$(sed -n 's/^CXX_FLAGS = //p' "$build/convert/CMakeFiles/sf11segy.dir/flags.make" 2>/dev/null || true)
echo "CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $cpus CPUs" \
    "($(lscpu | sed -n 's/^Core(s) per socket: *//p' | head -n 1) cores per socket," \
    "$(lscpu | sed -n 's/^Thread(s) per core: *//p' | head -n 1) threads per core)," \
    "$(free -h | awk '/^Mem:/ { print $2 }') RAM, Linux $(uname -r)"
echo "C library: $(getconf GNU_LIBC_VERSION 2>/dev/null || ldd --version | head -n 1)"
echo "Build: $build (${build_type:-unknown}), $("${compiler:-c++}" --version 2>/dev/null | head -n 1)," \
    "flags: ${build_flags:-unknown}; commit" \
    "$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)$(
        [ -z "$(git -C "$(dirname "$0")" status --porcelain --untracked-files=no 2>/dev/null)" ] ||
            echo " with changes not committed")"
echo "Load average at the start: $(cut -d ' ' -f 1-3 /proc/loadavg) (other work on the machine shows in the figures)"
echo "Input: $work ($(df -PT "$work" | awk 'NR == 2 { print $2 }')), output: $out" \
    "($(df -PT "$out" | awk 'NR == 2 { print $2 }'))"

large=$work/large/LARGE_001.sbp
large_bytes=$(stat -c %s "$large")
out_bytes=$((3600 + 20000 * trace_bytes))
"$runstat" --evict "$large" true 2>/dev/null
echo "Page cache after eviction: $(cached "$large") of the 20,000-frame recording"
bench_set "$work/large" "${warm_modes[@]}" "${cold_modes[@]}"
echo "Page cache after the runs: $(cached "$large") of the 20,000-frame recording;" \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
disk_run "$work/large"
print_table "One recording" 20000 "$large_bytes" "${warm_modes[@]}" "${cold_modes[@]}"
declare -A large_rss large_med
for mode in "${conv_modes[@]}"; do large_rss[$mode]=${rss[$mode]:-0}; done
for mode in "${!med[@]}"; do large_med[$mode]=${med[$mode]}; done

dir_bytes=$(bytes_of "$work"/dir/*.sbp)
out_bytes=$((40 * (3600 + 500 * trace_bytes)))
bench_set "$work/dir" "${warm_modes[@]}" "${job_modes[@]:1}" "${cold_job_modes[@]}"
times[-j 1]=${times[default]}
users[-j 1]=${users[default]}
syss[-j 1]=${syss[default]}
rss[-j 1]=${rss[default]}
echo "Page cache after the runs: $(cached "$work/dir/PROFIL_001.sbp") of the first of the 40 recordings;" \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
disk_run "$work/dir"
print_table "Directory of 40 recordings" 20000 "$dir_bytes" "${warm_modes[@]}"

echo
echo "Directory of 40 recordings, files in parallel (default mode), median of $runs runs"
printf '%-8s %8s %9s %10s %7s %7s\n' workers seconds speed-up "peak RSS" "user s" "sys s"
for j in "${jobs[@]}"; do
    mode="-j $j"
    awk -v m="$mode" -v t="${med[$mode]}" -v one="${med[-j 1]}" -v mem="$(mib "${rss[$mode]}")" \
        -v u="$(median <<<"${users[$mode]}")" -v s="$(median <<<"${syss[$mode]}")" 'BEGIN {
        printf "%-8s %8.3f %8.2fx %10s %7.3f %7.3f\n", m, t, one / t, mem, u, s }'
    [ "$peak_kib" -ge "${rss[$mode]}" ] || peak_kib=${rss[$mode]}
done
echo "(speed-up: the median of -j 1 over the median of -j N; the machine has $cpus CPUs)"

# The same directory read from the disk: the 40 recordings dropped from the page cache before each run.
jobs_table "Directory of 40 recordings read from the disk (input evicted before each run, default mode)" \
    "$dir_bytes" "floor, cold" "-j 1, cold" "${cold_job_modes[@]}"
keep_medians dir

# The directory on a share behind a slow link: sf11slowlink serves it through FUSE, and its pages leave the
# page cache at each open, so that every run reads through the link. Compared with cat through the same link.
share_row() {
    local why="" speed="1 GbE" log=$work/slowlink.log
    local -a link=()
    [ "$share_link" != 10 ] || { speed="10 GbE" link=(--10gbe); }
    if [ "$share_link" = 0 ]; then
        why="SF11_BENCH_SHARE=0"
    elif [ ! -x "$slowlink" ]; then
        why="$slowlink is not built (libfuse3 was not found: Debian packages libfuse3-dev fuse3)"
    elif [ ! -c /dev/fuse ]; then
        why="there is no /dev/fuse"
    elif [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
        why="/dev/fuse is not open to this user"
    elif [ "$(id -u)" != 0 ] && ! command -v fusermount3 >/dev/null; then
        why="fusermount3 is missing (Debian package fuse3)"
    else
        mkdir "$work/share"
        if "$slowlink" "${link[@]}" "$work/dir" "$work/share" 2>"$log"; then
            share=$work/share
        else
            why="sf11slowlink cannot mount here: $(head -n 1 "$log")"
        fi
    fi
    if [ -n "$why" ]; then
        echo
        echo "Directory of 40 recordings on a share behind a slow link: skipped, $why"
        return
    fi
    cmp -s "$share/PROFIL_001.sbp" "$work/dir/PROFIL_001.sbp" ||
        { echo "run.sh: the share does not give the bytes of the folder it serves" >&2; exit 1; }
    rounds=$share_runs
    bench_set "$share" cat "${one_top[@]}"
    jobs_table "Directory of 40 recordings on a share behind a $speed link (0.5 ms a read), default mode" \
        "$dir_bytes" cat "-j 1" cat "${one_top[@]}"
    rounds=$runs
    unmount_share || { echo "run.sh: cannot unmount $share" >&2; exit 1; }
}
share_row

# Many small recordings: what each recording costs besides its bytes (listing, opening, two temporaries and
# their commit), with one worker and with several, against the cat + dd floor of the same bytes. Each folder
# is removed after its rows.
small_set() { # TITLE COUNT FRAMES FOLDER MODE...
    local title=$1 count=$2 frames=$3 dir=$4
    shift 4
    copies "$count" "$frames" 9 "$dir" S
    settle "$dir"/*.sbp
    small_bytes=$(bytes_of "$dir"/*.sbp)
    out_bytes=$((count * (3600 + frames * trace_bytes)))
    bench_set "$dir" floor "$@"
    jobs_table "$title (default mode)" "$small_bytes" floor "-j 1" floor "$@"
    rm -rf "$dir"
}
small_set "400 recordings of 50 frames" 400 50 "$work/s400" "${one_top[@]}"
keep_medians s400
small_set "10,000 recordings of 3 frames" 10000 3 "$work/s10k" "${job_modes[@]}"
keep_medians s10k
echo "(x floor: to the cat + dd floor of the same bytes, the cold rows to the cold floor, the share rows to cat" \
    "through the same link; x -j 1: the median of a mode over that of -j 1, below 1 when several workers are faster)"

# Nothing may grow with the file: peak memory of a 2,000-frame and the 20,000-frame recording.
echo
echo "Peak resident memory by recording size"
printf '%-12s %14s %14s\n' mode "2,000 frames" "20,000 frames"
evict=()
run_env=()
for mode in "${conv_modes[@]}"; do
    convert_run "$work/medium" "$out" "$mode"
    [ "$peak_kib" -ge "$rss_kib" ] || peak_kib=$rss_kib
    awk -v m="$mode" -v a="$rss_kib" -v b="${large_rss[$mode]}" 'BEGIN {
        printf "%-12s %10.1f MiB %10.1f MiB\n", m, a / 1024, b / 1024 }'
done

# The targets of the data path, from the 20,000-frame recording and the directory's workers, then those of
# the cruise folder: read from the disk, many small recordings.
target() { # WHAT FIGURE LIMIT SENSE(le|ge|lt) UNIT
    awk -v w="$1" -v f="$2" -v l="$3" -v s="$4" -v u="$5" 'BEGIN {
        ok = (s == "le") ? f <= l : (s == "ge") ? f >= l : f < l
        op = (s == "le") ? "<=" : (s == "ge") ? ">=" : "<"
        printf "%-44s %8.2f%-4s %2s %5.2f%-4s %s\n", w, f, u, op, l, u, ok ? "met" : "MISSED" }'
}
echo
echo "Targets (figures, not asserted)"
target "default / cat + dd floor" "$(ratio "${large_med[default]}" "${large_med[floor]}")" 1.0 le x
target "-pad / its cat + dd floor" "$(ratio "${large_med[-pad]}" "${large_med[floor -pad]}")" 1.0 le x
target "-ibm -big / cat + dd floor" "$(ratio "${large_med[-ibm -big]}" "${large_med[floor]}")" 1.2 le x
target "-f 6 / cat + dd floor" "$(ratio "${large_med[-f 6]}" "${large_med[floor]}")" 1.3 le x
target "-f 7 / cat + dd floor" "$(ratio "${large_med[-f 7]}" "${large_med[floor]}")" 1.3 le x
target "default / mmap floor" "$(ratio "${large_med[default]}" "${large_med[mmap floor]}")" 1.0 le x
target "-ibm -big / mmap floor" "$(ratio "${large_med[-ibm -big]}" "${large_med[mmap floor]}")" 1.1 le x
target "-f 6 / mmap floor" "$(ratio "${large_med[-f 6]}" "${large_med[mmap floor]}")" 1.3 le x
target "default, cold / cold floor" "$(ratio "${large_med[default, cold]}" "${large_med[floor, cold]}")" 1.1 le x
target "default, no rep movsb / default" \
    "$(ratio "${large_med[default, no rep movsb]}" "${large_med[default]}")" 1.15 le x
j=${jobs[-1]}
want=$(awk -v n="$j" 'BEGIN { printf "%.2f", (n >= 8 ? 2.75 : 1 + 0.25 * (n - 1)) }')
target "directory, -j 1 / -j $j" "$(ratio "${kept[dir/-j 1]}" "${kept[dir/-j $j]}")" "$want" ge x
for j in "${jobs[@]}"; do
    target "cold directory, -j $j / cold floor" \
        "$(ratio "${kept[dir/-j $j, cold]}" "${kept[dir/floor, cold]}")" 1.0 le x
done
for j in "${jobs[@]:1}"; do
    target "cold directory, -j $j / -j 1" "$(ratio "${kept[dir/-j $j, cold]}" "${kept[dir/-j 1, cold]}")" 1.0 le x
done
target "400 x 50 frames, -j 1 / cat + dd floor" "$(ratio "${kept[s400/-j 1]}" "${kept[s400/floor]}")" 0.9 le x
target "400 x 50 frames, -j $top / -j 1" "$(ratio "${kept[s400/-j $top]}" "${kept[s400/-j 1]}")" 0.5 le x
target "10,000 x 3 frames, -j $top / -j 1" "$(ratio "${kept[s10k/-j $top]}" "${kept[s10k/-j 1]}")" 1.0 le x
target "peak RSS, every mode (MiB)" "$(awk -v k="$peak_kib" 'BEGIN { printf "%.2f", k / 1024 }')" 24 lt ""

echo
echo "Load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"

if [ -x "$kernels" ] && [ "${SF11_BENCH_KERNELS:-1}" != 0 ]; then
    echo
    echo "Per-trace kernels"
    TMPDIR=$work "$kernels" --benchmark_min_time=0.2
fi
