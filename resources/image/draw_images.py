#!/usr/bin/python3
"""Draws the installer window's images and the executable's icon file.

    python3 resources/image/draw_images.py [--images DIR] [--icon FILE]

With no options it rewrites the committed files: the seven images beside this
script and packaging/windows/installer.ico. The normal build never runs it.
Everything is drawn from geometry (only the word mark uses a font, DejaVu Sans
Bold from fonts-dejavu-core), four or more times larger than needed and then
averaged down, so edges are smooth and a run with the same Pillow and FreeType
writes the same bytes again.
"""

import argparse
import math
import os
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
WORDMARK_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

BOX = Image.Resampling.BOX

# Palette shared by every picture, taken from the window's button and bar sheets.
DEEP_BLUE = (21, 101, 216)
SKY_BLUE = (19, 183, 245)      # install button
LIGHT_BLUE = (77, 210, 255)    # install button, hover
TAIL_CYAN = (190, 240, 255)
WHITE = (255, 255, 255)
FOOTER = (245, 248, 251)
FOOTER_LINE = (228, 235, 242)

# The window's card, in window pixels. The close button (325..345 x 15..35)
# sits in the top-right corner of a narrower raised header that carries the
# logo; the wide body below holds every page, spans the width of the exit
# overlay's box (26..434), and is white wherever a page puts dark text.
WINDOW_SIZE = (460, 416)
HEADER_RECT = (105, 5, 355, 200)
BODY_RECT = (24, 150, 436, 412)
CARD_RADIUS = 14
FILLET_RADIUS = 16
FOOTER_TOP = 380


def supersample(size, paint, factor=4):
    """Paints at factor times the size and averages down to size."""
    big = Image.new("RGBA", (size[0] * factor, size[1] * factor), (0, 0, 0, 0))
    paint(big, factor)
    return big.resize(size, BOX)


def shifted_down(image, dy):
    """The image moved down by dy pixels; what leaves the bottom is dropped."""
    moved = Image.new(image.mode, image.size, 0)
    moved.paste(image, (0, dy))
    return moved


def scaled(values, factor):
    return [round(v * factor) for v in values]


def gradient(size, start, end):
    """A start-to-end colour ramp from the top-left corner to the bottom-right."""
    ramp = Image.linear_gradient("L")
    vertical = ramp.resize(size, Image.Resampling.BILINEAR)
    horizontal = ramp.rotate(90, expand=True).resize(size, Image.Resampling.BILINEAR)
    mask = ImageChops.add(vertical, horizontal, scale=2.0)
    return Image.composite(Image.new("RGBA", size, end + (255,)),
                           Image.new("RGBA", size, start + (255,)), mask)


def fill_with(target, colour_image, mask):
    """Composites colour_image onto target wherever mask allows."""
    layer = colour_image.copy()
    layer.putalpha(ImageChops.multiply(colour_image.getchannel("A"), mask))
    target.alpha_composite(layer)


def draw_q_mark(image, cx, cy, radius, stroke, ring=WHITE, tail=TAIL_CYAN, alpha=255):
    """The product's mark: a ring with a tail that cuts through it at the lower right."""
    w, h = image.size
    ring_layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(ring_layer)
    d.ellipse((cx - radius, cy - radius, cx + radius, cy + radius),
              outline=ring + (alpha,), width=max(1, round(stroke)))

    inner = radius - stroke / 2
    start = (cx + 0.30 * inner, cy + 0.30 * inner)
    end = (cx + 1.02 * radius, cy + 1.02 * radius)
    gap = stroke * 0.55
    _thick_line(ImageDraw.Draw(ring_layer), start, end, stroke + 2 * gap, (0, 0, 0, 0))
    image.alpha_composite(ring_layer)

    tail_layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    _thick_line(ImageDraw.Draw(tail_layer), start, end, stroke, tail + (alpha,))
    image.alpha_composite(tail_layer)


