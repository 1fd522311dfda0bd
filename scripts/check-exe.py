#!/usr/bin/python3
"""Checks the Windows program file: an x86-64 executable of the graphical subsystem that imports
only system DLLs, with the icon in six PNG sizes, the version resource and the application
manifest. Prints what it read and exits non-zero when anything differs.
Usage: check-exe.py build-win/Kavelin.exe
Run with Debian's own Python, which has python3-pefile."""
import struct
import sys
import xml.etree.ElementTree as ET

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
# The manifest Windows reads at start: resource 1 of type RT_MANIFEST.
RT_MANIFEST = 24
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# The one identifier Windows 10 and Windows 11 share.
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
COMMON_CONTROLS = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                   "publicKeyToken": "6595b64144ccf1df"}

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


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    expect(list(manifests) == [1], f"one manifest, resource 1 (found {sorted(manifests)})")
    if 1 not in manifests:
        return
    try:
        root = ET.fromstring(manifests[1])
    except ET.ParseError as e:
        expect(False, f"the manifest is XML ({e})")
        return
    expect(root.tag == f"{{{ASM_V1}}}assembly" and root.get("manifestVersion") == "1.0",
           f"an assembly manifest, version 1.0 ({root.tag} {root.get('manifestVersion')})")
    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    expect(identity is not None and identity.get("version") == VERSION
           and identity.get("processorArchitecture") == "amd64",
           f"its identity: version {VERSION}, amd64")
    controls = [d.attrib for d in root.iterfind(
        f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")]
    expect(any(all(c.get(k) == v for k, v in COMMON_CONTROLS.items())
               and c.get("processorArchitecture") in ("*", "amd64") for c in controls),
           "common controls 6")
    settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    aware = settings.findtext(f"{{{SETTINGS_2005}}}dpiAware", "") if settings is not None else ""
    awareness = settings.findtext(f"{{{SETTINGS_2016}}}dpiAwareness", "") if settings is not None else ""
    modes = [m.strip() for m in awareness.split(",")]
    expect(modes[:1] == ["PerMonitorV2"] and aware.strip().lower() == "true/pm",
           f'per-monitor DPI awareness (dpiAwareness "{awareness}", dpiAware "{aware}")')
    systems = [s.get("Id", "").lower() for s in root.iterfind(
        f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/{{{COMPATIBILITY}}}supportedOS")]
    expect(systems == [WINDOWS_10_AND_11], f"supported: Windows 10 and 11 alone ({systems})")
    levels = [r.attrib for r in root.iterfind(
        f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges/"
        f"{{{ASM_V3}}}requestedExecutionLevel")]
    expect(len(levels) == 1 and levels[0].get("level") == "asInvoker"
           and levels[0].get("uiAccess", "false") == "false",
           f"runs with the person's own rights: asInvoker ({levels})")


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
    check_manifest(pe)
    if failures:
        sys.exit(f"check-exe: {len(failures)} failed")
    print(f"check-exe: {sys.argv[1]} is as it ships")


main()
