"""The test driver itself, against a program whose boxes are known
(out/boxes64.exe): what it reports for each icon and button set, the owner
window, pressing by text and by id, argument quoting, the program's
environment, and the timeout."""

import unittest

from harness import OUT, WineTest, press, run

BOXES = OUT / "boxes64.exe"

MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO = 0x1, 0x3, 0x4
MB_ICONERROR, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONINFORMATION = 0x10, 0x20, 0x30, 0x40


def box(flags, caption, text):
    return f"{flags:x}|{caption}|{text}"


class Driver(WineTest):
    def setUp(self):
        super().setUp()
        if not BOXES.exists():
            raise unittest.SkipTest("out/boxes64.exe is not built (win64 build)")

    def test_icons_and_buttons(self):
        # flags, expected icon, expected buttons, button to press, its id
        table = [
            (0, "none", ["OK"], "OK", 1),
            (MB_ICONERROR, "error", ["OK"], "OK", 1),
            (MB_ICONQUESTION | MB_YESNO, "question", ["Yes", "No"], "No", 7),
            (MB_ICONEXCLAMATION | MB_OKCANCEL, "exclamation", ["OK", "Cancel"], "Cancel", 2),
            (MB_ICONINFORMATION | MB_YESNOCANCEL, "information", ["Yes", "No", "Cancel"], "Yes",
             6),
        ]
        args = [box(f, f"Caption {i}", f"Text {i}\nsecond line") for i, (f, *_) in
                enumerate(table)]
        r = run(BOXES, args=args, script=press(*[row[3] for row in table]))
        self.assertEqual(len(r.boxes), len(table), r.describe())
        for i, (b, (flags, icon, buttons, answer, answer_id)) in enumerate(zip(r.boxes, table)):
            with self.subTest(flags=hex(flags)):
                self.assertBox(b, f"Text {i}\nsecond line", icon, buttons, f"Caption {i}", r)
        self.assertEqual(r.exit_code, int("".join(str(row[4]) for row in table)), r.describe())

    def test_owner_window_is_reported(self):
        r = run(BOXES, args=["owned", box(0, "Owned", "with owner")], script=["--wait-close",
                                                                           "--press-id", "1"])
        owned = [b for b in r.boxes if b["caption"] == "Owned"]
        self.assertEqual(len(owned), 1, r.describe())
        self.assertNotEqual(owned[0]["owner"], 0, r.describe())
        self.assertEqual(owned[0]["owner_caption"], "Owner window", r.describe())
        self.assertEqual(r.exit_code, 1, r.describe())

    def test_arguments_keep_their_blanks_and_quotes(self):
        text = 'two  blanks, a "quote" and a trailing backslash\\'
        r = run(BOXES, args=[box(0, "Quoting", text)], script=press("OK"))
        self.assertEqual(r.boxes[0]["text"], text, r.describe())

    def test_raw_command_line(self):
        r = run(BOXES, cmdline='boxes64.exe "0|Raw|one arg" 0|Second|x',
                script=press("OK", "OK"))
        self.assertEqual([b["text"] for b in r.boxes], ["one arg", "x"], r.describe())

    def test_environment_of_the_program(self):
        # cmd echoes the variables to the output it shares with the driver.
        comspec = "C:\\windows\\system32\\cmd.exe"
        r = run(comspec, cmdline="cmd.exe /c echo [%TEMP%] [%TMP%]",
                env={"TEMP": "C:\\zz", "TMP": None})
        self.assertEqual(r.exit_code, 0, r.describe())
        self.assertIn("[C:\\zz] [%TMP%]", r.stdout, r.describe())

    def test_timeout_kills_the_program(self):
        r = run(BOXES, args=[box(0, "Waits", "nobody answers")], timeout=3)
        self.assertTrue(r.timed_out, r.describe())
        self.assertEqual(len(r.boxes), 1, r.describe())
        self.assertNotEqual(r.exit_code, 0, r.describe())

    def test_steps_for_windows_already_open(self):
        """--report-owner reports the window behind a box again while the
        box is up; --again hands the next steps to the window left open
        after a box has gone, and a box that came meanwhile waits for the
        turn after it."""
        owned = ["owned", box(0, "First", "one"), box(0, "Second", "two")]
        table = [
            # script, expected sequence of (seq, again) reports, exit code
            ("report-owner", ["--wait-close", "--report-owner", "--press", "OK", "--press", "OK"],
             [(1, False), (2, False), (1, True), (3, False)], 11),
            ("again", ["--wait-close", "--press", "OK", "--again", "--wait-close",
                       "--press-id", "1"], None, 11),
        ]
        for label, script, reports, code in table:
            with self.subTest(label):
                r = run(BOXES, args=owned, script=script, timeout=15)
                self.assertFalse(r.timed_out, r.describe())
                self.assertEqual(r.exit_code, code, r.describe())
                self.assertEqual([b["caption"] for b in r.boxes], ["First", "Second"],
                                 r.describe())
                self.assertEqual(len(r.again), 1, r.describe())
                again = r.again[0]
                self.assertEqual((again["seq"], again["caption"]), (1, "Owner window"),
                                 r.describe())
                at = r.events.index(again)
                gone = [i for i, e in enumerate(r.events) if e["event"] == "gone" and e["seq"] == 2]
                if reports:
                    self.assertEqual([(e["seq"], bool(e.get("again"))) for e in r.events
                                      if e["event"] in ("box", "dialog")], reports)
                    # Reported while the first box was up: the owner is
                    # disabled by it.
                    self.assertFalse(again["enabled"], r.describe())
                    self.assertLess(at, gone[0], r.describe())
                else:
                    # Only after the first box had gone; the second box,
                    # answered after that turn.
                    self.assertGreater(at, gone[0], r.describe())
                    presses = [e["seq"] for e in r.events if e.get("action") == "press"]
                    self.assertEqual(presses, [2, 3], r.describe())
                    turn = [e for e in r.events if e.get("action") == "wait-close"]
                    self.assertEqual([e["seq"] for e in turn], [1, 1], r.describe())
                    self.assertLess(r.events.index(turn[1]), r.events.index(
                        [e for e in r.events if e.get("action") == "press"][1]))

    def test_missing_button_is_an_error_event(self):
        r = run(BOXES, args=[box(0, "Only OK", "x")], script=press("Yes", "OK"), timeout=5)
        self.assertTrue(r.errors, r.describe())


if __name__ == "__main__":
    unittest.main()
