#!/usr/bin/env bash
# sf11synth.exe writes the bytes that the Linux sf11synth writes, and sf11info.exe says of recordings and SEG-Y
# files what the Linux sf11info says (its console lines end with CR LF, nothing else differs).
#
# Usage: tests/windows/tools.sh RUNNERS BUILD_LINUX   (RUNNERS: the commands that start the .exe files)
set -uo pipefail
runners=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
compared=0

# Not --survey: its samples come from the C library's sin and exp, whose last bits differ between glibc and
# the Windows runtime.
cases=("--frames 30 --seed 3" "--frames 40 --delay-drift 0.004 --seed 4" "--frames 12 --dim1 5120 --dim2 2"
       "--kind ima --frames 10" "--kind bat --frames 10" "--frames 0"
       "--frames 25 --damage size-huge" "--frames 25 --damage garbage-tail" "--frames 25 --damage trailing:31")
mkdir -p "$tmp/linux" "$tmp/windows" "$tmp/segy"
for i in "${!cases[@]}"; do
    # shellcheck disable=SC2086 # the options are words
    "$linux/tools/sf11synth/sf11synth" ${cases[$i]} "$tmp/linux/r$i.sbp" >/dev/null
    # shellcheck disable=SC2086
    (cd "$tmp/windows" && "$runners/sf11synth" ${cases[$i]} "r$i.sbp" >/dev/null)
    compared=$((compared + 1))
    cmp -s "$tmp/linux/r$i.sbp" "$tmp/windows/r$i.sbp" || { echo "sf11synth ${cases[$i]}: the files differ"; failed=1; }
done

"$linux/convert/sf11segy" -di "$tmp/linux" -do "$tmp/segy" </dev/null >/dev/null 2>&1
cp "$tmp/segy/r0_F3.sgy" "$tmp/segy/r1_F3.sgy" "$tmp/linux/"
"$linux/convert/sf11segy" -di "$tmp/linux" -do "$tmp/segy" -ibm -big -pad </dev/null >/dev/null 2>&1
cp "$tmp/segy/r1_F3.sgy" "$tmp/linux/r1_ibm_big.sgy"
for format in "" --json --csv --geojson; do
    for file in r0.sbp r1.sbp r2.sbp r3.sbp r6.sbp r7.sbp r8.sbp r0_F3.sgy r1_ibm_big.sgy "r0.sbp r1_F3.sgy"; do
        # shellcheck disable=SC2086 # several files in one case
        (cd "$tmp/linux" && "$linux/tools/sf11info/sf11info" $format $file) >"$tmp/want" 2>&1
        want_status=$?
        # shellcheck disable=SC2086
        (cd "$tmp/linux" && "$runners/sf11info" $format $file) >"$tmp/got" 2>&1
        got_status=$?
        compared=$((compared + 1))
        if [ "$got_status" != "$want_status" ]; then
            echo "sf11info $format $file: exit status $got_status, not $want_status"
            failed=1
        elif ! sed 's/$/\r/' "$tmp/want" | cmp -s - "$tmp/got"; then
            echo "sf11info $format $file: the output differs"
            sed 's/$/\r/' "$tmp/want" | diff - "$tmp/got" | head -5
            failed=1
        fi
    done
done
echo "$compared runs of sf11synth.exe and sf11info.exe compared: $([ $failed = 0 ] && echo identical || echo DIFFERENT)"
exit $failed
