#!/bin/sh
# Installs every Debian package the installer needs to build, run and test.
set -eu
PACKAGES="cmake g++ make pkg-config
qtbase5-dev qtbase5-dev-tools qtbase5-doc-html
7zip
python3 python3-pil fonts-dejavu-core cpp
fonts-wqy-microhei
xvfb xauth xdotool imagemagick x11-utils
binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix
util-linux procps"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
