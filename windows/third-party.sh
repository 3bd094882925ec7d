#!/bin/sh
# Writes THIRD-PARTY.txt for the Windows zip: the notices of what the statically linked .exe files hold besides
# the project's own code, taken from the copyright files of the Debian packages that the build linked.
#
# Usage: windows/third-party.sh OUTPUT
set -eu
out=$1
doc=/usr/share/doc

version() { dpkg-query -W -f='${Version}' "$1"; }

# One part: its title, what holds it, and the package's copyright file whole.
part() {
    title=$1 holders=$2 package=$3
    file=$doc/$package/copyright
    [ -r "$file" ] || { echo "third-party.sh: no $file (is $package installed?)" >&2; exit 1; }
    printf '\n%s\n' "================================================================================"
    printf '%s, in %s\n' "$title" "$holders"
    printf 'From the Debian package %s %s (%s):\n\n' "$package" "$(version "$package")" "$file"
    cat "$file"
}

{
    echo "Third-party software in the Windows programs of sf11segy"
    echo
    echo "The .exe files are linked statically: besides the project's own code (LICENSE.txt) each holds parts"
    echo "of the software below. Their copyright notices and licences follow, as Debian ships them."
    part "The MinGW-w64 runtime (start-up code, C runtime glue) and winpthreads (POSIX threads)" \
        "every .exe" mingw-w64-x86-64-dev
    printf '\n%s\n' "================================================================================"
    echo "GCC's runtime libraries (libstdc++, libgcc), in every .exe"
    echo "From the Debian package gcc-mingw-w64-base $(version gcc-mingw-w64-base): GPL version 3 with the"
    echo "GCC Runtime Library Exception, which lets a program that GCC compiled be distributed on its own"
    echo "terms. The exception:"
    echo
    # The exception's text, from its title to its last line.
    exception=$(sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/requirements of the license of GCC\.$/p' \
        "$doc/gcc-mingw-w64-base/copyright")
    [ -n "$exception" ] || {
        echo "third-party.sh: no GCC Runtime Library Exception in gcc-mingw-w64-base's copyright" >&2
        exit 1
    }
    printf '%s\n' "$exception"
    part "nlohmann-json (JSON for Modern C++)" "sf11info.exe" nlohmann-json3-dev
} >"$out"
