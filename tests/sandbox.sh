#!/bin/sh
# Runs one test with a fresh home, temporary folder, XDG folders and desktop
# folder inside a private temporary folder, removed afterwards.
#
#   sandbox.sh [--needs WHAT=PACKAGE]... [--own-pids] COMMAND [ARG...]
#
# --needs: the test needs WHAT, which the set-up installs from the Debian
#   package PACKAGE: a program on PATH, an absolute file, or "python3:MODULE"
#   (a module of Debian's /usr/bin/python3). When it is missing, the test
#   fails with one line that names the package.
# --own-pids: the test stops or starts Quorant.exe processes, so it runs in
#   a PID namespace of its own, where it sees only the processes it started
#   and cannot end anyone else's. Where no such namespace can be made, it is
#   skipped (exit code 77) with a one-line reason, never run unprotected.
set -u
TESTS_DIR=$(cd "$(dirname "$0")" && pwd)
SKIPPED=77

own_pids=no
while [ $# -gt 0 ]; do
    case $1 in
        --needs)
            what=${2%%=*}
            package=${2#*=}
            case $what in
                python3:*) /usr/bin/python3 -c "import ${what#python3:}" 2>/dev/null ;;
                /*) [ -e "$what" ] ;;
                *) command -v "$what" >/dev/null 2>&1 ;;
            esac || {
                echo "missing ${what#python3:} (Debian package $package): run ./scripts/test.sh, which installs it" >&2
                exit 1
            }
            shift 2 ;;
        --own-pids) own_pids=yes; shift ;;
        *) break ;;
    esac
done

if [ "$own_pids" = yes ]; then
    command -v unshare >/dev/null 2>&1 || {
        echo "missing unshare (Debian package util-linux): run ./scripts/test.sh, which installs it" >&2
        exit 1
    }
    # Root makes the namespace directly; any other user through a user
    # namespace of its own, where it keeps its own user id.
    namespace=""
    reasons=""
    for candidate in "unshare --pid --fork --mount-proc" \
                     "unshare --user --map-current-user --pid --fork --mount-proc"; do
        if reason=$($candidate true 2>&1); then
            namespace=$candidate
            break
        fi
        reasons="$reasons${reasons:+; }$candidate: $(echo "$reason" | tail -n 1)"
    done
    if [ -z "$namespace" ]; then
        echo "SKIPPED: no PID namespace can be made here ($reasons); this test ends processes, so it does not run outside one"
        exit $SKIPPED
    fi
    # --kill-child: the namespace, and all that runs in it, ends with us.
    set -- $namespace --kill-child /usr/bin/python3 "$TESTS_DIR/namespace_init.py" "$@"
fi

SANDBOX_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/quorant-test.XXXXXX") || exit 1
trap 'chmod -R u+rwx "$SANDBOX_ROOT" 2>/dev/null; rm -rf "$SANDBOX_ROOT"' EXIT INT TERM
export HOME="$SANDBOX_ROOT/home"
export TMPDIR="$SANDBOX_ROOT/tmp"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$SANDBOX_ROOT/runtime"
export QUORANT_TEST_SANDBOX="$SANDBOX_ROOT"
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Qt 5 takes the desktop folder from $XDG_CONFIG_HOME/user-dirs.dirs, and
# from ~/Desktop where that file names none (no environment variable
# decides it): the sandbox's file names ~/Desktop.
echo 'XDG_DESKTOP_DIR="$HOME/Desktop"' > "$XDG_CONFIG_HOME/user-dirs.dirs"
"$@"
status=$?
# 77 says "skipped" to ctest only when the sandbox says so: a test that ran
# and failed 77 times has failed.
[ $status -ne $SKIPPED ] || status=1
exit $status
