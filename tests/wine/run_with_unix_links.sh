#!/bin/sh
# Runs functions of the Windows build's file unit test under Wine on a
# tree that holds Unix links to folders, which Wine cannot make itself.
#
#   run_with_unix_links.sh <wine64> <tst_installfiles.exe> <test function>...
set -u
base=${TMPDIR:?run this under tests/sandbox.sh}/unix-links
mkdir -p "$base/outside/empty" "$base/tree" || exit 1
printf precious > "$base/outside/precious.txt"
printf a > "$base/tree/a.txt"
ln -s "$base/outside/empty" "$base/tree/to-empty" || exit 1
ln -s "$base/outside" "$base/tree/to-outside" || exit 1
export QUORANT_UNIX_LINKS_TREE="Z:$base/tree"
export QUORANT_UNIX_LINKS_OUTSIDE="Z:$base/outside"
exec "$(dirname "$0")/run_in_wine.sh" "$@"
