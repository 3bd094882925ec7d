#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time and reports what it did:
#
#   FUZZ_SECONDS=300 fuzz/run.sh BUILD_DIR [TARGET...]
#
# BUILD_DIR is a build configured with -DCMAKE_CXX_COMPILER=clang++ -DSF11_FUZZ=ON; TARGETs are reader and
# convert (default: both). Each target runs FUZZ_SECONDS (default 300) on a work corpus, fuzz/work/<target>/
# (not committed), seeded from fuzz/corpus/<target>/. FUZZ_PARALLEL=1 runs the targets at the same time instead
# of one after the other; FUZZ_FLAGS adds libFuzzer options. Crashes, leaks and hangs land in
# fuzz/work/artifacts/<target>/. The exit status is non-zero when any target found something.
set -euo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader convert)
seconds=${FUZZ_SECONDS:-300}
here=$(cd "$(dirname "$0")" && pwd)
work=$here/work

run_target() {
    local target=$1 exe=$build/fuzz/fuzz_$1
    local artifacts=$work/artifacts/$target
    mkdir -p "$work/$target" "$artifacts"
    touch "$work/$target.start"
    # shellcheck disable=SC2086
    "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" ${FUZZ_FLAGS:-} "$work/$target" "$here/corpus/$target" \
        >"$work/$target.log" 2>&1
}

report() {
    local target=$1 status=$2 log=$work/$1.log
    echo "== fuzz_$target: exit status $status, log $log"
    grep -m1 -E 'stat::number_of_executed_units' "$log" | sed 's/^stat::number_of_executed_units: */   executions: /' || true
    grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 | sed 's/^/   last: /' || true
    grep -m1 -E 'stat::peak_rss_mb' "$log" | sed 's/^stat::peak_rss_mb: */   peak RSS MB: /' || true
    local found
    found=$(find "$work/artifacts/$target" -type f -newer "$work/$target.start" \( -name 'crash-*' \
        -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) 2>/dev/null | sort)
    if [ -n "$found" ]; then
        echo "   found:"
        sed 's/^/     /' <<<"$found"
        grep -m3 -E 'ERROR|invariant violated|runtime error' "$log" | sed 's/^/     /' || true
    fi
}

for target in "${targets[@]}"; do
    [ -x "$build/fuzz/fuzz_$target" ] || { echo "no fuzz target $build/fuzz/fuzz_$target" >&2; exit 2; }
done

declare -A statuses
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    declare -A pids
    for target in "${targets[@]}"; do
        run_target "$target" &
        pids[$target]=$!
    done
    for target in "${targets[@]}"; do
        status=0
        wait "${pids[$target]}" || status=$?
        statuses[$target]=$status
    done
else
    for target in "${targets[@]}"; do
        echo "fuzz_$target: $seconds s ..."
        status=0
        run_target "$target" || status=$?
        statuses[$target]=$status
    done
fi

failed=0
for target in "${targets[@]}"; do
    report "$target" "${statuses[$target]}"
    [ "${statuses[$target]}" = 0 ] || failed=1
done
exit $failed
