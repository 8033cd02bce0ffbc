#!/usr/bin/env python3
"""Tests of the stub's post-link compaction (stub/compact_image.py)
on made-up images, and of the layout of the stubs as built (skipped for a
stub that has not been built)."""
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "stub"))
import compact_image  # noqa: E402

OUT_DIR = os.environ.get("TARVOK_OUT_DIR", os.path.join(ROOT, "out"))

FILE_ALIGN = 0x200
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x40
DYNAMIC_BASE = 0x40
ENTRY_POINT = 0x1000
# A configuration block as the stub links it: marker, fields, entryPoint 0
# at offset 54 (followed by two zero bytes), all zeros to the end.
CONFIG_BLOCK = compact_image.CONFIG_MARKER + bytes(52)


def u16(d, o):
    return struct.unpack_from("<H", d, o)[0]


def u32(d, o):
    return struct.unpack_from("<I", d, o)[0]


class Image:
    """The fields of a PE image that the tests look at."""

    def __init__(self, data):
        self.data = data
        self.pe = u32(data, 0x3C)
        self.count = u16(data, self.pe + 6)
        opt_size = u16(data, self.pe + 20)
        self.opt = self.pe + 24
        self.magic = u16(data, self.opt)
        self.dirs = self.opt + (96 if self.magic == 0x10B else 112)
        self.size_of_headers = u32(data, self.opt + 60)
        self.checksum = u32(data, self.opt + 64)
        self.dll_characteristics = u16(data, self.opt + 70)
        self.table = self.opt + opt_size
        self.headers_end = self.table + 40 * self.count
        self.sections = []
        for i in range(self.count):
            h = self.table + 40 * i
            name = data[h:h + 8].rstrip(b"\0").decode("latin-1")
            vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, h + 8)
            flags = u32(data, h + 36)
            self.sections.append((name, vsize, rva, raw_size, raw_at, flags))

    def directory(self, i):
        return u32(self.data, self.dirs + 8 * i), u32(self.data, self.dirs + 8 * i + 4)

    def mapped(self, rva, n):
        """n bytes at rva as the loader maps them (zeros past the raw data)."""
        for _, vsize, s_rva, raw_size, raw_at, _ in self.sections:
            if s_rva <= rva < s_rva + max(vsize, raw_size):
                off = rva - s_rva
                got = self.data[raw_at + off:raw_at + min(off + n, raw_size)] if off < raw_size else b""
                return got + bytes(n - len(got))
        raise AssertionError("rva %#x outside every section" % rva)


