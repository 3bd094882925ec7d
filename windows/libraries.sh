#!/bin/sh
# Builds the libraries that sf11look.exe links besides zlib, libpng and segyio, as static libraries for 64-bit
# Windows, from Debian's source packages with Debian's patches. zlib comes built for MinGW-w64 from Debian
# (libz-mingw-w64-dev).
#
# The sources are fetched by apt-get from Debian bookworm and its security updates, through a sources list, a
# state folder and a cache of this build's own: the machine's apt setup and lists stay as they are. The
# sources and the built libraries are kept in DIR, so that a second run fetches nothing and builds nothing;
# the libraries are built again when this script or the toolchain file changes, the sources fetched again
# once DIR/sources is removed.
#
# Usage: windows/libraries.sh DIR [JOBS]
#   DIR/prefix: the libraries and their headers, for CMAKE_FIND_ROOT_PATH (SF11_WINDOWS_LIBRARIES);
#   DIR/prefix/share/doc/PACKAGE/copyright and version: what THIRD-PARTY.txt tells of them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
jobs=${2:-1}
prefix=$dir/prefix
toolchain=$here/../cmake/mingw-w64-x86_64.cmake
packages="libpng1.6 segyio"

stamp=$(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)
[ "$(cat "$prefix/.built" 2>/dev/null)" = "$stamp" ] && exit 0

# A step's output goes to its log, shown when the step fails.
logged() {
    log=$1
    shift
    "$@" >"$log" 2>&1 || { cat "$log" >&2; echo "libraries.sh: failed: $*" >&2; exit 1; }
}

# apt-get with this build's own sources list, lists and cache. Run as root, apt hands its downloads to the
# user _apt, who cannot reach a build folder: they are made as the user who runs this, as they are without
# root.
apt_get() {
    apt-get -q -o Dir::Etc::SourceList="$dir/apt/sources.list" -o Dir::Etc::SourceParts=- \
        -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" \
        -o APT::Sandbox::User="$(id -un)" "$@"
}

fetch() {
    mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/sources"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat >"$dir/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
    # Any index that cannot be fetched fails the update, rather than leave an older list or none.
    logged "$dir/apt/update.log" apt_get update --error-on=any
    # apt checks each file against the signed index; the source packages are unpacked below.
    # shellcheck disable=SC2086 # one word for each package
    (cd "$dir/sources" && logged "$dir/apt/source.log" apt_get source --download-only $packages)
}

for package in $packages; do
    ls "$dir/sources/${package}"_*.dsc >/dev/null 2>&1 || { fetch; break; }
done

rm -rf "$dir/src" "$dir/build" "$prefix"
mkdir -p "$dir/src" "$dir/build"
for package in $packages; do
    dsc=$(ls "$dir/sources/${package}"_*.dsc)
    [ "$(printf '%s\n' "$dsc" | wc -l)" = 1 ] || {
        echo "libraries.sh: more than one source package of $package in $dir/sources: remove the folder" >&2
        exit 1
    }
    # dpkg-source applies Debian's patches. It cannot check the uploader's signature without debian-keyring;
    # apt checked the files against the archive's signed index when it fetched them.
    logged "$dir/build/$package-unpack.log" dpkg-source -x "$dsc" "$dir/src/$package"
    mkdir -p "$prefix/share/doc/$package"
    cp "$dir/src/$package/debian/copyright" "$prefix/share/doc/$package/copyright"
    sed -n 's/^Version: //p' "$dsc" >"$prefix/share/doc/$package/version"
done

# Static libraries only, without their programs, tests and language bindings.
build() {
    package=$1
    shift
    logged "$dir/build/$package-configure.log" cmake -S "$dir/src/$package" -B "$dir/build/$package" -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    logged "$dir/build/$package-build.log" cmake --build "$dir/build/$package" -j"$jobs"
    logged "$dir/build/$package-install.log" cmake --install "$dir/build/$package"
}
build libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
build segyio -DBUILD_SHARED_LIBS=OFF -DBUILD_BIN=OFF -DBUILD_PYTHON=OFF -DBUILD_MEX=OFF -DBUILD_TESTING=OFF

echo "$stamp" >"$prefix/.built"
for package in $packages; do
    echo "built for Windows: $package $(cat "$prefix/share/doc/$package/version")"
done
