#!/usr/bin/env bash
# Static analysis, for `make lint`: cppcheck and clang-tidy over every source in the compile commands of BUILD
# (a configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON). clang-tidy runs the checks of .clang-tidy; cppcheck
# the groups below, less the suppressions of .cppcheck-suppressions and those written in the sources. Prints
# the findings of both and exits 1 when there is any.
set -uo pipefail
build=${1:?usage: lint.sh BUILD [JOBS]}
jobs=${2:-$(nproc)}
cd "$(dirname "$0")/.."
database=$build/compile_commands.json
[ -f "$database" ] || { echo "lint.sh: no $database" >&2; exit 2; }
status=0

echo "cppcheck $(cppcheck --version | sed 's/^Cppcheck //'):"
cppcheck --project="$database" -j"$jobs" --quiet --error-exitcode=1 --std=c++20 \
    --enable=warning,style,performance,portability --library=googletest,posix \
    --inline-suppr --suppressions-list=.cppcheck-suppressions \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]\n{code}' 2>&1 || status=1

# run-clang-tidy prints each command it runs and colours the findings; clang-tidy counts on standard error
# the warnings of the system headers that it left out. Only the findings are kept.
echo "clang-tidy $(clang-tidy --version | sed -n 's/.*LLVM version \([0-9.]*\).*/\1/p'):"
run-clang-tidy -p "$build" -j "$jobs" -quiet > "$build/clang-tidy.log" 2>&1 || status=1
sed -E 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" |
    grep -v -E '^(clang-tidy(-[0-9]+)? .* -p=|[0-9]+ warnings? generated\.$)' || true

if [ "$status" = 0 ]; then echo "lint: no finding"; else echo "lint: findings above" >&2; fi
exit "$status"
