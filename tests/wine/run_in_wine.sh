#!/bin/sh
# Runs a Windows QtTest program under 64-bit Wine, in a fresh Wine prefix inside
# the test's sandbox, shows its report and passes on its exit code.
#
#   run_in_wine.sh <wine64> <program.exe> [ARG...]
set -u
wine=$1
shift
[ -n "${QUORANT_TEST_SANDBOX:-}" ] || { echo "run this under tests/sandbox.sh" >&2; exit 2; }
export WINEPREFIX="$HOME/wineprefix"
export WINEDEBUG=-all
# No offer to download Mono or Gecko: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot --init >/dev/null 2>&1 || { echo "wineboot could not make a Wine prefix" >&2; exit 1; }
# Without a console of its own QtTest on Windows sends its report to the
# debugger, even with -o -: the report goes through a file instead.
report="${TMPDIR:?}/qtest-report.txt"
"$wine" "$@" -o "Z:$report,txt"
status=$?
cat "$report" 2>/dev/null || echo "the test wrote no report" >&2
"$(dirname "$wine")/wineserver" -k 2>/dev/null
exit $status
