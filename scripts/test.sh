#!/bin/sh
# Sets up the machine, builds everything and runs the whole test suite.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" test
"$ROOT/scripts/build.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 "$@"