def make_image(dos_program=64, code=b"\x55\x8b\xec\xc3", data_tail_zeros=3000,
               imports=2, checksum=True, overlay=b"", debug_dir=False, pe32plus=False,
               config=b""):
    """A linker-like image: DOS header and program, headers padded to 0x400,
    .text (code, zero padding), .idata (import descriptors, then data, then
    a long run of zeros standing for zero-filled data), .reloc."""
    opt_size = 240 if pe32plus else 224
    pe = 64 + dos_program
    sections = []
    text = code + bytes(FILE_ALIGN - len(code) % FILE_ALIGN)
    sections.append((b".text", len(code), 0x1000, text, IMAGE_SCN_CNT_CODE | 0x60000000))
    # Import descriptors (20 bytes each, non-zero), the null one, then per
    # DLL its address table and its name table (the same two entries and
    # a null one: RVAs of hint/name entries), some data.
    thunk = 8 if pe32plus else 4
    tables = 0x2000 + 20 * (imports + 1)
    size = 3 * thunk
    idata = b""
    for i in range(imports):
        idata += struct.pack("<IIIII", tables + (2 * i + 1) * size, 0, 0, 0x2200 + i * 16,
                             tables + 2 * i * size)
    idata += bytes(20)
    for i in range(imports):
        entries = struct.pack("<QQQ" if pe32plus else "<III", 0x2300 + 32 * i, 0x2310 + 32 * i, 0)
        idata += entries + entries
    idata += b"CONFIG" + bytes(10) + b"\x01\x02\x03" + config
    idata_vsize = len(idata) + data_tail_zeros + 5000  # zero-filled data beyond
    idata_raw = idata + bytes(data_tail_zeros)
    idata_raw += bytes(-len(idata_raw) % FILE_ALIGN)
    sections.append((b".idata", idata_vsize, 0x2000, idata_raw,
                     IMAGE_SCN_CNT_INITIALIZED_DATA | 0xC0000000))
    reloc = struct.pack("<II", 0x1000, 12) + struct.pack("<HH", 0x3001, 0)
    sections.append((b".reloc", len(reloc), 0x5000, reloc + bytes(FILE_ALIGN - len(reloc)),
                     IMAGE_SCN_CNT_INITIALIZED_DATA | 0x42000000))

    headers = bytearray(0x400)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, pe)
    headers[64:64 + dos_program] = (b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21" * 16)[:dos_program]
    headers[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, pe + 4, 0x8664 if pe32plus else 0x14C, len(sections),
                     0, 0, 0, opt_size, 0x0102)
    opt = pe + 24
    struct.pack_into("<H", headers, opt, 0x20B if pe32plus else 0x10B)
    struct.pack_into("<I", headers, opt + 16, ENTRY_POINT)
    struct.pack_into("<I", headers, opt + 32, 0x1000)
    struct.pack_into("<I", headers, opt + 36, FILE_ALIGN)
    struct.pack_into("<I", headers, opt + 56, 0x6000)
    struct.pack_into("<I", headers, opt + 60, 0x400)
    struct.pack_into("<I", headers, opt + 64, 0x1234 if checksum else 0)
    struct.pack_into("<H", headers, opt + 70, DYNAMIC_BASE)
    dirs = opt + (112 if pe32plus else 96)
    struct.pack_into("<I", headers, dirs - 4, 16)
    struct.pack_into("<II", headers, dirs + 8 * 1, 0x2000, idata_vsize)  # whole section
    struct.pack_into("<II", headers, dirs + 8 * 5, 0x5000, len(reloc))
    if debug_dir:
        struct.pack_into("<II", headers, dirs + 8 * 6, 0x1000, 28)
    table = opt + opt_size
    at = 0x400
    for i, (name, vsize, rva, raw, flags) in enumerate(sections):
        h = table + 40 * i
        headers[h:h + 8] = name.ljust(8, b"\0")
        struct.pack_into("<IIII", headers, h + 8, vsize, rva, len(raw), at)
        struct.pack_into("<I", headers, h + 36, flags)
        at += len(raw)
    return bytes(headers) + b"".join(s[3] for s in sections) + overlay


def file_offset(img, rva):
    for _, vsize, s_rva, raw_size, raw_at, _ in img.sections:
        if s_rva <= rva < s_rva + raw_size:
            return raw_at + rva - s_rva
    raise AssertionError("rva %#x not in the file" % rva)


class CompactMadeUpImages(unittest.TestCase):
    def check_same_mapping(self, before, after):
        """Every section maps to the same bytes, at the same addresses, with
        the same virtual sizes and flags."""
        a, b = Image(before), Image(after)
        self.assertEqual(a.count, b.count)
        for sa, sb in zip(a.sections, b.sections):
            self.assertEqual((sa[0], sa[1], sa[2], sa[5]), (sb[0], sb[1], sb[2], sb[5]))
            size = max(sa[1], sa[3])
            self.assertEqual(a.mapped(sa[2], size), b.mapped(sb[2], size), sa[0])
        # The headers apart from what compaction changes.
        self.assertEqual(before[a.pe:a.pe + 24], after[b.pe:b.pe + 24])
        self.assertEqual(a.dirs - a.opt, b.dirs - b.opt)
        for i in range(16):
            if i != 1:
                self.assertEqual(a.directory(i), b.directory(i), i)

    def test_headers_follow_the_dos_header(self):
        for pe32plus in (False, True):
            before = make_image(pe32plus=pe32plus)
            after = compact_image.compact(before)
            img = Image(after)
            self.assertEqual(after[:2], b"MZ")
            self.assertEqual(img.pe, 64)
            self.assertEqual(after[64:68], b"PE\0\0")
            self.assertEqual(img.size_of_headers, FILE_ALIGN)
            # The space after the section table is free (the builder adds
            # its section header there).
            self.assertEqual(after[img.headers_end:img.size_of_headers],
                             bytes(img.size_of_headers - img.headers_end))
            self.check_same_mapping(before, after)

    def test_zero_tails_are_cut_and_sections_move_up(self):
        before = make_image(data_tail_zeros=3000)
        after = compact_image.compact(before)
        img = Image(after)
        at = img.size_of_headers
        for name, vsize, rva, raw_size, raw_at, _ in img.sections:
            self.assertEqual(raw_at, at, name)
            self.assertEqual(raw_size % FILE_ALIGN, 0, name)
            at += raw_size
        self.assertEqual(at, len(after))
        idata = img.sections[1]
        self.assertEqual(idata[3], FILE_ALIGN)  # 3000 zeros gone
        self.assertLess(len(after), len(before) - 3000)
        self.check_same_mapping(before, after)

    def test_import_directory_gets_its_exact_size(self):
        for imports in (1, 2, 5):
            after = compact_image.compact(make_image(imports=imports))
            rva, size = Image(after).directory(1)
            self.assertEqual(rva, 0x2000)
            self.assertEqual(size, 20 * (imports + 1))

    def test_map_points_resource_and_load_config_directories(self):
        before = make_image()
        resources = compact_image.range_from_map(
            "                0x00002040                __tvres_start__ = .\n"
            " .tvres         0x00002040       0x20 winres.cpp.obj\n"
            "                0x00002060                __tvres_end__ = .\n", "tvres")
        self.assertEqual(resources, (0x2040, 0x2060))  # the made-up image's base is 0
        # The load configuration record: its Size field (the first 4
        # bytes) is the directory's size.
        data = bytearray(before)
        struct.pack_into("<I", data, file_offset(Image(before), 0x1000), 4)
        after = compact_image.compact(bytes(data), resources=resources, load_config=(0x1000, 0x1004))
        img = Image(after)
        self.assertEqual(img.directory(2), (0x2040, 0x20))
        self.assertEqual(img.directory(10), (0x1000, 4))
        # A record that claims more than lies between its symbols, a range
        # outside the file, and half a pair of symbols are refused.
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(bytes(data), load_config=(0x1000, 0x1002))
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(before, resources=(0x9000, 0x9010))
        with self.assertRaises(compact_image.ImageError):
            compact_image.range_from_map("                0x00402040                __tvres_start__ = .\n", "tvres")
        self.assertIsNone(compact_image.range_from_map("no symbols here", "tvres"))

    def test_checksum_is_right_when_there_was_one(self):
        after = compact_image.compact(make_image(checksum=True))
        img = Image(after)
        self.assertEqual(img.checksum, compact_image.pe_checksum(after, img.opt + 64))
        self.assertNotEqual(img.checksum, 0x1234)
        after = compact_image.compact(make_image(checksum=False))
        self.assertEqual(Image(after).checksum, 0)

    def test_checksum_algorithm(self):
        # Sum of the little-endian 16-bit words, the carry folded back in,
        # the checksum field skipped, plus the file length.
        data = bytes(4) + b"\x01\x02\x03\x04"
        self.assertEqual(compact_image.pe_checksum(data, 0), 0x0201 + 0x0403 + 8)
        data = bytes(64) + b"\xff\xff\x01\x00" + bytes(3)  # odd length: padded
        self.assertEqual(compact_image.pe_checksum(data, 0), 1 + len(data))  # 0xFFFF + 1 folds to 1
        self.assertEqual(compact_image.pe_checksum(data, 64), len(data))

    def test_compacting_twice_changes_nothing(self):
        once = compact_image.compact(make_image())
        self.assertEqual(compact_image.compact(once), once)

    def test_entry_point_goes_into_the_configuration_block(self):
        # The block ends in zeros that compaction would cut: the field must
        # be written before the cut, and the whole block stay in the file.
        after = compact_image.compact(make_image(config=CONFIG_BLOCK, data_tail_zeros=0))
        at = after.find(compact_image.CONFIG_MARKER)
        self.assertGreater(at, 0)
        self.assertEqual(u32(after, at + 54), ENTRY_POINT)
        self.assertEqual(after[at + 8:at + 54], bytes(46))
        self.assertEqual(after[at + 58:at + 60], bytes(2))
        # Two blocks: refused.
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(make_image(config=CONFIG_BLOCK * 2))

    def test_short_dos_program_still_gives_64(self):
        after = compact_image.compact(make_image(dos_program=0))
        self.assertEqual(Image(after).pe, 64)

    def test_refuses_what_is_not_a_fresh_link(self):
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(make_image(overlay=b"PK\x03\x04 appended archive"))
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(make_image(debug_dir=True))
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(b"ZM" + make_image()[2:])
        bad = bytearray(make_image())
        bad[0x80:0x84] = b"NE\0\0"
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(bytes(bad))

    def test_refuses_import_descriptors_without_an_end(self):
        data = bytearray(make_image(imports=1, data_tail_zeros=0))
        img = Image(bytes(data))
        # Fill the whole .idata raw data with non-zero bytes.
        _, _, _, raw_size, raw_at, _ = img.sections[1]
        data[raw_at:raw_at + raw_size] = b"\x01" * raw_size
        with self.assertRaises(compact_image.ImageError):
            compact_image.compact(bytes(data))


class BuiltStubs(unittest.TestCase):
    """The stubs as built: compact, and with the room that the builder and
    the resources need in the headers."""

    def load(self, name):
        path = os.path.join(OUT_DIR, name)
        if not os.path.exists(path):
            self.skipTest(name + " not built")
        with open(path, "rb") as f:
            return f.read()

    def check(self, name, free_headers):
        data = self.load(name)
        img = Image(data)
        self.assertEqual(img.pe, 64)
        self.assertEqual(img.size_of_headers, 512)
        # Room for more section headers: the builder's archive section, and
        # in the product one more to spare (the resources share the
        # writable section and need none).
        self.assertLessEqual(img.headers_end + free_headers * 40, img.size_of_headers)
        self.assertEqual(data[img.headers_end:img.size_of_headers],
                         bytes(img.size_of_headers - img.headers_end))
        names = [s[0] for s in img.sections]
        for unwanted in (".eh_fram", ".data", ".bss", ".rdata", ".CRT", ".tls"):
            self.assertNotIn(unwanted, names)
        # Already compact: compaction is a no-op.
        self.assertEqual(compact_image.compact(data), data)
        # Relocations and ASLR go together.
        has_relocs = img.directory(5)[1] != 0
        self.assertEqual(has_relocs, bool(img.dll_characteristics & DYNAMIC_BASE))
        # Import descriptors: the exact size, and each names a DLL.
        rva, size = img.directory(1)
        self.assertGreater(size, 20)
        self.assertEqual(size % 20, 0)
        table = img.mapped(rva, size)
        self.assertEqual(table[-20:], bytes(20))
        for i in range(size // 20 - 1):
            self.assertNotEqual(u32(table, 20 * i + 12), 0)
        if img.checksum:
            self.assertEqual(img.checksum, compact_image.pe_checksum(data, img.opt + 64))
        # The configuration block holds the entry point, so that the stub
        # run alone passes its entry point check.
        at = data.find(compact_image.CONFIG_MARKER)
        self.assertGreater(at, 0)
        self.assertEqual(u32(data, at + 54), u32(data, img.opt + 16))
        return img

    def test_stub32(self):
        self.check("stub32.exe", 2)

    def test_stub64(self):
        self.check("stub64.exe", 1)


if __name__ == "__main__":
    unittest.main()
