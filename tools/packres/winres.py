#!/usr/bin/env python3
"""Build-time compiler of the stub's standard Windows resources.

The stub carries four resources that Windows itself reads (its own texts
and dialogs are packed separately, see packres.py):

  RT_ICON 1        the program icon: one 32x32 PNG-compressed image
  RT_GROUP_ICON 1  the icon directory that names it
  RT_VERSION 1     the version information Explorer shows
  RT_MANIFEST 1    the application manifest: run as the invoking user,
                   supported Windows versions, Common Controls 6,
                   per-monitor DPI awareness, long paths

It writes a C++ source whose top-level assembly holds the whole resource
tree (directories, data entries, data) in the input section .tvres. The
data entries' addresses are image-relative (.rva), so the linker fills them
in wherever the link script puts the section; the post-link step
(stub/compact_image.py) points the resource data directory at it.

    winres.py --version 0.1.0 --original-filename stub32.exe --out-cpp F.cpp
    winres.py --dump-manifest     (prints the manifest)
    winres.py --dump-icon F.png   (writes the icon image)
"""
import argparse
import struct
import sys
import zlib

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_NEUTRAL, LANG_EN_US = 0, 0x0409
CODE_PAGE_UNICODE = 0x04B0
PRODUCT_NAME = "Tarvok Self-Extractor"
FILE_DESCRIPTION = "Tarvok Self-Extractor"

# Vista, 7, 8, 8.1, 10 and 11 (one id for both).
SUPPORTED_OS = [
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
]


# "requireAdministrator" is 11 characters longer than "asInvoker". (The
# uiAccess attribute is left out: "false" is its default.)
RUN_LEVEL_PAD = len("requireAdministrator") - len("asInvoker")


def manifest():
    """The manifest, with no whitespace between elements and no XML
    declaration (XML 1.0 makes it optional; UTF-8 is the default)."""
    os_ids = "".join('<supportedOS Id="%s"/>' % i for i in SUPPORTED_OS)
    return (
        '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
        '<dependency><dependentAssembly><assemblyIdentity type="win32"'
        ' name="Microsoft.Windows.Common-Controls" version="6.0.0.0"'
        ' processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>'
        '</dependentAssembly></dependency>'
        '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
        # The blanks after the run level let the builder make it
        # requireAdministrator in place, at equal length (mksfx --elevate).
        '<requestedExecutionLevel level="asInvoker"' + ' ' * RUN_LEVEL_PAD + '/>'
        '</requestedPrivileges></security></trustInfo>'
        '<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>'
        + os_ids +
        '</application></compatibility>'
        '<application xmlns="urn:schemas-microsoft-com:asm.v3">'
        '<windowsSettings xmlns:w="http://schemas.microsoft.com/SMI/2016/WindowsSettings">'
        '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>'
        '<w:dpiAwareness>PerMonitorV2, PerMonitor</w:dpiAwareness>'
        '<w:longPathAware>true</w:longPathAware>'
        '</windowsSettings></application></assembly>'
    ).encode("ascii")


# The icon: a 32x32 package (a box with its lid open and a down arrow into
# it), four palette entries, the first transparent. Each text row is one
# pixel row; ' ' transparent, '#' outline, '+' box, 'v' arrow.
ICON_ROWS = [
    "                                ",
    "             vvvvvv             ",
    "             vvvvvv             ",
    "             vvvvvv             ",
    "             vvvvvv             ",
    "             vvvvvv             ",
    "             vvvvvv             ",
    "             vvvvvv             ",
    "         vvvvvvvvvvvvvv         ",
    "          vvvvvvvvvvvv          ",
    "           vvvvvvvvvv           ",
    "   ######   vvvvvvvv   ######   ",
    "  #++++++#   vvvvvv   #++++++#  ",
    " #++++++++#   vvvv   #++++++++# ",
    "###########    vv    ###########",
    "#++++++++++##########++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#+++++++++++++####+++++++++++++#",
    "#+++++++++++++#++#+++++++++++++#",
    "#+++++++++++++####+++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "#++++++++++++++++++++++++++++++#",
    "################################",
    "                                ",
]
ICON_PALETTE = {" ": (0, 0, 0), "#": (0x5A, 0x3A, 0x12), "+": (0xD8, 0xA8, 0x58), "v": (0x1E, 0x6E, 0xD2)}
ICON_ORDER = " #+v"


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def icon_png():
    """The icon as a 2-bit palette PNG (transparent index 0)."""
    size = len(ICON_ROWS)
    assert all(len(r) == size for r in ICON_ROWS)
    raw = bytearray()
    for row in ICON_ROWS:
        raw.append(0)  # filter: none
        for x in range(0, size, 4):
            b = 0
            for c in row[x:x + 4]:
                b = (b << 2) | ICON_ORDER.index(c)
            raw.append(b)
    palette = b"".join(bytes(ICON_PALETTE[c]) for c in ICON_ORDER)
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 2, 3, 0, 0, 0))
            + png_chunk(b"PLTE", palette)
            + png_chunk(b"tRNS", b"\x00")
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))


def group_icon(png, icon_id):
    """GRPICONDIR with one entry: 32x32, 32 bits per pixel as advertised."""
    size = len(ICON_ROWS)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHIH", size, size, 0, 0, 1, 32, len(png), icon_id)


def pad4(b):
    return b + bytes(-len(b) % 4)


