"""Image integrity under Wine: which bytes the image CRC covers in each of
its two modes, the end-record test, and the entry-point test. A file that
passes opens the main dialog (closed unused: exit code 2); a file that
fails shows its one box (exit code 1)."""

import random
import re
import struct

from harness import (CFG_CRC_SKIPS_PE_HEADER, EXIT_FAILED, EXIT_STOPPED, HEADER_CORRUPT,
                     MSG_DAMAGED, OUT, PE_HEADERS_SKIPPED, WineTest, make_sfx, press, run)

ACCEPTED = "accepted"
REFUSED = "refused"


def first_section(img, executable):
    for name, ptr, size, chars in img.sections():
        if size and bool(chars & 0x20000000) == executable and ptr < img.config("headerOffset"):
            return ptr, size
    raise AssertionError("no such section")


# Each place returns the file offset of one byte to flip. The bytes are
# chosen so that the flipped file still loads and runs: fields the loader
# ignores, section names, the padding at the end of a section's raw data,
# reserved bytes of StubConfig, text of the header strings, entry data.
PLACES = {
    # e_cblp: the DOS header's byte count of the last page.
    "DOS header": lambda img: 2,
    # The COFF header's TimeDateStamp.
    "PE file header": lambda img: img.e_lfanew + 8,
    # The optional header's CheckSum, not checked for programs.
    "PE optional header": lambda img: img.e_lfanew + 24 + 64,
    "section table": lambda img: img.section_table_offset() + 1,
    "code": lambda img: sum(first_section(img, True)) - 1,
    "data": lambda img: sum(first_section(img, False)) - 1,
    "StubConfig reserved byte": lambda img: img.config_offset() + 33,
    "header strings": lambda img: img.config("headerOffset") + 1,
    # Halfway between the first local header and the end record.
    "archive": lambda img: (img.config("archiveStart") + img.config("endRecordOffset")) // 2,
}

# (mode, place, expected); the default mode skips the PE headers.
CRC_TABLE = [
    ("skip", "DOS header", ACCEPTED),
    ("skip", "PE file header", ACCEPTED),
    ("skip", "PE optional header", ACCEPTED),
    ("skip", "section table", REFUSED),
    ("skip", "code", REFUSED),
    ("skip", "data", REFUSED),
    ("skip", "StubConfig reserved byte", REFUSED),
    ("skip", "header strings", REFUSED),
    ("skip", "archive", ACCEPTED),
    ("whole", "DOS header", REFUSED),
    ("whole", "PE file header", REFUSED),
    ("whole", "PE optional header", REFUSED),
    ("whole", "section table", REFUSED),
    ("whole", "code", REFUSED),
    ("whole", "header strings", REFUSED),
    ("whole", "archive", ACCEPTED),
    # imageCrc 0: nothing is checked.
    ("none", "DOS header", ACCEPTED),
    ("none", "section table", ACCEPTED),
    ("none", "code", ACCEPTED),
    ("none", "data", ACCEPTED),
    ("none", "header strings", ACCEPTED),
]


# A seeded sample of single-byte changes across whole files (the host test
# tests/startup/image_tamper_test.cpp changes every byte). Only bytes whose
# change lets the program still load and reach the image check are drawn:
# nothing the loader reads, no code, nothing read before the check.

def _ranges_ignored_by_loader(img):
    """DOS header bytes between e_magic and e_lfanew, and fields of the PE
    headers that the loader does not use."""
    pe, opt = img.e_lfanew, img.e_lfanew + 24
    return [(2, 60),
            (pe + 8, pe + 20),      # TimeDateStamp, PointerToSymbolTable, NumberOfSymbols
            (opt + 2, opt + 4),     # linker version
            (opt + 44, opt + 48),   # image version
            (opt + 64, opt + 68)]   # CheckSum


def _packed_resources(img):
    """The packed message table and dialog templates (read only after the
    image check), located through the linker map of the stub."""
    try:
        text = (OUT / "stub64.map").read_text(errors="replace")
    except OSError:
        return []
    m = re.search(r"\.rdata\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S*packed_resources\.cpp\.obj", text)
    if not m:
        return []
    base = struct.unpack_from("<Q", img.data, img.e_lfanew + 24 + 24)[0]
    rva, size = int(m.group(1), 16) - base, int(m.group(2), 16)
    pe = img.e_lfanew
    table = img.section_table_offset()
    for i in range(struct.unpack_from("<H", img.data, pe + 6)[0]):
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", img.data, table + 40 * i + 8)
        if va <= rva and rva + size <= va + min(vsize, raw_size):
            return [(raw_ptr + rva - va, raw_ptr + rva - va + size)]
    return []


def _ranges_read_after_check(img):
    """Inside the stretch in both modes: section names, the free space after
    the section table, each section's raw padding beyond its virtual size,
    reserved bytes of StubConfig, the packed resources, the header strings."""
    table = img.section_table_offset()
    sections = img.sections()
    out = [(table + 40 * i, table + 40 * i + 8) for i in range(len(sections))]
    out.append((table + 40 * len(sections), min(ptr for _, ptr, size, _ in sections if size)))
    for i, (_, ptr, raw_size, _) in enumerate(sections):
        vsize = struct.unpack_from("<I", img.data, table + 40 * i + 8)[0]
        if vsize < raw_size:
            out.append((ptr + vsize, ptr + raw_size))
    config = img.config_offset()
    out += [(config + 32, config + 42), (config + 48, config + 54), (config + 58, config + 60)]
    out += _packed_resources(img)
    out.append((img.config("headerOffset"), img.config("archiveStart")))
    # The archive's section maps only its front part: past that lies the
    # archive, outside the stretch.
    end = img.config("archiveStart")
    return [(a, min(b, end)) for a, b in out if a < min(b, end)]


