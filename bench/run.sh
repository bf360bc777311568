#!/bin/sh
# Sets up the machine, builds the installer and the bench driver in Release
# mode into build-bench/ (or $BENCH_BUILD_DIR) and runs the install benchmark.
# Arguments go to bench/compare.py (e.g. --pairs 9).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$ROOT/build-bench}
"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUORANT_BUILD_BENCH=ON
cmake --build "$BENCH_BUILD_DIR" -j "$(nproc)" --target install_bench
exec python3 "$ROOT/bench/compare.py" --build-dir "$BENCH_BUILD_DIR" "$@"
