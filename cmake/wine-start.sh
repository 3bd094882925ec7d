#!/bin/sh
# Starts a Windows program under Wine, for CTest. Under a heavy load Wine may fail to start a program at all:
# a failure and not a byte on either stream, which no test program gives (GoogleTest prints its first line
# before any test runs). Such a start is tried once more, and told on standard error.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "wine-start: a start that gave nothing (status $status), tried again: $*" >&2
    wine "$@" >"$out" 2>"$err"
    status=$?
fi
cat "$out"
cat "$err" >&2
exit "$status"
