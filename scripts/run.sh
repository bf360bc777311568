#!/bin/sh
# Sets up the machine, builds the installer and starts it. Without a display
# it starts it on a virtual X server (Xvfb) and prints a command that saves a
# screenshot of it from another shell.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# A word for a shell, in single quotes.
quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

if [ "${1:-}" = "--on-display" ]; then
    # Here xvfb-run has set DISPLAY and XAUTHORITY, the file that holds the
    # server's key: a client of the server needs both.
    screenshot="$BUILD_DIR/screenshots/run.png"
    mkdir -p "$(dirname "$screenshot")"
    "$BUILD_DIR/QuorantSetup" &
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
    exit $status
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$ROOT/scripts/setup.sh" build
    "$ROOT/scripts/build.sh"
    exec "$BUILD_DIR/QuorantSetup"
fi

"$ROOT/scripts/setup.sh" headless
"$ROOT/scripts/build.sh"
# The authority file lives in a private folder of ours, removed when the
# installer ends.
auth_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorant-run.XXXXXX")
trap 'rm -rf "$auth_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "No display is set: starting the installer on a virtual X server (Xvfb)."
xvfb-run -a -f "$auth_dir/Xauthority" -s "-screen 0 1024x768x24" "$ROOT/scripts/run.sh" --on-display
