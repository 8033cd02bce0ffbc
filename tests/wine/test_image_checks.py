"""Image integrity under Wine: which bytes the image CRC covers in each of
its two modes, the end-record test, and the entry-point test. A file that
passes opens the main dialog; a file that fails shows its one box."""

from harness import (HEADER_CORRUPT, MSG_DAMAGED, WineTest, make_sfx, press, run)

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


class ImageCrc(WineTest):
    def check(self, r, expected):
        if expected == REFUSED:
            self.assertOnlyBox(r, HEADER_CORRUPT, "error")
        else:
            self.assertFalse(r.boxes, r.describe())
            self.assertEqual(len(r.dialogs), 1, r.describe())
            self.assertMainDialog(r.dialogs[0], r)
            self.assertEqual(r.exit_code, 0, r.describe())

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
        self.assertOnlyBox(r, HEADER_CORRUPT, "error")

    def test_marker_copy_before_the_config_is_the_one_zeroed(self):
        # A second copy of the marker in the header strings lies after the
        # real StubConfig: the first occurrence, the real field, is zeroed,
        # and the file passes.
        marker = "KBL\x01sfx\x02"
        img = make_sfx(self.path("m.exe"), info=marker + "\x01\x02\x03\x04 tail")
        r = run(img.write(self.path("m.exe")), script=press(2))
        self.check(r, ACCEPTED)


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
                    self.assertOnlyBox(r, MSG_DAMAGED, "error")
                else:
                    r = run(exe, script=press(2))
                    self.assertFalse(r.boxes, r.describe())
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertEqual(r.exit_code, 0, r.describe())


if __name__ == "__main__":
    import unittest
    unittest.main()
