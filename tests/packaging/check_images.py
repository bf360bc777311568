#!/usr/bin/python3
"""Checks the window's seven images.

    check_images.py IMAGE_DIR                 kinds, sizes, animation, card shape
    check_images.py IMAGE_DIR --redraw SCRIPT ICO_FILE
                                              the drawing script rewrites the
                                              committed images and .ico byte for byte
"""

import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

PNG_SIZES = {
    "ico.png": (60, 60),
    "bj.png": (550, 398),
    "bj0.png": (460, 416),
    "close0.png": (32, 32),
    "close1.png": (32, 32),
    "logo.png": (147, 139),
}

# Window rectangles (left, top, right, bottom; right and bottom exclusive) of
# what the window shows on its background, which must lie on the opaque card.
ON_CARD = {
    "frame1": (95, 240, 426, 411),
    "frameZidingyi": (70, 230, 411, 411),
    "frameJindu": (50, 190, 411, 330),
    "framejieshu": (50, 220, 431, 360),
    "closeButton": (325, 15, 345, 35),
    "logo": (155, 70, 302, 209),
}
# The span of the pages' own controls, whose texts are dark: the card must be
# light there.
TEXT_AREA = (70, 232, 396, 407)
# The card is narrower at the top, so the close button sits at its top-right
# corner: left of the header and beside the close button there is nothing.
OFF_CARD = {
    "left of the header": (0, 0, 90, 130),
    "right of the close button": (370, 0, 460, 130),
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def pixels(image, rect):
    return image.crop(rect).getdata()


def check_pngs(folder):
    for name, size in PNG_SIZES.items():
        with open(os.path.join(folder, name), "rb") as f:
            head = f.read(29)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "%s is not a PNG" % name)
        width, height, depth, colour_type = struct.unpack(">IIBB", head[16:26])
        check((width, height) == size, "%s is %dx%d, expected %dx%d" % ((name, width, height) + size))
        check((depth, colour_type) == (8, 6),
              "%s has bit depth %d and colour type %d, expected 8-bit RGBA (8, 6)" % (name, depth, colour_type))

    # Pictures on a transparent background leave their corner clear; the
    # unused background is a whole, opaque picture.
    for name in ("ico.png", "logo.png", "close0.png", "close1.png"):
        image = Image.open(os.path.join(folder, name)).convert("RGBA")
        alpha = image.getchannel("A")
        check(alpha.getpixel((0, 0)) == 0, "%s has no transparent background" % name)
        check(alpha.getextrema()[1] == 255, "%s has no opaque pixel" % name)
    bj = Image.open(os.path.join(folder, "bj.png")).convert("RGBA")
    check(bj.getchannel("A").getextrema() == (255, 255), "bj.png is not opaque throughout")
    normal = Image.open(os.path.join(folder, "close0.png")).convert("RGBA")
    hover = Image.open(os.path.join(folder, "close1.png")).convert("RGBA")
    check(normal.tobytes() != hover.tobytes(), "the close button looks the same under the mouse")


def check_card(folder):
    card = Image.open(os.path.join(folder, "bj0.png")).convert("RGBA")
    alpha = card.getchannel("A")
    for name, rect in ON_CARD.items():
        check(min(pixels(alpha, rect)) == 255, "%s %r is not wholly on the opaque card" % (name, rect))
    for name, rect in OFF_CARD.items():
        check(max(pixels(alpha, rect)) == 0, "the card is not transparent %s %r" % (name, rect))
    luma = card.convert("L")
    darkest = min(pixels(luma, TEXT_AREA))
    check(darkest >= 220, "the area under the pages' texts is too dark (luma %d)" % darkest)


def check_animation(folder):
    path = os.path.join(folder, "flash.gif")
    with open(path, "rb") as f:
        check(f.read(6) == b"GIF89a", "flash.gif is not a GIF89a")
    gif = Image.open(path)
    check(gif.size == (480, 480), "flash.gif is %dx%d" % gif.size)
    check(gif.info.get("loop") == 0, "flash.gif does not loop without end (loop %r)" % gif.info.get("loop"))
    delays = []
    for index in range(gif.n_frames):
        gif.seek(index)
        delays.append(gif.info.get("duration"))
    check(len(delays) == 89, "flash.gif has %d frames, expected 89" % len(delays))
    check(set(delays) == {40}, "flash.gif frame delays are %r, expected 40 ms each" % sorted(set(delays)))


def check_redraw(folder, script, ico_file):
    with tempfile.TemporaryDirectory() as work:
        new_ico = os.path.join(work, "installer.ico")
        subprocess.run([sys.executable, script, "--images", work, "--icon", new_ico], check=True)
        committed = [(os.path.join(folder, n), os.path.join(work, n))
                     for n in sorted(PNG_SIZES) + ["flash.gif"]]
        for old, new in committed + [(ico_file, new_ico)]:
            with open(old, "rb") as a, open(new, "rb") as b:
                check(a.read() == b.read(), "%s differs from what the drawing script draws" % old)


def main(argv):
    if len(argv) == 1:
        check_pngs(argv[0])
        check_card(argv[0])
        check_animation(argv[0])
    elif len(argv) == 4 and argv[1] == "--redraw":
        check_redraw(argv[0], argv[2], argv[3])
    else:
        sys.exit(__doc__)
    for message in failures:
        print("FAIL:", message)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