def _thick_line(draw, start, end, width, colour):
    """A straight stroke with round caps."""
    draw.line((tuple(start), tuple(end)), fill=colour, width=max(1, round(width)))
    r = width / 2
    for x, y in (start, end):
        draw.ellipse((x - r, y - r, x + r, y + r), fill=colour)


def wordmark(draw, centre_x, top, height, colour):
    font = ImageFont.truetype(WORDMARK_FONT, round(height))
    draw.text((centre_x, top), "Quorant", font=font, fill=colour, anchor="mt")


def card_mask(size, factor):
    """The window's opaque outline: header and body joined by concave fillets."""
    mask = Image.new("L", size, 0)
    d = ImageDraw.Draw(mask)
    radius = CARD_RADIUS * factor
    d.rounded_rectangle(scaled(HEADER_RECT, factor), radius=radius, fill=255)
    d.rounded_rectangle(scaled(BODY_RECT, factor), radius=radius, fill=255)
    f = FILLET_RADIUS * factor
    join_y = BODY_RECT[1] * factor
    for join_x, side in ((HEADER_RECT[0] * factor, -1), (HEADER_RECT[2] * factor, 1)):
        corner = (join_x, join_y - f, join_x + side * f, join_y)
        d.rectangle((min(corner[0], corner[2]), corner[1], max(corner[0], corner[2]), corner[3]),
                    fill=255)
        ccx = join_x + side * f
        ccy = join_y - f
        d.ellipse((ccx - f, ccy - f, ccx + f, ccy + f), fill=0)
    return mask


def header_edge(x):
    """Lower edge of the blue header: a shallow arc, lowest (y 226) in the middle."""
    t = (x - 230) / 206
    return 214 + 12 * (1 - t * t)


def accent_edge(x):
    """A lighter wave just below the header's edge; stays above y 232, where texts begin."""
    return 219 + 8 * math.sin((x - 24) / 412 * 2 * math.pi + 0.9)


def region_above(size, factor, edge):
    mask = Image.new("L", size, 0)
    points = [(0, 0)]
    for x in range(0, WINDOW_SIZE[0] + 1, 2):
        points.append((x * factor, edge(x) * factor))
    points.append((WINDOW_SIZE[0] * factor, 0))
    ImageDraw.Draw(mask).polygon(points, fill=255)
    return mask


def soft_circles(size, factor, circles):
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    for cx, cy, r, a in circles:
        d.ellipse(scaled((cx - r, cy - r, cx + r, cy + r), factor), fill=WHITE + (a,))
    return layer


