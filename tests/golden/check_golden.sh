#!/usr/bin/env bash
# Converts a 20,000-frame synthetic recording with one option set and compares every output file with the
# hashes recorded from an earlier build: work done for speed must not change one output byte.
#
# Usage: check_golden.sh record SF11SYNTH PLACE
#        check_golden.sh compare SF11SEGY GOLDEN PLACE [OPTION...]
#        check_golden.sh compare-blocks SF11SEGY GOLDEN PLACE [OPTION...]
#        check_golden.sh clean PLACE
# `record` writes the recording once into a fresh folder on a disk (the temporary folder, TMPDIR or /tmp, else
# /var/tmp, in memory only when neither can read from the page cache alone) and notes that folder in the file
# PLACE; `compare` converts it with the OPTIONS of one line of GOLDEN into an output folder of its own (in memory
# where /dev/shm is writable), so that option sets run side by side, the recording read piece by piece from the
# page cache; `compare-blocks` does the same with the recording read in whole blocks, as from a disk or a share
# (strace refuses the reads of only what the page cache holds); `clean` removes the folder and PLACE.
set -euo pipefail

# The folder noted in PLACE, when it is one that `record` made.
recorded() {
    local work
    work=$(cat "$1" 2>/dev/null) || return 1
    case "$work" in */sf11golden.*) [ -d "$work" ] && echo "$work" ;; *) return 1 ;; esac
}

fresh() {
    local base=/tmp
    [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
    mktemp -d "$base/sf11golden.XXXXXX"
}

# Whether files in FOLDER can be read where the page cache holds them without waiting for a disk, as the
# converter reads the pieces of a recording that the cache holds: not on tmpfs, where every read of the
# converter is one of whole blocks, and `compare` would check the road of `compare-blocks` twice. Without
# python3, not asked.
readsFromTheCache() {
    command -v python3 >/dev/null || return 0
    local probe told=0
    probe=$(mktemp "$1/sf11golden-probe.XXXXXX") || return 1
    head -c 4096 /dev/zero >"$probe"
    python3 - "$probe" <<'EOF' 2>/dev/null || told=1
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.preadv(fd, [bytearray(4096)], 0, os.RWF_NOWAIT)
EOF
    rm -f "$probe"
    return $told
}

# A fresh folder for the recording, in the first candidate folder that reads from the page cache alone.
recordingFolder() {
    local base
    for base in "${TMPDIR:-/tmp}" /var/tmp; do
        if [ -d "$base" ] && [ -w "$base" ] && readsFromTheCache "$base"; then
            mktemp -d "$base/sf11golden.XXXXXX"
            return
        fi
    done
    echo "no temporary folder reads from the page cache alone: compare reads the recording in whole blocks" >&2
    fresh
}

case "${1:-}" in
record)
    synth=$2 place=$3
    # A recording that an interrupted run left behind.
    if old=$(recorded "$place"); then rm -rf "$old"; fi
    work=$(recordingFolder)
    mkdir "$work/in"
    "$synth" --frames 20000 --seed 1 "$work/in/rec.sbp"
    echo "$work" >"$place"
    ;;
compare | compare-blocks)
    road=$1 segy=$(realpath "$2") golden=$3 place=$4
    shift 4
    options="$*"
    work=$(recorded "$place") || { echo "no recording noted in $place"; exit 1; }
    lines=$(grep -v '^#' "$golden" | awk -F'|' -v o="$options" '$1 == o')
    if [ "$(printf '%s\n' "$lines" | grep -c .)" != 1 ]; then
        echo "not one line of $golden for options '$options'"
        exit 1
    fi
    expected=${lines#*|}
    out=$(fresh)
    trap 'rm -rf "$out"' EXIT
    # The input folder as the hashes were made: "in", relative, which card 7 of the textual header names.
    cd "$work"
    reader=()
    if [ "$road" = compare-blocks ]; then
        # The leak checker of a sanitizer build refuses to run under a tracer.
        reader=(env ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -P in/rec.sbp -e trace=preadv2
            -e inject=preadv2:error=EOPNOTSUPP)
    fi
    # shellcheck disable=SC2086 # the options are words
    "${reader[@]}" "$segy" -di in -do "$out" $options </dev/null >/dev/null 2>&1 || true
    got=$(cd "$out" && sha256sum -- * | awk '{printf "%s%s:%s", sep, $2, $1; sep = " "}')
    if [ "$got" != "$expected" ]; then
        echo "outputs differ with options '$options':"
        echo "  expected $expected"
        echo "  got      $got"
        exit 1
    fi
    echo "identical with options '$options' ($road)"
    ;;
clean)
    place=$2
    if work=$(recorded "$place"); then rm -rf "$work"; fi
    rm -f "$place"
    ;;
*)
    echo "usage: check_golden.sh record SF11SYNTH PLACE | compare[-blocks] SF11SEGY GOLDEN PLACE [OPTION...] | clean PLACE" >&2
    exit 2
    ;;
esac
