#!/usr/bin/env python3
"""Compacts a freshly linked stub image in place, without changing what the
loader maps:

1. The PE headers move to offset 64, right after the DOS header, in place of
   the DOS program that only prints a message under DOS. That leaves room in
   the 512-byte header block for the section header that the builder adds
   (the archive's section) and one more to spare.
2. Each section's raw data is cut after its last non-zero byte (rounded up
   to the file alignment), and the sections after it move up. The loader
   zero-fills a section from the end of its raw data to its virtual size,
   so the zero-filled data at the end of the writable section (which the
   linker writes out as zeros) costs nothing in the file.
3. The import directory gets its exact size (the descriptors and the null
   one after them) instead of the whole section's.
4. With --map, the resource data directory is pointed at the resources
   that the link script placed between the symbols __tvres_start__ and
   __tvres_end__, and the load configuration data directory at the record
   between __tvlcfg_start__ and __tvlcfg_end__ (the link map gives their
   addresses; the directory's size is the record's own Size field).
5. The entry point (AddressOfEntryPoint) is written into the stub's
   configuration block (base/config.h), found by its marker, so that a stub
   run without an archive passes its entry point check and reports itself
   as incomplete rather than damaged. The builder writes the same value.
6. The checksum is recomputed when the linker set one.

Refuses anything but a fresh link: no data after the last section, no
certificate, no debug directory.

Usage: compact_image.py [--map LINK.map] IMAGE.exe   (changed in place)
"""
import re
import struct
import sys

DOS_HEADER_SIZE = 64
SECTION_HEADER_SIZE = 40
IMPORT_DESCRIPTOR_SIZE = 20
DIR_IMPORT, DIR_RESOURCE, DIR_SECURITY, DIR_DEBUG, DIR_LOAD_CONFIG = 1, 2, 4, 6, 10
ENTRY_POINT_FIELD = 16  # AddressOfEntryPoint, from the optional header
# The configuration block (StubConfigRecord in base/config.h): its marker
# and where its entryPoint field lies from the marker.
CONFIG_MARKER = b"KBL\x01sfx\x02"
CONFIG_ENTRY_POINT = 54


class ImageError(Exception):
    pass


def u16(d, o):
    return struct.unpack_from("<H", d, o)[0]


def u32(d, o):
    return struct.unpack_from("<I", d, o)[0]


def align_up(v, a):
    return (v + a - 1) // a * a


