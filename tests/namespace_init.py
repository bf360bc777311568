#!/usr/bin/python3
"""The first process of a test's own PID namespace (tests/sandbox.sh --own-pids).

    namespace_init.py COMMAND [ARG...]

The first process of a PID namespace is its init: the kernel ignores the
signals it has no handler for, and every orphan of the namespace becomes its
child. So the test does not run as that process: this one starts it, passes
SIGTERM, SIGINT, SIGHUP and SIGQUIT on to it, reaps the orphans, and ends
with the test's status.

When the test has ended, whatever it left running in the namespace is asked
to end (SIGTERM) and given a few seconds to do so: a program that is being
stopped already, such as the X server that xvfb-run asks to end on its way
out without waiting for it, removes its lock file and socket in /tmp. When
this process ends, the kernel ends by force (SIGKILL) what is still there.
"""

import os
import signal
import subprocess
import sys
import time

# How long what the test left running has to end once asked.
LEFTOVER_END_SECONDS = 5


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
            end_leftovers()
            return code if code >= 0 else 128 - code


def end_leftovers():
    """Asks every other process of the namespace to end and reaps them,
    until none is left or the time is up."""
    try:
        # From the namespace's first process, -1 reaches every process of
        # the namespace but this one, and nothing outside it.
        os.kill(-1, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + LEFTOVER_END_SECONDS
    while time.monotonic() < deadline:
        try:
            pid, _status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.02)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
