#!/usr/bin/env bash
# Regenerates the seed inputs of the fuzz targets with sf11synth:
#
#   fuzz/make-corpus.sh PATH/TO/sf11synth
#
# Seeds are the files named seed-* under fuzz/corpus/reader/ and fuzz/corpus/convert/; inputs found by fuzzing
# (crash-*, timeout-*, ...) are left alone. The seed list of fuzz/corpus/README.md is rewritten to match, the
# section on found inputs kept. Frames are kept small (64 samples per beam) except for one of the sounder's
# normal size, so that the corpus stays small and the fuzzer fast.
set -euo pipefail

synth=${1:?usage: fuzz/make-corpus.sh PATH/TO/sf11synth}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$corpus/reader" "$corpus/convert"
rm -f "$corpus"/reader/seed-* "$corpus"/convert/seed-*
seeds=()

# seed TARGET NAME PREFIX WHAT SF11SYNTH_ARGUMENTS...: the recording sf11synth writes, behind the prefix bytes
# (given as printf escapes) that the target reads first.
seed() {
    local target=$1 name=$2 prefix=$3 what=$4
    shift 4
    "$synth" "$@" "$tmp/recording" >/dev/null
    { printf "$prefix"; cat "$tmp/recording"; } >"$corpus/$target/seed-$name"
    seeds+=("- \`$target/seed-$name\`: $what; \`sf11synth $*\`")
}

# The reader's first byte: 0 sub-bottom profiler, 1 imagery, 2 bathymetry, 3 a kind that does not exist; plus 4:
# the call without a frame buffer of the caller's; plus 8: the call that asks for no fault; for sub-bottom-profiler
# frames, plus 16 x R: the view walk's reach R (0 five beams, 1 headers, 2 beam 1, 3 700 samples of beam 2,
# 4 beam 5, 5 samples 5 to 37, 6 no sample, 7 from sample 100 on).
small=(--frames 4 --dim1 64 --gains 2)
seed reader sbp-empty '\x00' "sub-bottom profiler, no frame" --frames 0
seed reader sbp-small '\x00' "sub-bottom profiler, 4 small frames" "${small[@]}"
seed reader sbp-normal '\x00' "sub-bottom profiler, 1 frame of 5 x 2048 samples, 8 gains" --frames 1
seed reader sbp-small-own-buffer '\x04' "sub-bottom profiler, 4 small frames, read without a caller's buffer" \
    "${small[@]}"
seed reader sbp-cut-short-quiet '\x08' "sub-bottom profiler, damage cut-short, a walk that asks for no fault" \
    "${small[@]}" --damage cut-short
seed reader sbp-extra-bytes '\x00' "sub-bottom profiler, unread bytes at the end of every frame" \
    "${small[@]}" --extra-bytes 12
seed reader sbp-no-gains '\x00' "sub-bottom profiler, no gain value" --frames 2 --dim1 64 --gains 0
seed reader unknown-kind '\x03' "4 small sub-bottom-profiler frames read as kind 0" "${small[@]}"
seed reader unknown-kind-high '\x83' "4 small sub-bottom-profiler frames read as kind 36" "${small[@]}"
seed reader sbp-walk-headers '\x10' "sub-bottom profiler, 4 small frames, the view walk reads headers" "${small[@]}"
seed reader sbp-walk-beam1-cut '\x20' "sub-bottom profiler, damage cut-short, the view walk reads beam 1" \
    "${small[@]}" --damage cut-short
seed reader sbp-walk-beam2 '\x30' "sub-bottom profiler, 7 frames of 5 x 2048 samples, the view walk reads 700 of beam 2" \
    --frames 7 --gains 3
seed reader sbp-walk-beam5 '\x40' "sub-bottom profiler, 3 frames of 5 x 2048 samples, the view walk reads beam 5" \
    --frames 3
seed reader sbp-walk-range '\x50' "sub-bottom profiler, 4 small frames, the view walk reads samples 5 to 37" \
    "${small[@]}"
seed reader sbp-walk-no-sample '\x60' "sub-bottom profiler, 4 small frames, the view walk reads no sample" \
    "${small[@]}"