def pe_checksum(data, checksum_offset):
    total = 0
    padded = bytes(data) + (b"\0" if len(data) % 2 else b"")
    words = struct.unpack("<%dH" % (len(padded) // 2), padded)
    skip = checksum_offset // 2
    for i, w in enumerate(words):
        if i == skip or i == skip + 1:
            continue
        total += w
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def range_from_map(text, name):
    """(start, end) addresses between the symbols __NAME_start__ and
    __NAME_end__ of a link map, or None when the map defines neither or
    they enclose nothing."""
    found = {}
    pattern = r"^\s+0x([0-9a-fA-F]+)\s+__%s_(start|end)__ = \." % name
    for m in re.finditer(pattern, text, re.M):
        found[m.group(2)] = int(m.group(1), 16)
    if not found:
        return None
    if len(found) != 2 or found["end"] < found["start"]:
        raise ImageError("symbols __%s_start__ and __%s_end__ missing or out of order" % (name, name))
    return (found["start"], found["end"]) if found["end"] > found["start"] else None


def compact(data, resources=None, load_config=None):
    """Returns the compacted image (bytes) of the image in data. resources
    and load_config, when given, are the (start, end) virtual addresses of
    the resource tree and of the load configuration record."""
    data = bytearray(data)
    if data[:2] != b"MZ":
        raise ImageError("not an MZ image")
    pe = u32(data, 0x3C)
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        raise ImageError("no PE signature")
    sections = u16(data, pe + 6)
    opt_size = u16(data, pe + 20)
    opt = pe + 24
    magic = u16(data, opt)
    if magic == 0x10B:
        dirs_at = opt + 96
        image_base = u32(data, opt + 28)
    elif magic == 0x20B:
        dirs_at = opt + 112
        image_base = struct.unpack_from("<Q", data, opt + 24)[0]
    else:
        raise ImageError("unknown optional header")
    file_align = u32(data, opt + 36)
    dir_count = u32(data, dirs_at - 4)
    headers_end = opt + opt_size + sections * SECTION_HEADER_SIZE

    def directory(i):
        if i >= dir_count:
            return 0, 0
        return u32(data, dirs_at + 8 * i), u32(data, dirs_at + 8 * i + 4)

    if directory(DIR_SECURITY)[1] or directory(DIR_DEBUG)[1]:
        raise ImageError("has a certificate or debug directory: not a fresh link")

    table = opt + opt_size
    heads = []
    for i in range(sections):
        h = table + i * SECTION_HEADER_SIZE
        heads.append({
            "index": i,
            "virtual_size": u32(data, h + 8),
            "rva": u32(data, h + 12),
            "raw_size": u32(data, h + 16),
            "raw_at": u32(data, h + 20),
        })
    if pe < DOS_HEADER_SIZE:
        raise ImageError("PE headers overlap the DOS header")
    raw = sorted((s for s in heads if s["raw_size"]), key=lambda s: s["raw_at"])
    first_raw = raw[0]["raw_at"] if raw else len(data)
    if headers_end > first_raw:
        raise ImageError("section data overlaps the headers")
    for a, b in zip(raw, raw[1:]):
        if a["raw_at"] + a["raw_size"] > b["raw_at"]:
            raise ImageError("section data overlaps")
    file_end = raw[-1]["raw_at"] + raw[-1]["raw_size"] if raw else u32(data, opt + 60)
    if file_end != len(data):
        raise ImageError("data after the last section: not a fresh link")

    # The import directory: count the descriptors up to the null one.
    imp_rva, imp_size = directory(DIR_IMPORT)
    new_imp_size = imp_size
    if imp_rva:
        for s in heads:
            if s["rva"] <= imp_rva < s["rva"] + max(s["virtual_size"], s["raw_size"]):
                at = s["raw_at"] + imp_rva - s["rva"]
                n = 0
                while data[at + n * IMPORT_DESCRIPTOR_SIZE: at + (n + 1) * IMPORT_DESCRIPTOR_SIZE] != bytes(IMPORT_DESCRIPTOR_SIZE):
                    n += 1
                    if at + (n + 1) * IMPORT_DESCRIPTOR_SIZE > s["raw_at"] + s["raw_size"]:
                        raise ImageError("import descriptors without an end")
                new_imp_size = (n + 1) * IMPORT_DESCRIPTOR_SIZE
                break
        else:
            raise ImageError("import directory outside every section")

    def file_offset(rva, length):
        for s in heads:
            if s["rva"] <= rva and rva + length <= s["rva"] + min(s["virtual_size"] or s["raw_size"], s["raw_size"]):
                return s["raw_at"] + rva - s["rva"]
        raise ImageError("RVA 0x%X (%d bytes) is not in the file" % (rva, length))

    # 4. The resource and load configuration data directories.
    if resources:
        if dir_count <= DIR_RESOURCE:
            raise ImageError("no resource data directory")
        start, end = resources
        rva = start - image_base
        file_offset(rva, end - start)
        struct.pack_into("<II", data, dirs_at + 8 * DIR_RESOURCE, rva, end - start)

    if load_config:
        if dir_count <= DIR_LOAD_CONFIG:
            raise ImageError("no load configuration data directory")
        start, end = load_config
        rva = start - image_base
        size = u32(data, file_offset(rva, 4))
        if size < 4 or size > end - start:
            raise ImageError("load configuration record size %d outside its %d bytes" % (size, end - start))
        struct.pack_into("<II", data, dirs_at + 8 * DIR_LOAD_CONFIG, rva, size)

    # 5. The entry point into the configuration block, when the image has
    # one (two markers would leave the stub's choice open), before the
    # zero tails are cut so that the field is kept.
    at = data.find(CONFIG_MARKER)
    if at >= 0:
        if data.find(CONFIG_MARKER, at + 1) >= 0:
            raise ImageError("the configuration marker appears more than once")
        if at + CONFIG_ENTRY_POINT + 4 > len(data):
            raise ImageError("the configuration block runs past the end of the image")
        struct.pack_into("<I", data, at + CONFIG_ENTRY_POINT, u32(data, opt + ENTRY_POINT_FIELD))

    # 1. Headers right after the DOS header.
    header_bytes = bytes(data[pe:headers_end])
    out = bytearray(data[:DOS_HEADER_SIZE])
    new_pe = DOS_HEADER_SIZE
    out[0x3C:0x40] = struct.pack("<I", new_pe)
    out += header_bytes
    size_of_headers = align_up(len(out), file_align)
    out += bytes(size_of_headers - len(out))
    shift = new_pe - pe
    n_opt = opt + shift
    n_table = table + shift
    n_dirs = dirs_at + shift
    struct.pack_into("<I", out, n_opt + 60, size_of_headers)
    if imp_rva and dir_count > DIR_IMPORT:
        struct.pack_into("<I", out, n_dirs + 8 * DIR_IMPORT + 4, new_imp_size)

    # 2. Section data, in file order, each cut after its last non-zero byte.
    for s in raw:
        h = n_table + s["index"] * SECTION_HEADER_SIZE
        body = bytes(data[s["raw_at"]:s["raw_at"] + s["raw_size"]]).rstrip(b"\0")
        keep = align_up(len(body), file_align)
        struct.pack_into("<I", out, h + 16, keep)
        struct.pack_into("<I", out, h + 20, len(out) if keep else 0)
        out += body + bytes(keep - len(body))

    # 6. Checksum, when there was one.
    checksum_at = n_opt + 64
    if u32(out, checksum_at):
        struct.pack_into("<I", out, checksum_at, pe_checksum(out, checksum_at))
    return bytes(out)


def main(argv):
    args = argv[1:]
    map_path = None
    if len(args) == 3 and args[0] == "--map":
        map_path, args = args[1], args[2:]
    if len(args) != 1:
        sys.exit(__doc__)
    path = args[0]
    with open(path, "rb") as f:
        data = f.read()
    try:
        resources = load_config = None
        if map_path:
            with open(map_path, encoding="latin-1") as f:
                text = f.read()
            resources = range_from_map(text, "tvres")
            load_config = range_from_map(text, "tvlcfg")
        out = compact(data, resources, load_config)
    except ImageError as e:
        sys.exit("%s: %s" % (path, e))
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
