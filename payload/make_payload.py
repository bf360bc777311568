#!/usr/bin/env python3
"""Builds the product tree that the installer carries and cuts its zip into
the seven volumes that the installer's bundle holds.

The tree is a generated stand-in for the real product: the demo program
built from payload/product/ as Quorant.exe, and a placeholder of the listed
size for every other file of tree.txt. The placeholders are derived from a
fixed seed and every entry carries one fixed time, so each build writes the
same bytes; 7-Zip sorts the entries itself.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

SEED = b"Quorant payload 1"
TOP = "Quorant"
ARCHIVE = "Quorant.zip"
VOLUME_SIZE = 9 * 1024 * 1024
VOLUME_COUNT = 7
FIXED_TIME = 1471521600  # 2016-08-18 12:00:00 UTC
CHUNK = 1 << 20
# The listed sizes make room for a demo program that deflates to this much.
# A larger one (a statically linked Windows build is 17 MB) would push the
# zip past seven volumes: the largest placeholder gives up as much.
PRODUCT_ROOM = 64 * 1024


def skewed_byte_table():
    """Maps uniform bytes onto a skewed set so that the placeholders deflate
    to about the share that real libraries do (roughly 41 %). Half of the
    bytes become zero and the rest one of a few values: unlike long runs of
    a single byte, this keeps the inflater busy on every byte, so unpacking
    costs what it costs for the real product."""
    zero_share, others = 135, 15
    table = bytearray(256)
    for i in range(zero_share, 256):
        table[i] = 1 + ((i - zero_share) % others) * 17
    return bytes(table)


TABLE = skewed_byte_table()


def read_tree(listing):
    """Returns (size, path) pairs; size is None for the demo program."""
    entries = []
    for number, line in enumerate(listing.read_text(encoding="ascii").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        size, path = line.split()
        if size == "product":
            entries.append((None, path))
        elif size.isdigit():
            entries.append((int(size), path))
        else:
            sys.exit(f"{listing}:{number}: size or 'product' expected, found {size!r}")
    return entries


def write_placeholder(target, path, size):
    header = f"Placeholder for {TOP}/{path}, generated for the installer's tests.\n".encode("ascii")
    if size < len(header):
        sys.exit(f"{path}: {size} bytes is too small for a placeholder")
    key = SEED + b"\0" + path.encode("ascii") + b"\0"
    with open(target, "wb") as out:
        out.write(header)
        remaining, index = size - len(header), 0
        while remaining:
            n = min(CHUNK, remaining)
            out.write(hashlib.shake_256(key + index.to_bytes(4, "little")).digest(n).translate(TABLE))
            remaining -= n
            index += 1


def make_room_for(product, entries):
    """Shrinks the largest placeholder by what the product deflates to beyond
    PRODUCT_ROOM, so that the zip keeps its size whatever the product is."""
    extra = len(zlib.compress(product.read_bytes(), 6)) - PRODUCT_ROOM
    if extra <= 0:
        return entries
    sample = hashlib.shake_256(SEED).digest(CHUNK).translate(TABLE)
    ratio = len(zlib.compress(sample, 6)) / len(sample)
    largest = max((size, i) for i, (size, _) in enumerate(entries) if size is not None)[1]
    size, path = entries[largest]
    shrunk = size - int(extra / ratio)
    if shrunk < size // 4:
        sys.exit(f"{product}: too large to carry ({extra + PRODUCT_ROOM} bytes deflated)")
    print(f"{path}: {shrunk} bytes instead of {size}, to make room for {product.name}")
    return entries[:largest] + [(shrunk, path)] + entries[largest + 1:]


def build_tree(entries, product, work):
    root = work / TOP
    if root.exists():
        shutil.rmtree(root)
    root.mkdir(parents=True)
    folders = {root}
    for size, path in entries:
        target = root / path
        if target.parent not in folders:
            target.parent.mkdir(parents=True)
            folders.add(target.parent)
        if size is None:
            shutil.copyfile(product, target)
            target.chmod(0o755)
        else:
            write_placeholder(target, path, size)
            target.chmod(0o644)
        os.utime(target, (FIXED_TIME, FIXED_TIME))
    # Folder times last: writing their files moved them.
    for folder in sorted(folders, key=lambda f: len(f.parts), reverse=True):
        folder.chmod(0o755)
        os.utime(folder, (FIXED_TIME, FIXED_TIME))


def make_volumes(archiver, work, out):
    out.mkdir(parents=True, exist_ok=True)
    # 7-Zip would add to an existing volume set instead of replacing it.
    for old in out.glob(ARCHIVE + ".*"):
        old.unlink()
    # Zip keeps local time; one zone for every build keeps the bytes equal.
    env = dict(os.environ, TZ="UTC")
    subprocess.run([archiver, "a", "-tzip", "-v9m", "-bd", "-bso0", "-bsp0",
                    str((out / ARCHIVE).resolve()), TOP],
                   cwd=work, env=env, check=True)


def check_volumes(out):
    """The installer stages exactly seven volumes; any other cut would leave
    it with a broken archive, so a build that makes one fails here."""
    expected = [f"{ARCHIVE}.{n:03d}" for n in range(1, VOLUME_COUNT + 1)]
    found = sorted(p.name for p in out.glob(ARCHIVE + ".*"))
    if found != expected:
        sys.exit(f"expected volumes {expected}, 7-Zip wrote {found}")
    sizes = [(out / name).stat().st_size for name in expected]
    if any(size != VOLUME_SIZE for size in sizes[:-1]):
        sys.exit(f"volumes 1 to {VOLUME_COUNT - 1} must hold {VOLUME_SIZE} bytes each: {sizes}")
    return sum(sizes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--product", type=Path, required=True, help="the built demo program")
    parser.add_argument("--archiver", required=True, help="7-Zip's console program (7zz)")
    parser.add_argument("--tree", type=Path, required=True, help="the listing of the product tree")
    parser.add_argument("--work", type=Path, required=True, help="folder to build the tree in")
    parser.add_argument("--out", type=Path, required=True, help="folder for the volumes")
    args = parser.parse_args()

    build_tree(make_room_for(args.product, read_tree(args.tree)), args.product, args.work)
    make_volumes(args.archiver, args.work, args.out)
    total = check_volumes(args.out)
    print(f"{ARCHIVE}: {total} bytes in {VOLUME_COUNT} volumes")


if __name__ == "__main__":
    main()