def _archive_ranges(img):
    """The archive, apart from the end record's signature."""
    eocd = img.config("endRecordOffset")
    return [(img.config("archiveStart"), eocd), (eocd + 4, len(img.data))]


def _draw(rng, ranges, count):
    """COUNT distinct offsets: a range drawn at random, then a byte in it."""
    picked = set()
    while len(picked) < count:
        a, b = rng.choice(ranges)
        picked.add(rng.randrange(a, b))
    return sorted(picked)


SAMPLE_SEED = 0x7A3C
# mode: (changes inside the stretch, changes outside it)
SAMPLE_COUNTS = {"skip": (16, 4), "whole": (8, 2)}


class ImageCrc(WineTest):
    def check(self, r, expected):
        if expected == REFUSED:
            self.assertOnlyBox(r, HEADER_CORRUPT, "error", code=EXIT_FAILED)
        else:
            self.assertFalse(r.boxes, r.describe())
            self.assertEqual(len(r.dialogs), 1, r.describe())
            self.assertMainDialog(r.dialogs[0], r)
            self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())

    def test_flipped_byte_in_each_region(self):
        bases = {}
        for i, (mode, place, expected) in enumerate(CRC_TABLE):
            with self.subTest(mode=mode, place=place):
                if mode not in bases:
                    bases[mode] = make_sfx(self.path(f"{mode}.exe"), info="information",
                                           crc_whole_image=mode == "whole",
                                           image_crc=mode != "none")
                base = bases[mode]
                img = type(base)(base.data)
                img.flip(PLACES[place](img))
                exe = img.write(self.path(f"crc{i}.exe"))
                script = press("OK") if expected == REFUSED else press(2)
                self.check(run(exe, script=script), expected)

    def test_image_crc_field_itself_is_not_covered(self):
        # Only a wrong stored value fails; the field is zeroed before the CRC
        # is computed, so the stored value is whatever the builder wrote.
        img = make_sfx(self.path("a.exe"))
        img.patch(imageCrc=img.config("imageCrc") ^ 1)
        r = run(img.write(self.path("b.exe")), script=press("OK"))
        self.assertOnlyBox(r, HEADER_CORRUPT, "error", code=EXIT_FAILED)

    def test_marker_copy_before_the_config_is_the_one_zeroed(self):
        # A second copy of the marker in the header strings lies after the
        # real StubConfig: the first occurrence, the real field, is zeroed,
        # and the file passes.
        marker = "KBL\x01sfx\x02"
        img = make_sfx(self.path("m.exe"), info=marker + "\x01\x02\x03\x04 tail")
        r = run(img.write(self.path("m.exe")), script=press(2))
        self.check(r, ACCEPTED)

    def test_seeded_sample_of_changed_bytes(self):
        rng = random.Random(SAMPLE_SEED)
        for mode, (n_in, n_out) in SAMPLE_COUNTS.items():
            base = make_sfx(self.path(f"sample-{mode}.exe"), info="sample information",
                            caption="Sample", crc_whole_image=mode == "whole")
            start = 0 if mode == "whole" else base.e_lfanew + PE_HEADERS_SKIPPED
            self.assertEqual(bool(base.config("flags") & CFG_CRC_SKIPS_PE_HEADER), mode == "skip")
            inside = _ranges_read_after_check(base)
            outside = _archive_ranges(base)
            if mode == "whole":
                inside += _ranges_ignored_by_loader(base)
            else:
                outside += _ranges_ignored_by_loader(base)
            for a, b in inside:
                self.assertTrue(start <= a and b <= base.config("archiveStart"), (mode, a, b))
            cases = [(at, REFUSED) for at in _draw(rng, inside, n_in)]
            cases += [(at, ACCEPTED) for at in _draw(rng, outside, n_out)]
            for at, expected in cases:
                mask = 1 << rng.randrange(8)
                with self.subTest(mode=mode, offset=at, mask=mask, expected=expected):
                    img = type(base)(base.data)
                    img.flip(at, mask)
                    exe = img.write(self.path(f"sample-{mode}-{at}.exe"))
                    script = press("OK") if expected == REFUSED else press(2)
                    self.check(run(exe, script=script), expected)


class EndRecord(WineTest):
    def test_end_record_table(self):
        # The end record where it really lies (endRecordOffset is 0 when the
        # builder was told not to test it).
        def end_record(img):
            return bytes(img.data).rfind(b"PK\x05\x06")

        def moved(img):
            eocd = end_record(img)
            img.data[eocd:eocd] = b"\0"

        def cut(img):
            del img.data[end_record(img) + 2:]

        def cut_before(img):
            del img.data[end_record(img):]

        # name, end check on, damage, expected
        table = [
            ("byte added in front of the end record", True, moved, REFUSED),
            ("cut inside the end record's signature", True, cut, REFUSED),
            ("cut right before the end record", True, cut_before, REFUSED),
            ("end record moved, not tested", False, moved, ACCEPTED),
            ("cut, not tested", False, cut_before, ACCEPTED),
        ]
        for i, (name, end_check, damage, expected) in enumerate(table):
            with self.subTest(name):
                img = make_sfx(self.path(f"e{i}.exe"), end_check=end_check)
                damage(img)
                exe = img.write(self.path(f"e{i}.exe"))
                if expected == REFUSED:
                    r = run(exe, script=press("OK"))
                    self.assertOnlyBox(r, MSG_DAMAGED, "error", code=EXIT_FAILED)
                else:
                    r = run(exe, script=press(2))
                    self.assertFalse(r.boxes, r.describe())
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())


if __name__ == "__main__":
    import unittest
    unittest.main()
