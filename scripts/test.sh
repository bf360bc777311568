#!/bin/sh
# Sets up the machine, builds everything (the Linux program and both Windows
# programs) and runs the whole test suite, the Windows programs under Wine.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh" test
"$ROOT/scripts/build.sh"
"$ROOT/scripts/build.sh" windows
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 "$@"
