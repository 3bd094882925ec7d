#!/bin/sh
# Writes THIRD-PARTY.txt for the Windows zip: the notices of what the statically linked .exe files hold besides
# the project's own code, taken from the copyright files of the Debian packages that the build linked, and of
# the Debian source packages that windows/libraries.sh built for sf11look.exe.
#
# Usage: windows/third-party.sh OUTPUT LIBRARIES   (LIBRARIES: the prefix that windows/libraries.sh filled)
set -eu
out=$1
libraries=$2
doc=/usr/share/doc
licences=/usr/share/common-licenses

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

# One part for a library built from a Debian source package: its title, what holds it, and the package's
# copyright file whole.
built_part() {
    title=$1 holders=$2 package=$3
    file=$libraries/share/doc/$package/copyright
    [ -r "$file" ] || { echo "third-party.sh: no $file (has windows/libraries.sh built $package?)" >&2; exit 1; }
    printf '\n%s\n' "================================================================================"
    printf '%s, in %s\n' "$title" "$holders"
    printf "From the Debian source package %s %s, built for Windows (its debian/copyright):\n\n" "$package" \
        "$(cat "$libraries/share/doc/$package/version")"
    cat "$file"
}

# A licence's text whole, from Debian's common licences.
licence() {
    [ -r "$licences/$1" ] || { echo "third-party.sh: no $licences/$1" >&2; exit 1; }
    printf '\n%s\n' "--------------------------------------------------------------------------------"
    printf '%s\n\n' "$2"
    cat "$licences/$1"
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
    part "zlib (compression, for the PNG images)" "sf11look.exe" libz-mingw-w64-dev
    built_part "libpng (PNG images)" "sf11look.exe" libpng1.6
    built_part "segyio (SEG-Y reading)" "sf11look.exe" segyio
    echo
    echo "segyio is covered by the GNU Lesser General Public License, version 3 or later, which builds on the"
    echo "GNU General Public License, version 3: both texts follow. sf11look.exe holds segyio as Debian ships"
    echo "its source, with Debian's patches. The sf11segy sources build sf11look.exe again ('make windows',"
    echo "whose windows/libraries.sh builds segyio from source), so that it can be linked with a changed segyio."
    licence LGPL-3 "The GNU Lesser General Public License, version 3"
    licence GPL-3 "The GNU General Public License, version 3"
} >"$out"
