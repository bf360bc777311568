#!/bin/sh
# Installs the Debian packages that a command of the project needs:
#
#   setup.sh build      building the installer and running it on a display
#   setup.sh headless   running it on a virtual X server and taking screenshots
#   setup.sh windows    cross-building the Windows program: mingw-w64, and what
#                       building Qt and 7-Zip from Debian's sources needs
#   setup.sh wine       running the Windows program under Wine on a virtual X server
#   setup.sh test       the whole test suite (all of the above, and the tests' tools)
#
# Several sets may be named at once. As root it installs them with apt-get;
# otherwise through sudo, and where there is no sudo it says in one line what
# to run as root.
set -eu

# Compiler, Qt, the archiver that the build carries, the payload generator's
# interpreter and the font the window's style sheets name.
BUILD="cmake g++ make
qtbase5-dev qtbase5-dev-tools
7zip python3
fonts-wqy-microhei"
# A virtual X server with its authority file, and ImageMagick's `import`.
HEADLESS="xvfb xauth imagemagick"
# Pointer events, image checks and the word mark's font, the Windows
# resources' and sources' cross tools (windres runs the C preprocessor),
# `gio` for the desktop entries, `unshare`/`setpriv` for the tests that stop
# processes, Qt's window-system interface for close requests as a window
# manager sends them (in-process tests; python3-xlib on a real display).
TEST="xdotool python3-pil fonts-dejavu-core
cpp binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix
libglib2.0-bin util-linux
qtbase5-private-dev python3-xlib"

# mingw-w64 for both Windows targets (POSIX threads), `dpkg-source` to unpack
# Debian's source packages, and Qt's and 7-Zip's build tools.
WINDOWS="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
dpkg-dev xz-utils patch perl python3 make cmake g++ 7zip util-linux"
# 64-bit Wine (32-bit Linux code cannot run on these machines).
WINE="wine64 $HEADLESS xdotool python3-pil python3-pefile"

[ $# -gt 0 ] || set -- build
wanted=""
for set_name in "$@"; do
    case $set_name in
        build) wanted="$wanted $BUILD" ;;
        headless) wanted="$wanted $BUILD $HEADLESS" ;;
        windows) wanted="$wanted $WINDOWS" ;;
        wine) wanted="$wanted $WINE" ;;
        test) wanted="$wanted $BUILD $HEADLESS $TEST $WINDOWS $WINE" ;;
        *) echo "usage: $0 build|headless|windows|wine|test..." >&2; exit 2 ;;
    esac
done

seen=" "
missing=""
for package in $wanted; do
    case $seen in *" $package "*) continue ;; esac
    seen="$seen$package "
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -n "$missing" ] || exit 0

install="apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "Missing Debian packages and no sudo: run as root 'apt-get update && $install', then run this again." >&2
    exit 1
fi
echo "Installing:$missing"
$SUDO apt-get update
$SUDO env DEBIAN_FRONTEND=noninteractive $install
