#!/bin/sh
# Builds the installer and its tests.
#
#   build.sh            the Linux program into build/ (or $BUILD_DIR)
#   build.sh windows    the Windows program, cross-built with mingw-w64:
#                       build/windows-x86/QuorantSetup.exe (32-bit, the one
#                       that ships) and build/windows-x64/QuorantSetup.exe
#                       (64-bit, the one Wine runs here). Qt and 7-Zip for
#                       Windows are built from Debian's source packages the
#                       first time and cached (scripts/windows/build-deps.sh).
#   build.sh windows-x64  only the 64-bit Windows program (what run.sh
#                       --windows starts)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}

# Builds Qt and 7-Zip for the given triples side by side (each is built
# once and cached), leaving each one's QT_PREFIX= and SEVENZIP= lines in
# $BUILD_DIR/windows-deps-<triple>.
build_windows_deps() {
    mkdir -p "$BUILD_DIR"
    pids=""
    for triple in "$@"; do
        "$ROOT/scripts/windows/build-deps.sh" "$triple" >"$BUILD_DIR/windows-deps-$triple" &
        pids="$pids $!"
    done
    status=0
    for pid in $pids; do
        wait "$pid" || status=1
    done
    return $status
}

build_windows() {
    # build_windows <triple> <folder> <toolchain>
    qt=$(sed -n 's/^QT_PREFIX=//p' "$BUILD_DIR/windows-deps-$1")
    sevenzip=$(sed -n 's/^SEVENZIP=//p' "$BUILD_DIR/windows-deps-$1")
    cmake -S "$ROOT" -B "$2" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$3" \
        -DQUORANT_QT_PREFIX="$qt" -DQUORANT_CARRIED_ARCHIVER="$sevenzip"
    cmake --build "$2" -j "$(nproc)"
}

case ${1:-linux} in
    linux)
        cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE"
        cmake --build "$BUILD_DIR" -j "$(nproc)"
        ;;
    windows)
        build_windows_deps x86_64-w64-mingw32 i686-w64-mingw32
        build_windows x86_64-w64-mingw32 "$BUILD_DIR/windows-x64" mingw-w64-x86_64.cmake
        build_windows i686-w64-mingw32 "$BUILD_DIR/windows-x86" mingw-w64-i686.cmake
        ;;
    windows-x64)
        build_windows_deps x86_64-w64-mingw32
        build_windows x86_64-w64-mingw32 "$BUILD_DIR/windows-x64" mingw-w64-x86_64.cmake
        ;;
    *)
        echo "usage: $0 [linux|windows|windows-x64]" >&2
        exit 2
        ;;
esac