seed reader sbp-walk-long-frames '\x70' "sub-bottom profiler, 2 frames of 5 x 4096 samples, the view walk reads from sample 100 on" \
    --frames 2 --dim1 4096
seed reader ima '\x01' "imagery, 4 frames" --kind ima --frames 4 --pixels 4
seed reader ima-no-pixels '\x01' "imagery, no pixel, no gain" --kind ima --frames 2 --pixels 0 --gain-dims 0,3
seed reader bat '\x02' "bathymetry, 4 frames" --kind bat --frames 4 --soundings 4
seed reader bat-no-soundings '\x02' "bathymetry, no sounding" --kind bat --frames 2 --soundings 0
while read -r damage; do
    seed reader "sbp-${damage/:/-}" '\x00' "sub-bottom profiler, damage $damage" "${small[@]}" --damage "$damage"
done < <("$synth" --list-damage)
for kind in ima bat; do
    for damage in cut-short trailing:1 size-zero size-small size-huge garbage-tail; do
        seed reader "$kind-${damage/:/-}" "\\x0$([ $kind = ima ] && echo 1 || echo 2)" "$kind, damage $damage" \
            --kind $kind --frames 4 --pixels 4 --soundings 4 --damage "$damage"
    done
done

# The converter's four option bytes: beam - 1, points - 1 (16 bits, little-endian), flags (1 -pad, 2 -ibm,
# 4 -big, 8 output directory with a trailing "/").
options() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 - 1)) $((($2 - 1) & 255)) $((($2 - 1) >> 8)) "$3"; }
drift=(--delay 0.100 --delay-drift 0.004)
seed convert beam1-64 "$(options 1 64 0)" "beam 1, 64 points" "${small[@]}"
seed convert beam1-64-big-slash "$(options 1 64 12)" "beam 1, 64 points, -big, -do ending in /" "${small[@]}"
seed convert beam2-100-ibm "$(options 2 100 2)" "beam 2, 100 points, -ibm: samples missing" "${small[@]}"
seed convert beam1-64-pad "$(options 1 64 1)" "beam 1, 64 points, -pad, drifting delays" "${small[@]}" "${drift[@]}"
seed convert beam1-pad-ibm-big "$(options 1 64 7)" "beam 1, 64 points, -pad -ibm -big, two delays" \
    "${small[@]}" --delays 0.100,0.150
seed convert beam3-normal "$(options 3 2048 0)" "beam 3, 2048 points, 1 normal frame" --frames 1
seed convert beam6-normal-pad "$(options 6 2048 1)" "beam 6, 2048 points, -pad, 2 normal frames" \
    --frames 2 --delays 0.100,0.125
seed convert beam7-normal-ibm "$(options 7 1000 2)" "beam 7, 1000 points, -ibm, 1 normal frame" --frames 1
seed convert empty "$(options 3 2048 1)" "beam 3, -pad, no frame" --frames 0
while read -r damage; do
    seed convert "${damage/:/-}" "$(options 1 64 0)" "beam 1, 64 points, damage $damage" "${small[@]}" --damage "$damage"
    seed convert "${damage/:/-}-pad" "$(options 1 64 1)" "beam 1, 64 points, -pad, damage $damage" \
        "${small[@]}" "${drift[@]}" --damage "$damage"
done < <("$synth" --list-damage)

readme=$corpus/README.md
found=$(sed -n '/^## Found by fuzzing/,$p' "$readme" 2>/dev/null || true)
{
    echo "# Fuzz corpus"
    echo
    echo "Inputs of the fuzz targets, replayed by the test suite (fuzz_replay_reader, fuzz_replay_convert)."
    echo "fuzz_reader reads one byte of frame kind, then the recording; fuzz_convert four option bytes, then the"
    echo "recording. Seeds are written by \`fuzz/make-corpus.sh PATH/TO/sf11synth\`:"
    echo
    printf '%s\n' "${seeds[@]}"
    echo
    if [ -n "$found" ]; then
        echo "$found"
    else
        echo "## Found by fuzzing"
        echo
        echo "Nothing yet."
    fi
} >"$readme"
echo "${#seeds[@]} seeds written under $corpus"
