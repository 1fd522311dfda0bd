#!/usr/bin/python3
"""Checks the Windows program file: an x86-64 executable of the graphical subsystem that imports
only system DLLs, with the icon in six PNG sizes and the version resource. Prints what it read
and exits non-zero when anything differs. Usage: check-exe.py build-win/Kavelin.exe
Run with Debian's own Python, which has python3-pefile."""
import struct
import sys

import pefile

# What the program may import: libraries of every Windows. shell32, ole32 and user32 are not
# among them: the program loads them on first use.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "mswsock.dll", "winhttp.dll",
               "crypt32.dll", "bcrypt.dll", "advapi32.dll"}
ICON_SIZES = [256, 64, 48, 32, 24, 16]
VERSION = "1.0.0.0"
STRINGS = {
    "CompanyName": "Orvanel",
    "FileDescription": "Kavelin",
    "ProductName": "Kavelin",
    "FileVersion": VERSION,
    "ProductVersion": VERSION,
}
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

failures = []


def expect(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def resources(pe, type_id):
    """The data of every resource of one type, by name id, first language."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            lang = name.directory.entries[0]
            found[name.id] = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return found


def check_icon(pe):
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    icons = resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])
    expect(len(groups) == 1, f"one icon group (found {len(groups)})")
    if not groups:
        return
    group = next(iter(groups.values()))
    _, _, count = struct.unpack_from("<HHH", group, 0)
    sizes = []
    for i in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        data = icons.get(icon_id, b"")
        is_png = data.startswith(PNG_SIGNATURE)
        png_w, png_h, depth, color = struct.unpack_from(">IIBB", data, 16) if is_png else (0, 0, 0, 0)
        size = width or 256
        sizes.append(size)
        expect(is_png and png_w == png_h == size and (height or 256) == size,
               f"icon entry {i + 1}: {size} px, stored as PNG ({png_w}x{png_h})")
        # 32 bits per pixel: 8-bit samples with alpha (PNG colour type 6).
        expect(bits == 32 and depth == 8 and color == 6,
               f"icon entry {i + 1}: 32 bits per pixel (directory {bits}, PNG depth {depth} type {color})")
    expect(sizes == ICON_SIZES, f"icon sizes {sizes}")


def check_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    expect(fixed is not None, "a version resource")
    if fixed is None:
        return

    def quad(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    file_version = quad(fixed.FileVersionMS, fixed.FileVersionLS)
    product_version = quad(fixed.ProductVersionMS, fixed.ProductVersionLS)
    expect(file_version == VERSION, f"FILEVERSION {file_version}")
    expect(product_version == VERSION, f"PRODUCTVERSION {product_version}")
    strings = {}
    for info in pe.FileInfo[0] if pe.FileInfo else []:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                for key, value in table.entries.items():
                    strings[key.decode("utf-8")] = value.decode("utf-8")
    for key, value in STRINGS.items():
        expect(strings.get(key) == value, f'{key} "{strings.get(key)}"')


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    pe = pefile.PE(sys.argv[1])
    machine = pe.FILE_HEADER.Machine
    expect(machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], f"machine 0x{machine:04x} (x86-64)")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    expect(subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
           f"subsystem {subsystem} (2, graphical)")
    imports = [entry.dll.decode("ascii") for entry in pe.DIRECTORY_ENTRY_IMPORT]
    for dll in imports:
        expect(dll.lower() in SYSTEM_DLLS, f"imports {dll}")
    check_icon(pe)
    check_version(pe)
    if failures:
        sys.exit(f"check-exe: {len(failures)} failed")
    print(f"check-exe: {sys.argv[1]} is as it ships")


main()
