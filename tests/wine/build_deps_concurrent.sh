#!/bin/sh
# Two builds of the Windows dependencies for one triple into one cache at
# once, as from two clones sharing it: the second starts while the first is
# building Qt. Both must succeed and name the same entries, each built once.
# The source folders are seeded with small stand-ins whose configure and
# make are quick scripts, so the build script's own steps run as they are.
#
#   build_deps_concurrent.sh <build-deps.sh>
set -u
script=$1
base=${TMPDIR:?run this under tests/sandbox.sh}/build-deps
cache=$base/cache
builds=$base/builds.log
triple=x86_64-w64-mingw32
rm -rf "$base"
mkdir -p "$cache/sources" "$base/bin" || exit 1
: >"$builds"

fail() { echo "FAIL: $*"; for f in "$base"/*.out "$base"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }

# Qt: configure records the build and writes a makefile that takes a while.
qt=$cache/sources/qtbase-opensource-src-5.15.8+dfsg
mkdir -p "$qt"
cat >"$qt/configure" <<'EOF'
#!/bin/sh
# configure -prefix <folder> <options...>
echo "qt $$" >>"$QUORANT_TEST_BUILDS"
printf 'all:\n\tsleep 2\n\ttouch qmake\ninstall:\n\tmkdir -p %s/bin && cp qmake %s/bin/\n' "$2" "$2" >Makefile
EOF
chmod +x "$qt/configure"
echo "$qt" >"$cache/sources/qtbase-opensource-src.folder"

# 7-Zip: its makefile records the build, takes a while, leaves 7za.exe.
sevenzip=$cache/sources/7zip-22.01+dfsg
mkdir -p "$sevenzip/CPP/7zip/Bundles/Alone"
# shellcheck disable=SC2016
printf 'all:\n\techo 7zip >>"$$QUORANT_TEST_BUILDS"\n\tsleep 1\n\tmkdir -p _o && echo MZ >_o/7za.exe\n' \
    >"$sevenzip/CPP/7zip/Bundles/Alone/makefile.gcc"
echo "$sevenzip" >"$cache/sources/7zip.folder"

printf '#!/bin/sh\nexit 0\n' >"$base/bin/$triple-strip"
chmod +x "$base/bin/$triple-strip"
export PATH="$base/bin:$PATH" QUORANT_CACHE="$cache" QUORANT_TEST_BUILDS="$builds"

sh "$script" "$triple" >"$base/first.out" 2>"$base/first.err" &
first=$!
waited=0
until grep -q '^qt ' "$builds"; do
    [ $waited -lt 300 ] || fail "the first build never reached Qt's configure"
    sleep 0.1
    waited=$((waited + 1))
done
sh "$script" "$triple" >"$base/second.out" 2>"$base/second.err" &
second=$!
wait $first || fail "the first build failed"
wait $second || fail "the second build failed"

cmp -s "$base/first.out" "$base/second.out" || fail "the two builds name different entries"
qt_prefix=$(sed -n 's/^QT_PREFIX=//p' "$base/first.out")
sevenzip_exe=$(sed -n 's/^SEVENZIP=//p' "$base/first.out")
for entry in "$qt_prefix/.complete" "$qt_prefix/bin/qmake" "$sevenzip_exe" "$(dirname "$sevenzip_exe")/.complete"; do
    [ -f "$entry" ] || fail "the cache lacks $entry"
done
[ "$(grep -c '^qt ' "$builds")" = 1 ] || fail "Qt was built $(grep -c '^qt ' "$builds") times"
[ "$(grep -c '^7zip' "$builds")" = 1 ] || fail "7-Zip was built $(grep -c '^7zip' "$builds") times"
[ -z "$(ls -A "$cache/work")" ] || fail "work folders were left: $(ls "$cache/work")"
echo "PASS: two builds at once, each entry built once and reused"
