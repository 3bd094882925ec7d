#!/bin/sh
# A manual page as text for the Windows zip: its examples in the forms of a Windows console (D:\cruise42\sbp,
# NUL, for %f in (...) do ...), not of a POSIX shell. A POSIX form that is not rewritten here stops it, rather
# than reach the zip.
#
# Usage: windows/man-text.sh PAGE.1 > PAGE.txt
set -eu
text=$(mandoc -T utf8 "$1" | col -bx |
    sed -e ':join' -e '/ \\$/{N;s/ \\\n *\(.*\)/ \1/;b join' -e '}' \
        -e 's#for \([a-z]\) in \([^;]*\); do \(.*\); done#for %\1 in (\2) do \3#' \
        -e 's#"\$\([a-z]\)"#"%\1"#g' \
        -e 's#/dev/null#NUL#g' \
        -e 's#/data/cruise42#D:\\cruise42#g' \
        -e ':slash' -e 's#\(D:\\cruise42[^ ]*\)/#\1\\#' -e 't slash' \
        -e 's#^\(       \)255    #\1-1     #')
if printf '%s\n' "$text" | grep -nE '/data/|/dev/|\$[A-Za-z({]| \\$|; do |; done' >&2; then
    echo "man-text.sh: $1 holds the POSIX forms above, which have no Windows rewriting" >&2
    exit 1
fi
printf '%s\n' "$text"
