#!/bin/sh
# Builds what the Windows program is made of, from Debian's own source
# packages, for one mingw-w64 triple:
#   - Qt 5 (Core, Gui, Widgets, Concurrent, Test, the Windows platform plug-in
#     and PNG), statically, so the executable needs no Qt DLL;
#   - 7-Zip's standalone console (7za.exe, zip included).
# Each is built once into ${XDG_CACHE_HOME:-$HOME/.cache}/quorant/, in a folder
# named after the source version, the triple and a digest of the options and
# patches, and reused afterwards. Builds of the same entry may run at once
# (from two clones, say): the second waits for the first and reuses its work.
#
#   build-deps.sh <triple>      (i686-w64-mingw32 or x86_64-w64-mingw32)
#
# Prints two lines: QT_PREFIX=<folder> and SEVENZIP=<7za.exe>.
set -eu
triple=$1
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${QUORANT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorant}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$CACHE"

case $triple in
    i686-w64-mingw32|x86_64-w64-mingw32) ;;
    *) echo "build-deps.sh: unknown triple '$triple'" >&2; exit 2 ;;
esac

QT_OPTIONS="-xplatform win32-g++ -device-option CROSS_COMPILE=$triple-
 -static -static-runtime -release -opensource -confirm-license
 -nomake examples -nomake tests -no-opengl -no-dbus
 -no-feature-tabletevent -no-feature-accessibility
 -no-feature-network -no-feature-sql -no-feature-xml
 -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -no-icu
 -no-sql-sqlite -no-sql-odbc"

digest() {
    # The options and every patch of ours take part in the cache key.
    { echo "$*"; cat "$HERE"/patches/"$1"-*.patch 2>/dev/null || true; } | sha256sum | cut -c1-12
}

# The source packages: fetched once, unpacked once, also when builds for
# both triples run side by side.
source_of() {
    package=$1
    sources=$CACHE/sources
    mkdir -p "$sources"
    (
        flock 9
        if [ ! -f "$sources/$package.folder" ] || [ ! -d "$(cat "$sources/$package.folder")" ]; then
            "$HERE/fetch-source.sh" "$package" "$sources" | tail -n 1 >"$sources/$package.folder.new"
            mv "$sources/$package.folder.new" "$sources/$package.folder"
        fi
    ) 9>"$sources/.lock"
    cat "$sources/$package.folder"
}

apply_patches() {
    # apply_patches <prefix> <source folder>: our small patches, each saying why.
    for patch in "$HERE"/patches/"$1"-*.patch; do
        [ -f "$patch" ] || continue
        patch -d "$2" -p1 --forward --batch <"$patch" >&2
    done
}

# locked <cache entry> <command...>: runs the command while holding the
# entry's lock, a file beside it. A second build of the same entry (another
# clone sharing this cache, say) waits there, then finds the entry complete;
# only the lock's holder ever empties or fills the entry's work folder.
locked() {
    entry=$1
    shift
    ( flock 8; "$@" ) 8>"$entry.lock"
}

build_qt() {
    src=$(source_of qtbase-opensource-src)
    version=$(basename "$src" | sed 's/^qtbase-opensource-src-//')
    key=$(digest qtbase "$QT_OPTIONS")
    prefix=$CACHE/qt-$version-$triple-$key
    locked "$prefix" build_qt_entry
    echo "$prefix"
}

build_qt_entry() {
    if [ -f "$prefix/.complete" ]; then return 0; fi
    echo "Building Qt $version for $triple (once; cached in $prefix)" >&2
    work=$CACHE/work/qt-$triple-$key
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    cp -a "$src" "$work/src"
    apply_patches qtbase "$work/src"
    mkdir "$work/build"
    # shellcheck disable=SC2086
    (cd "$work/build" && "$work/src/configure" -prefix "$prefix" $QT_OPTIONS \
        >"$work/configure.log" 2>&1) ||
        { tail -n 40 "$work/configure.log" >&2; exit 1; }
    (cd "$work/build" && make -j"$JOBS" >"$work/build.log" 2>&1 && make install >"$work/install.log" 2>&1) ||
        { tail -n 40 "$work/build.log" >&2; exit 1; }
    touch "$prefix/.complete"
    rm -rf "$work"
}

build_7zip() {
    src=$(source_of 7zip)
    version=$(basename "$src" | sed 's/^7zip-//')
    key=$(digest 7zip "$triple")
    out=$CACHE/7zip-$version-$triple-$key
    locked "$out" build_7zip_entry
    echo "$out/7za.exe"
}

build_7zip_entry() {
    if [ -f "$out/.complete" ]; then return 0; fi
    echo "Building 7-Zip $version for $triple (once; cached in $out)" >&2
    work=$CACHE/work/7zip-$triple-$key
    rm -rf "$work" "$out"
    mkdir -p "$work" "$out"
    cp -a "$src" "$work/src"
    apply_patches 7zip "$work/src"
    (cd "$work/src/CPP/7zip/Bundles/Alone" &&
        make -j"$JOBS" -f makefile.gcc IS_MINGW=1 CC="$triple-gcc-posix" CXX="$triple-g++-posix" \
            RC="$triple-windres" LDFLAGS_STATIC_2="-static" >"$work/build.log" 2>&1) ||
        { tail -n 40 "$work/build.log" >&2; exit 1; }
    cp "$work/src/CPP/7zip/Bundles/Alone/_o/7za.exe" "$out/7za.exe"
    "$triple-strip" "$out/7za.exe"
    touch "$out/.complete"
    rm -rf "$work"
}

qt=$(build_qt)
sevenzip=$(build_7zip)
echo "QT_PREFIX=$qt"
echo "SEVENZIP=$sevenzip"
