#!/bin/sh
# Runs a QtTest program of the Windows build under Wine (run_in_wine.sh) and
# shows its log. Started without a console, as here, QtTest on Windows sends
# its log to the debugger instead of the standard output, so the log goes
# through a file in the sandbox's temporary folder.
#
#   run_qtest_in_wine.sh <wine64> <test.exe> [ARG...]
set -u
wine=$1
program=$2
shift 2
log="${TMPDIR:?run this under tests/sandbox.sh}/qtest-log.txt"
"$(dirname "$0")/run_in_wine.sh" "$wine" "$program" -o "Z:$log,txt" "$@"
status=$?
cat "$log" 2>/dev/null || echo "the test wrote no log" >&2
exit $status
