#!/bin/sh
# Sets up the machine, builds the installer and the bench driver in Release
# mode into build-bench/ (or $BENCH_BUILD_DIR) and runs the install benchmark.
# Further arguments go to bench/compare.py (e.g. --pairs 9).
#
#   bench/run.sh [--windows] [ARG...]
#
# --windows: the 64-bit Windows program, cross-built into
# build-bench/windows-x64/, under Wine against 7-Zip for Windows alone under
# Wine, in a sandbox (a private home with a Wine prefix of its own) on a
# virtual X display.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-bench}
"$ROOT/scripts/setup.sh"
if [ "${1:-}" != "--windows" ]; then
    cmake -S "$ROOT" -B "$BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORANT_BUILD_BENCH=ON
    cmake --build "$BENCH_BUILD_DIR" -j "$(nproc)" --target install_bench
    exec python3 "$ROOT/bench/compare.py" --build-dir "$BENCH_BUILD_DIR" "$@"
fi
shift
build=$BENCH_BUILD_DIR/windows-x64
deps=$("$ROOT/scripts/windows/build-deps.sh" x86_64-w64-mingw32)
cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORANT_BUILD_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DQUORANT_QT_PREFIX="$(echo "$deps" | sed -n 's/^QT_PREFIX=//p')" \
    -DQUORANT_CARRIED_ARCHIVER="$(echo "$deps" | sed -n 's/^SEVENZIP=//p')"
cmake --build "$build" -j "$(nproc)" --target install_bench
# The sandbox, and the Wine prefix in its home, on the build's file system.
mkdir -p "$build/bench-sandbox"
wine=/usr/lib/wine/wine64
TMPDIR=$build/bench-sandbox exec "$ROOT/tests/sandbox.sh" --own-pids \
    --needs xvfb-run=xvfb --needs xauth=xauth --needs "$wine=wine64" \
    xvfb-run -a python3 "$ROOT/bench/compare.py" --windows --wine "$wine" --build-dir "$build" "$@"
