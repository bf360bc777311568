#!/bin/sh
# Sets up the machine, builds the installer and starts it. Without a display
# it starts it on a virtual X server (Xvfb) and says so.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$BUILD_DIR/QuorantSetup"
fi
echo "No display is set: starting the installer on a virtual X server (Xvfb)."
echo "Take a screenshot with: DISPLAY=<shown below> import -window root shot.png"
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c 'echo "DISPLAY=$DISPLAY"; exec "$0"' "$BUILD_DIR/QuorantSetup"
