#!/bin/sh
# Starts the installer on a virtual X display, waits for its window, saves a
# screenshot of the screen and checks that the start page was really drawn:
# the quick-install button must show its blue face.
#
#   start-window-screenshot.sh <installer> <screenshot.png>
set -u

if [ "${1:-}" != "--on-display" ]; then
    [ $# -eq 2 ] || { echo "usage: $0 <installer> <screenshot.png>" >&2; exit 2; }
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display "$1" "$2"
fi
installer=$2
screenshot=$3

mkdir -p "$(dirname "$screenshot")" || exit 1
rm -f "$screenshot"

# The real window on the virtual display, even where the suite runs the
# in-process tests off screen.
QT_QPA_PLATFORM=xcb "$installer" &
installer_pid=$!
trap 'kill "$installer_pid" 2>/dev/null; wait "$installer_pid" 2>/dev/null' EXIT

window=$(timeout 30 xdotool search --sync --name "Install Tessaline" | head -n 1)
if [ -z "$window" ]; then
    echo "the installer's window did not appear within 30 seconds" >&2
    exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "installer window $WINDOW at $X,$Y, $WIDTH x $HEIGHT"

# A point on the quick-install button's face, left of its text: the button
# lies at (145, 260) in the window and is 171 x 36.
button_x=$((X + 160))
button_y=$((Y + 278))

# Mapping comes before the first paint; give the window a moment, then
# retry the picture until the button shows or the time is up.
attempt=0
while :; do
    sleep 1
    import -window root "$screenshot" || exit 1
    # Debian's own interpreter: python3-pil is installed for it.
    if /usr/bin/python3 - "$screenshot" "$button_x" "$button_y" <<'PYTHON'
import sys
from PIL import Image

path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
image = Image.open(path).convert("RGB")
colours = image.getcolors(maxcolors=1 << 20)
r, g, b = image.getpixel((x, y))
print(f"pixel at ({x}, {y}): rgb({r}, {g}, {b}); {len(colours) if colours else 'over a million'} colours on screen")
# The install button's face is #13B7F5.
blue = b >= 200 and 140 <= g <= 220 and r <= 80
varied = colours is None or len(colours) > 50
sys.exit(0 if blue and varied else 1)
PYTHON
    then
        echo "screenshot saved: $screenshot"
        exit 0
    fi
    attempt=$((attempt + 1))
    if [ "$attempt" -ge 10 ]; then
        echo "the install button is not drawn in blue at ($button_x, $button_y); see $screenshot" >&2
        exit 1
    fi
done