def draw_window_background():
    def paint(big, k):
        size = big.size
        shape = card_mask(size, k)

        card = Image.new("RGBA", size, (0, 0, 0, 0))
        fill_with(card, Image.new("RGBA", size, WHITE + (255,)), shape)

        footer = Image.new("L", size, 0)
        ImageDraw.Draw(footer).rectangle((0, FOOTER_TOP * k, size[0], size[1]), fill=255)
        fill_with(card, Image.new("RGBA", size, FOOTER + (255,)), ImageChops.multiply(shape, footer))
        rule = Image.new("L", size, 0)
        ImageDraw.Draw(rule).rectangle((0, FOOTER_TOP * k, size[0], (FOOTER_TOP + 1) * k - 1), fill=255)
        fill_with(card, Image.new("RGBA", size, FOOTER_LINE + (255,)), ImageChops.multiply(shape, rule))

        accent = ImageChops.multiply(shape, region_above(size, k, accent_edge))
        fill_with(card, Image.new("RGBA", size, LIGHT_BLUE + (110,)), accent)

        header = ImageChops.multiply(shape, region_above(size, k, header_edge))
        fill_with(card, gradient(size, DEEP_BLUE, SKY_BLUE), header)
        bubbles = soft_circles(size, k, [(120, 30, 58, 22), (96, 196, 34, 16),
                                         (372, 178, 52, 18), (318, 120, 22, 14)])
        fill_with(card, bubbles, header)

        big.alpha_composite(card)

    card = supersample(WINDOW_SIZE, paint)

    # A soft shadow below the card, so it lifts off whatever lies behind the window.
    shadow_shape = card.getchannel("A").filter(ImageFilter.GaussianBlur(4))
    shadow_alpha = shadow_shape.point(lambda v: v * 70 // 255)
    shadow = Image.new("RGBA", WINDOW_SIZE, (16, 40, 72, 0))
    shadow.putalpha(shifted_down(shadow_alpha, 2))
    shadow.alpha_composite(card)
    return shadow


def draw_logo():
    size = (147, 139)

    def paint(big, k):
        glow = Image.new("RGBA", big.size, (0, 0, 0, 0))
        draw_q_mark(glow, 73.5 * k, 50 * k, 40 * k, 11 * k, ring=(10, 60, 140), tail=(10, 60, 140), alpha=90)
        glow = glow.filter(ImageFilter.GaussianBlur(3 * k))
        big.alpha_composite(shifted_down(glow, 2 * k))
        draw_q_mark(big, 73.5 * k, 50 * k, 40 * k, 11 * k)
        d = ImageDraw.Draw(big)
        wordmark(d, 73.5 * k, 101 * k, 27 * k, WHITE + (255,))

    return supersample(size, paint, factor=6)


def icon_face(size):
    """The product icon at one pixel size: a blue rounded tile with the mark."""
    def paint(big, k):
        s = size * k
        margin = s * 0.04 if size >= 32 else 0
        tile = (margin, margin, s - margin - 1, s - margin - 1)
        mask = Image.new("L", big.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle(tile, radius=round(s * 0.22), fill=255)
        fill_with(big, gradient(big.size, DEEP_BLUE, SKY_BLUE), mask)
        stroke = max(s * 0.105, 1.6 * k)
        draw_q_mark(big, s * 0.48, s * 0.48, s * 0.28, stroke)

    return supersample((size, size), paint, factor=8 if size <= 64 else 4)


def close_face(hover):
    def paint(big, k):
        d = ImageDraw.Draw(big)
        if hover:
            d.ellipse(scaled((1, 1, 31, 31), k), fill=(232, 72, 85, 255))
        colour = WHITE + (255,)
        for a, b in (((9.5, 9.5), (22.5, 22.5)), ((22.5, 9.5), (9.5, 22.5))):
            _thick_line(d, scaled(a, k), scaled(b, k), 3.2 * k, colour)

    return supersample((32, 32), paint, factor=8)


def draw_unused_background():
    size = (550, 398)

    def paint(big, k):
        big.alpha_composite(gradient(big.size, DEEP_BLUE, SKY_BLUE))
        for offset, colour, alpha in ((250, LIGHT_BLUE, 90), (290, WHITE, 60), (330, WHITE, 255)):
            points = [(0, big.size[1])]
            for x in range(0, size[0] + 1, 2):
                y = offset + 18 * math.sin(x / size[0] * 2 * math.pi + offset / 40)
                points.append((x * k, y * k))
            points.append((big.size[0], big.size[1]))
            layer = Image.new("RGBA", big.size, (0, 0, 0, 0))
            ImageDraw.Draw(layer).polygon(points, fill=colour + (alpha,))
            big.alpha_composite(layer)
        big.alpha_composite(soft_circles(big.size, k, [(70, 60, 48, 20), (480, 40, 70, 16),
                                                       (300, 210, 26, 18), (150, 220, 16, 22)]))
        draw_q_mark(big, 275 * k, 130 * k, 62 * k, 16 * k)
        wordmark(ImageDraw.Draw(big), 275 * k, 214 * k, 36 * k, WHITE + (255,))

    return supersample(size, paint)


def flash_frames(count=89):
    """An endless loading animation: a comet circling a gently pulsing mark."""
    size = (480, 480)
    frames = []
    for i in range(count):
        phase = i / count

        def paint(big, k, phase=phase):
            d = ImageDraw.Draw(big)
            d.rectangle((0, 0, big.size[0], big.size[1]), fill=WHITE + (255,))
            track = scaled((70, 70, 410, 410), k)
            d.ellipse(track, outline=(232, 241, 248, 255), width=12 * k)
            head = phase * 360 - 90
            for step in range(48):
                a = step / 48
                colour = tuple(round(SKY_BLUE[c] + (DEEP_BLUE[c] - SKY_BLUE[c]) * a) for c in range(3))
                d.arc(track, head - 120 + a * 120 - 3, head - 120 + (step + 1) / 48 * 120,
                      fill=colour + (round(40 + 215 * a),), width=12 * k)
            pulse = 1 + 0.07 * math.sin(phase * 2 * math.pi)
            mark = Image.new("RGBA", big.size, (0, 0, 0, 0))
            draw_q_mark(mark, 240 * k, 212 * k, 62 * pulse * k, 17 * pulse * k,
                        ring=DEEP_BLUE, tail=SKY_BLUE)
            big.alpha_composite(mark)
            wordmark(d, 240 * k, 300 * k, 38 * k, DEEP_BLUE + (255,))

        frames.append(supersample(size, paint, factor=3).convert("RGB"))

    # One palette for all frames keeps colours steady from frame to frame. Its
    # near-white entries become pure white: the mapping onto a palette goes by
    # coarse colour cells, and would otherwise tint the white background.
    palette = frames[count // 4].quantize(colors=128, method=Image.Quantize.MEDIANCUT)
    entries = palette.getpalette()
    for n in range(0, len(entries), 3):
        if min(entries[n:n + 3]) >= 246:
            entries[n:n + 3] = WHITE
    palette.putpalette(entries)
    return [f.quantize(palette=palette, dither=Image.Dither.NONE) for f in frames]


ICON_SIZES = (256, 128, 64, 48, 32, 24, 16)


def ico_file(images):
    """An .ico of uncompressed 32-bit DIBs, each with its 1-bit AND mask."""
    blobs = [_icon_dib(im) for im in images]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for im, blob in zip(images, blobs):
        w, h = im.size
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return directory + b"".join(blobs)


def _icon_dib(im):
    w, h = im.size
    stride = (w + 31) // 32 * 4
    pixels = im.tobytes("raw", "BGRA")
    rows = [pixels[y * w * 4:(y + 1) * w * 4] for y in range(h)]
    alpha = im.getchannel("A").tobytes()
    mask_rows = []
    for y in range(h):
        bits = bytearray(stride)
        for x in range(w):
            # A pixel that is mostly see-through is masked out for readers
            # that ignore the alpha channel.
            if alpha[y * w + x] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(bits))
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0,
                         w * h * 4 + stride * h, 0, 0, 0, 0)
    return header + b"".join(reversed(rows)) + b"".join(reversed(mask_rows))


def save_png(image, path):
    assert image.mode == "RGBA"
    image.save(path, format="PNG", optimize=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--images", default=HERE, help="folder for the seven images")
    parser.add_argument("--icon", default=os.path.join(REPO, "packaging", "windows", "installer.ico"),
                        help="path of the executable's .ico")
    args = parser.parse_args(argv)
    os.makedirs(args.images, exist_ok=True)

    save_png(draw_window_background(), os.path.join(args.images, "bj0.png"))
    save_png(draw_logo(), os.path.join(args.images, "logo.png"))
    save_png(close_face(hover=False), os.path.join(args.images, "close0.png"))
    save_png(close_face(hover=True), os.path.join(args.images, "close1.png"))
    save_png(icon_face(60), os.path.join(args.images, "ico.png"))
    save_png(draw_unused_background(), os.path.join(args.images, "bj.png"))

    frames = flash_frames()
    frames[0].save(os.path.join(args.images, "flash.gif"), format="GIF", save_all=True,
                   append_images=frames[1:], duration=40, loop=0, optimize=False, disposal=1)

    with open(args.icon, "wb") as out:
        out.write(ico_file([icon_face(s) for s in ICON_SIZES]))


if __name__ == "__main__":
    main(sys.argv[1:])
