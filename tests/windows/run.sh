#!/usr/bin/env bash
# The Windows build run under Wine: the GoogleTest suite (less the tests that are POSIX by nature), the segyio
# round trips on the .exe's outputs, the .exe's outputs against the Linux build's, and the console that Wine
# gives them in a pseudo-terminal.
#
# Usage: tests/windows/run.sh BUILD_WINDOWS BUILD_LINUX
# One Wine prefix inside BUILD_WINDOWS, one wineserver for the whole run, started here and ended here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
jobs=${JOBS:-$(nproc)}

export WINEPREFIX=$win/wine
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no window: the programs are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

SECONDS=0
elapsed() { echo "${SECONDS} s"; }

mkdir -p "$WINEPREFIX"
if wineserver -p; then
    trap 'wineserver -k' EXIT
else
    echo "a wineserver already runs for $WINEPREFIX: it is used and left running" >&2
fi
# The first start of a prefix sets it up (some seconds); the tests' own timeouts must not pay for it.
wineboot -i >/dev/null 2>&1
echo "== Wine prefix ready ($(elapsed))"

# Commands that start the Windows programs, for the scripts that run them.
runners=$win/wine-run
mkdir -p "$runners"
for program in convert/sf11segy tools/sf11synth/sf11synth tools/sf11info/sf11info tools/sf11look/sf11look \
               tests/segy/segy_roundtrip_writer tests/windows/hold; do
    printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$win/$program.exe" >"$runners/$(basename "$program")"
    chmod +x "$runners/$(basename "$program")"
done

status=0
step() {
    local title=$1
    shift
    echo "== $title"
    if "$@"; then echo "-- passed ($(elapsed))"; else echo "-- FAILED ($(elapsed))"; status=1; fi
}

# The programs run on a bare Windows: they import Windows' own DLLs only.
imports_are_windows_own() {
    local exe dlls bad=0
    for exe in "$win"/convert/sf11segy.exe "$win"/tools/*/sf11*.exe; do
        dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
        echo "$(basename "$exe"): $dlls"
        [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || { echo "  not Windows' own DLLs alone"; bad=1; }
    done
    return $bad
}
step "The programs import only Windows' own DLLs" imports_are_windows_own

# In a pseudo-terminal Wine gives a program a console: alone in it, or shared with the cmd.exe that started it.
# Escape sequences are turned on there, and the console's mode is given back at the end (the second program
# in cmd.exe's console finds it off again); off a terminal nothing is.
console_modes() {
    local probe=$win/tests/platform/console_probe.exe dir status=0 name want got
    dir=$(mktemp -d)
    script -qec "wine '$probe' '$dir/alone'" /dev/null >/dev/null
    printf '@"%s" "%s"\r\n@"%s" "%s"\r\n' "$(winepath -w "$probe")" "$(winepath -w "$dir/first")" \
        "$(winepath -w "$probe")" "$(winepath -w "$dir/second")" >"$dir/two.cmd"
    script -qec "wine cmd /c '$(winepath -w "$dir/two.cmd")'" /dev/null >/dev/null
    wine "$probe" "$dir/piped" </dev/null 2>&1 | cat >/dev/null
    for name in alone first second piped; do
        case $name in
            alone) want="before terminal=1 vt=0 own=1|after terminal=1 vt=1 own=1" ;;
            piped) want="before terminal=0 vt=0 own=0|after terminal=0 vt=0 own=0" ;;
            *) want="before terminal=1 vt=0 own=0|after terminal=1 vt=1 own=0" ;;
        esac
        got=$(tr -d '\r' <"$dir/$name" 2>/dev/null | paste -sd '|')
        echo "$name: $got"
        [ "$got" = "$want" ] || { echo "  not $want"; status=1; }
    done
    rm -rf "$dir"
    return $status
}
step "The console: escape sequences turned on and given back, whether it is the program's own" console_modes
step "The console: names outside ASCII and the system's French words in code pages 437, 850 and 65001" \
    /usr/bin/python3 "$here/console.py" "$win" "$linux/tools/sf11synth/sf11synth"

# The slow ones too: the exhaustive IBM kernel test checks the vector code that GCC for Windows compiles.
step "GoogleTest suite under Wine" ctest --test-dir "$win" --output-on-failure -j"$jobs"
step "SEG-Y writer read back by segyio" /usr/bin/python3 "$here/../segy/check_segyio.py" \
    "$runners/segy_roundtrip_writer"
step "sf11segy.exe outputs read back by segyio" /usr/bin/python3 "$here/roundtrip.py" \
    "$runners/sf11segy" "$linux/tools/sf11synth/sf11synth"
step "sf11segy.exe and sf11look.exe against the Linux programs" /usr/bin/python3 "$here/compare.py" \
    "$linux/convert/sf11segy" "$runners/sf11segy" "$linux/tools/sf11synth/sf11synth" "$win/convert" \
    "$runners/hold" "$linux/tools/sf11look/sf11look" "$runners/sf11look"
step "sf11synth.exe and sf11info.exe against the Linux programs" bash "$here/tools.sh" "$runners" "$linux"

# What Wine costs the converter on this machine, told and never asserted: the median of three conversions of
# eight recordings of 500 frames by the .exe under Wine, as a ratio to the same by the Linux build.
wine_ratio() {
    local work=$win/wine-ratio program jobs_n i started
    rm -rf "$work"
    mkdir -p "$work/in"
    for i in 1 2 3 4 5 6 7 8; do
        "$linux/tools/sf11synth/sf11synth" --frames 500 --seed "$i" --gains 8 --dim1 2048 --dim2 5 \
            "$work/in/RATIO_$i.sbp"
    done
    local -A median
    for program in "$linux/convert/sf11segy" "$runners/sf11segy"; do
        for jobs_n in 1 4; do
            local times=()
            for i in 1 2 3; do
                rm -rf "$work/out"
                mkdir "$work/out"
                started=$(date +%s%N)
                "$program" -di "$work/in" -do "$work/out" -j "$jobs_n" </dev/null >/dev/null 2>&1 ||
                    { echo "Wine/Linux time ratio not measured: $program -j $jobs_n failed"; return 0; }
                times+=($(( ($(date +%s%N) - started) / 1000000 )))
            done
            median[$program$jobs_n]=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
        done
    done
    local l1=${median[$linux/convert/sf11segy1]} l4=${median[$linux/convert/sf11segy4]}
    local w1=${median[$runners/sf11segy1]} w4=${median[$runners/sf11segy4]}
    awk -v l1="$l1" -v l4="$l4" -v w1="$w1" -v w4="$w4" 'BEGIN {
        printf "Wine/Linux time ratio, 8 recordings of 500 frames: %.1fx with -j 1 (%d ms against %d ms), %.1fx with -j 4 (%d ms against %d ms)\n", w1 / l1, w1, l1, w4 / l4, w4, l4 }'
    rm -rf "$work"
}
echo "== What Wine costs the converter here (told, not a test)"
wine_ratio

echo "== Windows tests: $([ $status = 0 ] && echo passed || echo FAILED) in $(elapsed)"
exit $status
