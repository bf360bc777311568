#!/usr/bin/python3
"""The first process of a test's own PID namespace (tests/sandbox.sh --own-pids).

    namespace_init.py COMMAND [ARG...]

The first process of a PID namespace is its init: the kernel ignores the
signals it has no handler for, and every orphan of the namespace becomes its
child. So the test does not run as that process: this one starts it, passes
SIGTERM, SIGINT, SIGHUP and SIGQUIT on to it, reaps the orphans, and ends
with the test's status. When it ends, the kernel ends whatever the test left
running in the namespace.
"""

import os
import signal
import subprocess
import sys


def main(command):
    test = subprocess.Popen(command).pid
    test_ended = False

    def pass_on(number, _frame):
        if not test_ended:
            os.kill(test, number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, pass_on)

    while True:
        pid, status = os.waitpid(-1, 0)
        if pid == test:
            test_ended = True
            code = os.waitstatus_to_exitcode(status)
            return code if code >= 0 else 128 - code


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
