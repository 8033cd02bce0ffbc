"""Start-up refusals: each shows its exact box (caption, text, icon, buttons,
no owner window), nothing else follows, and the exit code is 1 (0 after
"-info"). Also the order of the checks: a damaged image is reported before
"-info", and "-info" before an incomplete file."""

from harness import (CAPTION, EXIT_FAILED, EXIT_STOPPED, EXIT_UNZIPPED, HEADER_CORRUPT,
                     MSG_DAMAGED, MSG_INCOMPLETE, MSG_OLD_WINDOWS, WineTest, make_sfx, press, run,
                     set_windows_version, stub_copy)

INFO = "Tarvok test archive, version 1.\nSecond line of the information text."


def code_section_end(img):
    """The last raw byte of the first executable section: covered by every
    image CRC, never executed (section padding or the code's tail)."""
    for name, ptr, size, chars in img.sections():
        if chars & 0x20000000 and size:
            return ptr + size - 1
    raise AssertionError("no code section")


def damage_crc(img):
    img.flip(code_section_end(img))


def move_end_record(img):
    img.patch(endRecordOffset=img.config("endRecordOffset") + 1)


def change_entry_point(img):
    img.patch(entryPoint=img.config("entryPoint") + 1)


def incomplete(img):
    img.patch(complete=0)


def cut_in_header_strings(img):
    # No image CRC, so that the short read of the header strings is the
    # first thing to fail.
    img.patch(imageCrc=0)
    del img.data[img.config("headerOffset") + 2:]


def intact(img):
    pass


class FailureTable(WineTest):
    """Each refusal of start-up, alone and combined with "-info"."""

    # name, damage, arguments, expected text, icon, exit code
    CASES = [
        ("image CRC differs", damage_crc, [], HEADER_CORRUPT, "error", EXIT_FAILED),
        ("header strings cut short", cut_in_header_strings, [], HEADER_CORRUPT, "error",
         EXIT_FAILED),
        ("end record moved", move_end_record, [], MSG_DAMAGED, "error", EXIT_FAILED),
        ("entry point differs", change_entry_point, [], MSG_DAMAGED, "error", EXIT_FAILED),
        ("complete is 0", incomplete, [], MSG_INCOMPLETE, "error", EXIT_FAILED),
        ("-info", intact, ["-info"], INFO, "none", EXIT_UNZIPPED),
        # The image checks come before "-info"; "-info" before `complete`.
        ("-info on a damaged image", damage_crc, ["-info"], HEADER_CORRUPT, "error", EXIT_FAILED),
        ("-info with a moved end record", move_end_record, ["-info"], MSG_DAMAGED, "error",
         EXIT_FAILED),
        ("-info with a changed entry point", change_entry_point, ["-info"], MSG_DAMAGED, "error",
         EXIT_FAILED),
        ("-info on an incomplete file", incomplete, ["-info"], INFO, "none", EXIT_UNZIPPED),
    ]

    def test_refusals(self):
        for i, (name, damage, args, text, icon, code) in enumerate(self.CASES):
            with self.subTest(name):
                img = make_sfx(self.path("base.exe"), info=INFO)
                damage(img)
                exe = img.write(self.path(f"case{i}.exe"))
                r = run(exe, args=args, script=press("OK"))
                self.assertOnlyBox(r, text, icon, code=code)

    def test_stub_alone_is_incomplete(self):
        # The stub as built, with no archive: its block holds its entry
        # point but no archive, so the file is reported incomplete, not
        # damaged.
        r = run(stub_copy(), script=press("OK"))
        self.assertOnlyBox(r, MSG_INCOMPLETE, "error", code=EXIT_FAILED)

    def test_empty_info_text_still_shows_a_box(self):
        img = make_sfx(self.path("x.exe"))
        r = run(img.write(self.path("x.exe")), args=["-info"], script=press("OK"))
        self.assertOnlyBox(r, "", "none", code=EXIT_UNZIPPED)

    def test_old_windows_is_refused(self):
        # Wine reports a 32-bit Windows 3.1 (Win32s: bit 31 set, major 3)
        # to this one program name.
        img = make_sfx(self.path("oldwin.exe"))
        set_windows_version("oldwin.exe", "win31")
        r = run(img.write(self.path("oldwin.exe")), script=press("OK"))
        self.assertOnlyBox(r, MSG_OLD_WINDOWS, "none", code=EXIT_FAILED)

    def test_newer_windows_versions_go_on_to_the_dialog(self):
        for version in ("win95", "nt351", "win7"):
            with self.subTest(version):
                name = f"ver{version}.exe"
                img = make_sfx(self.path(name))
                set_windows_version(name, version)
                r = run(img.write(self.path(name)), script=press(2))
                self.assertFalse(r.boxes, r.describe())
                self.assertEqual(len(r.dialogs), 1, r.describe())
                self.assertMainDialog(r.dialogs[0], r)
                # Closed without unzipping.
                self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())

    def test_intact_file_opens_the_main_dialog_centred(self):
        img = make_sfx(self.path("ok.exe"), info=INFO)
        r = run(img.write(self.path("ok.exe")), script=press(2))
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(len(r.dialogs), 1, r.describe())
        dlg = r.dialogs[0]
        self.assertMainDialog(dlg, r)
        self.assertEqual(dlg["owner"], 0, r.describe())
        self.assertTrue(dlg["centred"], r.describe())
        self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())
        self.assertFalse(r.timed_out, r.describe())


class Caption(WineTest):
    def test_caption_option_does_not_change_refusal_boxes(self):
        img = make_sfx(self.path("cap.exe"), caption="My Own Caption", info=INFO)
        img.patch(complete=0)
        r = run(img.write(self.path("cap.exe")), script=press("OK"))
        self.assertOnlyBox(r, MSG_INCOMPLETE, "error", caption=CAPTION, code=EXIT_FAILED)


if __name__ == "__main__":
    import unittest
    unittest.main()
