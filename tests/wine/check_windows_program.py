#!/usr/bin/python3
"""Checks a Windows executable of the installer without running it.

    check_windows_program.py <QuorantSetup.exe> <i386|amd64> <7z.exe carried> <Quorant.exe carried>

- a GUI program for the named machine;
- it imports Windows' own DLLs only: Qt, the C++ runtime and the thread
  library are linked in, so it runs from wherever it is copied to;
- its resources hold the icon group of seven images and the version block
  with file and product version 1.5;
- the archiver and the product it carries are Windows programs for the same
  machine, and the archiver's bytes are inside the executable.
"""

import sys

import pefile

MACHINES = {"i386": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
            "amd64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}
GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]

# DLLs that every Windows from 7 on has in its system folder.
SYSTEM_DLLS = {
    "advapi32.dll", "comdlg32.dll", "d3d9.dll", "dwmapi.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "mpr.dll", "netapi32.dll", "ole32.dll", "oleaut32.dll",
    "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "ws2_32.dll", "wtsapi32.dll", "crypt32.dll", "dxgi.dll",
    "d3d11.dll", "secur32.dll", "iphlpapi.dll", "bcrypt.dll",
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def imports(pe):
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return sorted(entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))


def resources(pe):
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    return {kind.id: list(kind.directory.entries) for kind in directory.entries} if directory else {}


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def check_program(path, machine, what):
    pe = pefile.PE(path, fast_load=True)
    check(pe.FILE_HEADER.Machine == MACHINES[machine],
          f"{what} is built for machine {pe.FILE_HEADER.Machine:#x}, not {machine}")
    needed = imports(pe)
    foreign = [dll for dll in needed if dll not in SYSTEM_DLLS]
    check(not foreign, f"{what} needs DLLs that Windows does not have: {foreign}")
    return pe, needed


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    installer, machine, archiver, product = argv[1:]
    pe, needed = check_program(installer, machine, installer)
    check(pe.OPTIONAL_HEADER.Subsystem == GUI, f"{installer} is not a GUI program")
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = resources(pe)
    groups = found.get(pefile.RESOURCE_TYPE["RT_GROUP_ICON"], [])
    icons = found.get(pefile.RESOURCE_TYPE["RT_ICON"], [])
    check(len(groups) == 1, f"{installer} has {len(groups)} icon groups, not one")
    check(len(icons) == 7, f"{installer} has {len(icons)} icon images, not seven")
    strings = version_strings(pe)
    for key in ("FileVersion", "ProductVersion"):
        check(strings.get(key) == "1.5", f"{installer}'s {key} is {strings.get(key)!r}, not '1.5'")
    check(strings.get("ProductName") == "Quorant",
          f"{installer}'s ProductName is {strings.get('ProductName')!r}")

    check_program(archiver, machine, "the carried archiver")
    check_program(product, machine, "the carried product")
    with open(installer, "rb") as program, open(archiver, "rb") as carried:
        check(carried.read() in program.read(), f"{installer} does not carry {archiver}")

    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"ok: {installer} ({machine}, imports {', '.join(needed)})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
