#!/usr/bin/env bash
# Converts a 20,000-frame synthetic recording in several modes and compares every output file with the hashes
# recorded from an earlier build: work done for speed must not change one output byte.
set -euo pipefail
synth=$1 segy=$2 golden=$3
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/sf11golden.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir in
"$synth" --frames 20000 --seed 1 in/rec.sbp

status=0
while IFS='|' read -r options expected; do
    case "$options" in \#*) continue ;; esac
    rm -rf out && mkdir out
    # shellcheck disable=SC2086 # the options are words
    "$segy" -di in -do out $options </dev/null >/dev/null 2>&1 || true
    got=$(cd out && sha256sum -- * | awk '{printf "%s%s:%s", sep, $2, $1; sep = " "}')
    if [ "$got" != "$expected" ]; then
        echo "outputs differ with options '$options':"
        echo "  expected $expected"
        echo "  got      $got"
        status=1
    else
        echo "identical with options '$options'"
    fi
done < "$golden"
exit $status