def version_node(key, value=b"", children=(), text=False):
    """One node of the version tree: length, value length (in characters
    for text, in bytes otherwise), type, key (UTF-16 with its NUL), padding
    to 4 bytes, value, then each child on a 4-byte boundary. The length
    leaves out the padding after the node."""
    out = bytearray(struct.pack("<HHH", 0, len(value) // 2 if text else len(value), 1 if text else 0))
    out += key.encode("utf-16-le") + b"\0\0"
    out = bytearray(pad4(out)) + value
    for child in children:
        out = bytearray(pad4(out)) + child
    struct.pack_into("<H", out, 0, len(out))
    return bytes(out)


def version_numbers(text):
    parts = [int(p) for p in text.split(".")] + [0, 0, 0, 0]
    return parts[:4]


def version_info(version, original_filename):
    a, b, c, d = version_numbers(version)
    ms, ls = (a << 16) | b, (c << 16) | d
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, ms, ls, ms, ls,
                        0x3F, 0, 0x00040004, 1, 0, 0, 0)  # VOS_NT_WINDOWS32, VFT_APP

    def string(key, value):
        return version_node(key, value.encode("utf-16-le") + b"\0\0", text=True)

    strings = [
        string("FileDescription", FILE_DESCRIPTION),
        string("OriginalFilename", original_filename),
        string("ProductName", PRODUCT_NAME),
        string("ProductVersion", version),
    ]
    table = version_node("%04X%04X" % (LANG_EN_US, CODE_PAGE_UNICODE), children=strings, text=True)
    string_info = version_node("StringFileInfo", children=[table], text=True)
    translation = version_node("Translation", struct.pack("<HH", LANG_EN_US, CODE_PAGE_UNICODE))
    var_info = version_node("VarFileInfo", children=[translation], text=True)
    return version_node("VS_VERSION_INFO", fixed, children=[string_info, var_info])


def resource_tree(resources):
    """Lays out the three-level directory for resources, a list of
    (type, id, language, data) sorted by type. Returns the tree bytes (data
    entries' OffsetToData left 0), the offsets of those fields, and the
    data blobs each with its offset from the start of the tree."""
    types = sorted(resources)
    count = len(types)
    root_size = 16 + 8 * count
    type_dirs = root_size                  # one name directory per type
    lang_dirs = type_dirs + 24 * count     # one language directory per resource
    entries = lang_dirs + 24 * count       # one data entry per resource
    data_at = entries + 16 * count
    tree = bytearray()
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, count)
    for i, (kind, _, _, _) in enumerate(types):
        tree += struct.pack("<II", kind, 0x80000000 | (type_dirs + 24 * i))
    for i, (_, rid, _, _) in enumerate(types):
        tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)
        tree += struct.pack("<II", rid, 0x80000000 | (lang_dirs + 24 * i))
    for i, (_, _, lang, _) in enumerate(types):
        tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1)
        tree += struct.pack("<II", lang, entries + 16 * i)
    blobs = []
    at = data_at
    for i, (_, _, _, data) in enumerate(types):
        tree += struct.pack("<IIII", 0, len(data), 0, 0)
        blobs.append((at, data))
        at += len(data) + (-len(data) % 4)
    return bytes(tree), blobs


def all_resources(version, original_filename):
    png = icon_png()
    return [
        (RT_ICON, 1, LANG_NEUTRAL, png),
        (RT_GROUP_ICON, 1, LANG_NEUTRAL, group_icon(png, 1)),
        (RT_VERSION, 1, LANG_EN_US, version_info(version, original_filename)),
        (RT_MANIFEST, 1, LANG_NEUTRAL, manifest()),
    ]


def byte_lines(data):
    for i in range(0, len(data), 24):
        yield "  \".byte %s\\n\"" % ",".join(str(b) for b in data[i:i + 24])


def write_cpp(path, resources):
    tree, blobs = resource_tree(resources)
    entries = len(tree) - 16 * len(blobs)
    lines = [
        "// Generated by tools/packres/winres.py: the stub's Windows resources",
        "// (icon, icon directory, version information, manifest). Do not edit.",
        "asm(\".section .tvres,\\\"dr\\\"\\n\"",
        "  \".p2align 2\\n\"",
        "  \"tvres_tree:\\n\"",
    ]
    lines += byte_lines(tree[:entries])
    for i, (_, data) in enumerate(blobs):
        lines.append("  \".rva tvres_%d\\n\"" % i)
        lines += byte_lines(tree[entries + 16 * i + 4:entries + 16 * i + 16])
    for i, (at, data) in enumerate(blobs):
        lines.append("  \"tvres_%d:\\n\"" % i)
        lines += byte_lines(data + bytes(-len(data) % 4))
    lines.append("  \".text\\n\");")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--version", default="0.0.0")
    ap.add_argument("--original-filename", default="stub.exe")
    ap.add_argument("--out-cpp")
    ap.add_argument("--dump-manifest", action="store_true")
    ap.add_argument("--dump-icon")
    args = ap.parse_args(argv)
    if args.dump_manifest:
        sys.stdout.write(manifest().decode("ascii") + "\n")
    if args.dump_icon:
        with open(args.dump_icon, "wb") as f:
            f.write(icon_png())
    if args.out_cpp:
        write_cpp(args.out_cpp, all_resources(args.version, args.original_filename))
    if not (args.dump_manifest or args.dump_icon or args.out_cpp):
        ap.error("nothing to do")


if __name__ == "__main__":
    main(sys.argv[1:])
