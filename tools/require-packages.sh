#!/bin/sh
# Makes sure the Debian packages that the build and the tests need are installed: as root it installs the
# missing ones with apt-get; otherwise it names them in one line and fails.
missing=""
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null && exit 0
    echo "apt-get could not install:$missing" >&2
    exit 1
fi
echo "Missing Debian package(s), install them with: sudo apt-get install$missing" >&2
exit 1
