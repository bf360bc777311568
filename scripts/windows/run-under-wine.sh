#!/bin/sh
# Starts the 64-bit Windows installer under Wine (what `run.sh --windows`
# does once it is built). It runs in a Wine prefix of the project's own,
# ${XDG_CACHE_HOME:-$HOME/.cache}/quorant/wineprefix, so that what it
# installs (the product in C:\users\<you>\AppData\Roaming\Quorant, the Run
# value, the shortcuts) stays inside that prefix and never in ~/.wine.
# Without a display it runs on a virtual X server (Xvfb) and prints a
# command that saves a screenshot of it from another shell.
#
#   run-under-wine.sh <QuorantSetup.exe> <screenshot file>
set -eu
program=$1
screenshot=$2
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${QUORANT_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quorant/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No offer to download Mono or Gecko: the installer needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

quote() {
    printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

if [ "${3:-}" = "--on-display" ]; then
    mkdir -p "$(dirname "$screenshot")"
    "$WINE" wineboot --init >/dev/null 2>&1
    "$WINE" "$program" &
    installer=$!
    trap 'kill $installer 2>/dev/null; "$(dirname "$WINE")/wineserver" -k 2>/dev/null' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # Said once the window is up, so that it is the last thing on the screen.
    tries=0
    while ! xdotool search --onlyvisible --name "Install Tessaline" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -lt 600 ] && kill -0 $installer 2>/dev/null || break
        sleep 0.1
    done
    echo "The Windows installer runs under Wine on the virtual X display $DISPLAY (Wine prefix $WINEPREFIX)."
    echo "To save a screenshot of it, run in another shell:"
    echo "DISPLAY=$DISPLAY XAUTHORITY=$(quote "$XAUTHORITY") import -window root $(quote "$screenshot")"
    echo "To stop it, close its window, press Ctrl+C here, or run in another shell: kill $$"
    wait $installer
    exit $?
fi

mkdir -p "$WINEPREFIX"
echo "Wine prefix: $WINEPREFIX (the first start prepares it, which takes half a minute)"
if [ -n "${DISPLAY:-}" ]; then
    "$WINE" wineboot --init >/dev/null 2>&1
    exec "$WINE" "$program"
fi
auth_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorant-run.XXXXXX")
trap 'rm -rf "$auth_dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "No display is set: starting the installer on a virtual X server (Xvfb)."
xvfb-run -a -f "$auth_dir/Xauthority" -s "-screen 0 1024x768x24" "$0" "$program" "$screenshot" --on-display
