#!/bin/sh
# Sets up the machine, builds the installer and starts it. Without a display
# it starts it on a virtual X server (Xvfb) and prints a command that saves a
# screenshot of it from another shell.
#
#   run.sh              the Linux program
#   run.sh --windows    the 64-bit Windows program under Wine, in a Wine prefix
#                       of the project's own (scripts/windows/wine-run.sh)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

WINDOWS=""
SETUP="build"
BUILD="linux"
if [ "${1:-}" = "--windows" ]; then
    shift
    WINDOWS="--windows"
    SETUP="windows wine"
    BUILD="windows-x64"
fi

# Replaces the shell it runs in, so that its process is the installer's.
start_installer() {
    if [ -n "$WINDOWS" ]; then
        # Wine passes the program's notes on late and in the console's code
        # page: they go to a file instead of into the terminal.
        log="$BUILD_DIR/windows-x64/run.log"
        echo "The Windows installer's notes go to $log"
        exec "$ROOT/scripts/windows/wine-run.sh" "$BUILD_DIR/windows-x64/QuorantSetup.exe" >"$log" 2>&1
    fi
    exec "$BUILD_DIR/QuorantSetup"
}

# A word for a shell, in single quotes.
quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

if [ "${1:-}" = "--on-display" ]; then
    # Here xvfb-run has set DISPLAY and XAUTHORITY, the file that holds the
    # server's key: a client of the server needs both.
    screenshot="$BUILD_DIR/screenshots/run.png"
    mkdir -p "$(dirname "$screenshot")"
    start_installer &
    installer=$!
    trap 'kill "$installer" 2>/dev/null' INT TERM HUP
    # The installer's start-up notes come before its window's first picture:
    # the screenshot command is said once the screen, black until then, shows
    # the window (or after 30 seconds), so that it is the last thing in the
    # terminal.
    tries=0
    while [ $tries -lt 150 ] && kill -0 "$installer" 2>/dev/null \
        && [ "$(import -silent -window root -format '%[fx:maxima]' info: 2>/dev/null || echo 0)" = 0 ]; do
        sleep 0.2
        tries=$((tries + 1))
    done
    if kill -0 "$installer" 2>/dev/null; then
        echo
        echo "The installer runs on the virtual X display $DISPLAY. To save a screenshot of it, run in another shell:"
        echo "DISPLAY=$DISPLAY XAUTHORITY=$(quote "$XAUTHORITY") import -window root $(quote "$screenshot")"
        echo "To stop it, close its window, press Ctrl+C here, or run in another shell: kill $installer"
    fi
    status=0
    wait "$installer" || status=$?
    # A signal cuts the wait short: the installer still tidies up.
    while kill -0 "$installer" 2>/dev/null; do
        wait "$installer" || status=$?
    done
    # The virtual display goes away with us, and with it whatever Wine ran
    # on it: Wine's own helpers in the prefix end now instead of lingering.
    if [ -n "$WINDOWS" ]; then
        "$ROOT/scripts/windows/wine-run.sh" --stop 2>/dev/null || true
    fi
    exit $status
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$ROOT/scripts/setup.sh" $SETUP
    "$ROOT/scripts/build.sh" $BUILD
    start_installer
fi

"$ROOT/scripts/setup.sh" $SETUP headless
"$ROOT/scripts/build.sh" $BUILD
# The authority file lives in a private folder of ours, removed when the
# installer ends.
auth_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorant-run.XXXXXX")
trap 'rm -rf "$auth_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "No display is set: starting the installer on a virtual X server (Xvfb)."
xvfb-run -a -f "$auth_dir/Xauthority" -s "-screen 0 1024x768x24" "$ROOT/scripts/run.sh" $WINDOWS --on-display
