#!/usr/bin/python3
"""Compiles the executable's .rc with windres and checks what the result holds.

    check_windows_resources.py WINDRES RC_FILE

The .res format is read here directly: a run of entries, each a header
(data size, header size, type, name, language, ...) followed by its data.
"""

import os
import struct
import subprocess
import sys
import tempfile

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
ENGLISH_US = 1033

# (pixels, bytes of the DIB with its AND mask), in group order; icon IDs 1..7.
ICON_IMAGES = [(256, 270376), (128, 67624), (64, 16936), (48, 9640),
               (32, 4264), (24, 2440), (16, 1128)]

STRING_KEYS = ["CompanyName", "FileDescription", "FileVersion", "InternalName",
               "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"]
FIXED_STRINGS = {"FileVersion": "1.5", "ProductName": "Quorant", "ProductVersion": "1.5"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def align4(n):
    return (n + 3) & ~3


def read_id(data, pos):
    """A resource type or name: 0xFFFF then an ordinal, or a NUL-ended UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    entries = []
    pos = 0
    while pos < len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = align4(p)
        _data_version, _flags, language = struct.unpack_from("<IHH", data, p)
        body = data[pos + header_size:pos + header_size + data_size]
        entries.append((rtype, name, language, body))
        pos = align4(pos + header_size + data_size)
    # The first entry is the empty one that marks a 32-bit .res file.
    if check(entries and entries[0][:2] == (0, 0) and not entries[0][3],
             "the .res does not start with the empty marker entry"):
        entries = entries[1:]
    return entries


def read_block(data, pos):
    """One node of a version block: (key, value bytes, value type, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_bytes]
    children = []
    child = align4(value_start + value_bytes)
    while child < end:
        node = read_block(data, child)
        children.append(node)
        child = align4(node[4])
    return key, value, value_type, children, end


def check_icons(resources):
    groups = [r for r in resources if r[0] == RT_GROUP_ICON]
    if not check([g[1] for g in groups] == ["IDI_ICON1"],
                 "expected one icon group IDI_ICON1, found %r" % [g[1] for g in groups]):
        return
    group = groups[0][3]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind, count) == (0, 1, len(ICON_IMAGES)),
          "icon group header is %r" % ((reserved, kind, count),))
    icons = {r[1]: r[3] for r in resources if r[0] == RT_ICON}
    check(sorted(icons) == list(range(1, len(ICON_IMAGES) + 1)),
          "icon images have IDs %r" % sorted(icons))

    for index, (pixels, size) in enumerate(ICON_IMAGES):
        if len(group) < 6 + 14 * (index + 1):
            break  # the count above already failed
        entry = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        expected = (pixels % 256, pixels % 256, 0, 0, 1, 32, size, index + 1)
        check(entry == expected, "group entry %d is %r, expected %r" % (index + 1, entry, expected))

        image = icons.get(index + 1, b"")
        if not check(len(image) == size, "icon %d holds %d bytes, expected %d"
                     % (index + 1, len(image), size)):
            continue
        check(not image.startswith(b"\x89PNG"), "icon %d is PNG-compressed" % (index + 1))
        header = struct.unpack_from("<IiiHHI", image, 0)
        check(header == (40, pixels, 2 * pixels, 1, 32, 0),
              "icon %d DIB header is %r" % (index + 1, header))


def check_version(resources):
    blocks = [r for r in resources if r[0] == RT_VERSION]
    if not check([b[1] for b in blocks] == [1], "expected one version block named 1"):
        return
    key, fixed, _, children, _ = read_block(blocks[0][3], 0)
    check(key == "VS_VERSION_INFO", "version block key is %r" % key)
    fields = struct.unpack_from("<13I", fixed, 0)
    signature, _struc, file_ms, file_ls, product_ms, product_ls, mask, flags, os_, ftype, subtype, date_ms, date_ls = fields
    check(signature == 0xFEEF04BD, "fixed version info signature is %#x" % signature)
    check((file_ms, file_ls) == (0x00010005, 0), "file version is %#x.%#x" % (file_ms, file_ls))
    check((product_ms, product_ls) == (0x00010005, 0),
          "product version is %#x.%#x" % (product_ms, product_ls))
    check((mask, flags, os_, ftype, subtype, date_ms, date_ls) == (0x3F, 0, 4, 1, 0, 0, 0),
          "flags mask, flags, OS, type, subtype, date are %r"
          % ((mask, flags, os_, ftype, subtype, date_ms, date_ls),))

    check([c[0] for c in children] == ["StringFileInfo", "VarFileInfo"],
          "version block children are %r" % [c[0] for c in children])
    for child in children:
        if child[0] == "StringFileInfo":
            tables = child[3]
            check([t[0] for t in tables] == ["080804b0"], "string tables are %r" % [t[0] for t in tables])
            if tables:
                strings = [(s[0], s[1].decode("utf-16-le").rstrip("\0")) for s in tables[0][3]]
                check([k for k, _ in strings] == STRING_KEYS, "string keys are %r" % [k for k, _ in strings])
                for k, v in strings:
                    check(bool(v) and v == FIXED_STRINGS.get(k, v), "%s is %r" % (k, v))
        elif child[0] == "VarFileInfo":
            var = child[3]
            check([(v[0], v[1]) for v in var] == [("Translation", struct.pack("<HH", 0x0808, 1200))],
                  "VarFileInfo holds %r" % [(v[0], v[1]) for v in var])


def main(windres, rc_file):
    with tempfile.TemporaryDirectory() as work:
        res_path = os.path.join(work, "installer.res")
        coff_path = os.path.join(work, "installer.o")
        # The host's C preprocessor serves: the file includes no header.
        common = [windres, "--preprocessor=cpp", "-I", os.path.dirname(os.path.abspath(rc_file)), "-i", rc_file]
        for fmt, out in (("res", res_path), ("coff", coff_path)):
            result = subprocess.run(common + ["-O", fmt, "-o", out], capture_output=True, text=True)
            if result.returncode != 0:
                print("windres -O %s failed:\n%s" % (fmt, result.stderr))
                return 1
        with open(coff_path, "rb") as f:
            machine = struct.unpack("<H", f.read(2))[0]
        check(machine == 0x014C, "the object is for machine %#x, not i386" % machine)
        with open(res_path, "rb") as f:
            resources = read_res(f.read())

    kinds = sorted((r[0], str(r[1])) for r in resources)
    expected = sorted([(RT_ICON, str(n)) for n in range(1, 8)]
                      + [(RT_GROUP_ICON, "IDI_ICON1"), (RT_VERSION, "1")])
    check(kinds == expected, "resources are %r, expected %r" % (kinds, expected))
    for rtype, name, language, _ in resources:
        check(language == ENGLISH_US, "resource %r/%r has language %d" % (rtype, name, language))
    check_icons(resources)
    check_version(resources)

    for message in failures:
        print("FAIL:", message)
    print("%d resources checked, %d failures" % (len(resources), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
