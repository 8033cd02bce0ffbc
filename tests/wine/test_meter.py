"""The meter on the main dialog. An archive whose end record lies at or
past 0x80000 shows it as soon as Unzip is pressed; a small one does not
while a question holds the run. The run is held at the overwrite question
for the second of two files, a screen shot taken, and the meter's client
area read by pixel: the done part in the highlight colour, the rest in the
highlight-text colour, split where the position says, with the text drawn
across the split in the opposite colour on each side: the entry's name in
the dialog's font, pixel for pixel as GDI draws that text in that font (a
font mapped to a face without Latin glyphs would draw boxes), at 100 % and
at 150 % scaling."""

import random
import subprocess
import time

import harness
from dialog_support import MSG_OVERWRITE, MSG_SUCCESS, DialogTest, mksfx
from harness import CTL, EXIT_STOPPED, windows_path
from spanned_support import Floppy
from ui_support import (DIALOG_FONT, Picture, drawn_text, meter_ink, run_live, runs, screenshot,
                        set_dpi)

METER = harness.CTL["METER"]
HIGHLIGHT_TEXT = (255, 255, 255)  # COLOR_HIGHLIGHTTEXT under Wine's default scheme
EDGE = 2  # the meter's sunken client edge, on each side
MIB = 1 << 20


class MeterTest(DialogTest):

    def build(self, sizes, existing=-1, folder=None):
        """A stored self-extractor of incompressible files a.bin, b.bin, ...
        of these sizes, with file number EXISTING already in the unzip
        folder. Returns (exe, image, unzip folder, that file's name)."""
        rnd = random.Random(len(sizes) * 7 + sizes[0])
        folder = folder or self.dir
        src = folder / "src"
        names = []
        for i, size in enumerate(sizes):
            name = f"{chr(ord('a') + i)}.bin"
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_bytes(rnd.randbytes(size))
            names.append(name)
        exe = folder / "big.exe"
        img = mksfx(exe, "--level", "0", str(src) + "/")
        dest = folder / "dest"
        dest.mkdir()
        (dest / names[existing]).write_bytes(b"in the way\r\n")
        return exe, img, dest, names[existing]

    def held_run(self, exe, dest, last, shot_name="meter.png"):
        """Unzips into DEST; while the overwrite question for LAST is up,
        takes a screen shot. Returns (run, picture)."""
        shots = []

        def on_event(event):
            # The question is reported once it has been still for the settle
            # time and answered right after: shoot between the two.
            if event["event"] == "seen" and event["caption"] == harness.CAPTION and not shots:
                time.sleep(1.0)
                shots.append(Picture(screenshot(self.path(shot_name))))

        run = run_live(exe, ["--set-text", f"{CTL['FOLDER']}={windows_path(dest)}", "--press", "Unzip",
                             "--press", "No", "--press", "OK"], on_event, timeout=15, settle=2500)
        self.assertEqual([b["text"] for b in run.boxes][:1],
                         [MSG_OVERWRITE.format(windows_path(dest / last))], run.describe())
        self.assertTrue(shots, run.describe())
        return run, shots[0]

    def meter_rows(self, run, picture):
        """The rows of the meter's client area in the screen shot, as runs
        of colour. The dialog's client origin is found from the meter's
        place: its client area starts after EDGE pixels of its border."""
        dialog = run.dialogs[0]
        meter = self.control(dialog, METER)
        left, top, right, bottom = dialog["rect"]
        mleft, mtop, mright, mbottom = meter["rect"]
        width = mright - mleft - 2 * EDGE
        height = mbottom - mtop - 2 * EDGE
        # The dialog's frame is as wide on the left as on the right, and the
        # status line spans the whole client width. Every row of the
        # dialog is read over the meter's client columns.
        frame = ((right - left) - max(c["rect"][2] for c in dialog["controls"] if c["id"] == CTL["STATUS"])) // 2
        x0 = left + frame + mleft + EDGE
        # The frame's own white line is no meter row; rows behind a box
        # that was up for the shot show the box instead.
        covered = set()
        for box in run.boxes:
            covered.update(range(box["rect"][1], box["rect"][3]))
        return width, height, x0, [(y, runs(picture.row(y, x0, x0 + width)))
                                   for y in range(top + frame, bottom - frame) if y not in covered]

    def test_large_archive_shows_meter_split(self):
        """Two 1 MiB stored files: the end record lies past 0x80000, the
        meter is up at the question for b.bin, half done. At 100 % and at
        150 % scaling: the text grows with the dialog's font."""
        self.addCleanup(set_dpi, 96)
        for dpi in (96, 144):
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                folder = self.path(f"dpi-{dpi}")
                folder.mkdir()
                self.check_split(folder, dpi)

    def check_split(self, folder, dpi):
        exe, img, dest, last = self.build([MIB, MIB], folder=folder)
        self.assertGreaterEqual(img.config("endRecordOffset"), 0x80000)
        run, picture = self.held_run(exe, dest, last, f"meter-{dpi}.png")
        width, height, x0, placed = self.meter_rows(run, picture)
        # Half of the output was written when the question came (the meter
        # moves each 64 KiB, and 1 MiB is a whole number of those).
        split = width * 50 // 100
        rows = [r for _, r in placed]
        plain = [r for r in rows if len(r) == 2 and r[0][1] == split and r[1][1] == width - split]
        self.assertTrue(plain, f"no meter row split at {split} of {width}: "
                        f"{[r[:4] for r in rows if len(r) > 1][:6]}")
        done_colour, rest_colour = plain[0][0][0], plain[0][1][0]
        self.assertEqual(rest_colour, HIGHLIGHT_TEXT)
        self.assertNotEqual(done_colour, rest_colour)
        self.assertNotEqual(len(set(done_colour)), 1, "the highlight colour is not a grey")
        # Every plain row of the control is the same two runs.
        self.assertTrue(all(r == plain[0] for r in plain))
        # The text rows: the text crosses the split (it is centred), so
        # there are pixels other than the background on both sides, and
        # the two backgrounds are still those of the plain rows.
        text_rows = [r for r in rows if len(r) > 2 and r[0][0] == done_colour
                     and r[-1][0] == rest_colour
                     and sum(n for _, n in r) == width]
        self.assertTrue(text_rows, "no row of the meter's text")
        for r in text_rows:
            at, left_part, right_part = 0, set(), set()
            for colour, n in r:
                (left_part if at < split else right_part).add(colour)
                at += n
            if left_part - {done_colour} and right_part - {rest_colour}:
                break
        else:
            self.fail("the text is not drawn on both sides of the split")
        self.assertLessEqual(len(plain) + len(text_rows), height)
        # The text itself: the meter's rows are those that start in the done
        # colour and end in the remaining-part colour. It names the entry
        # written last before the question came.
        inside = [y for y, r in placed if r[0][0] == done_colour and r[-1][0] == rest_colour]
        drawn = meter_ink(picture, x0, x0 + width, inside, x0 + split, done_colour, rest_colour)
        expected = drawn_text(self, "Unzipping a.bin", *DIALOG_FONT, dpi=dpi)
        self.assertEqual("\n".join(drawn), "\n".join(expected),
                         "the meter's text, then GDI's drawing of it")

    def test_shown_at_once(self):
        """The question comes for the first file, before anything is
        written and while no timer could show the meter (a question is up):
        a large archive shows it already, at position 0 (the whole control
        in the remaining-part colour); a small one does not."""
        table = [
            ("large", [MIB, MIB], True),
            ("small", [40000, 40000], False),
        ]
        for label, sizes, shown in table:
            with self.subTest(label):
                folder = self.path(label)
                folder.mkdir()
                exe, img, dest, first = self.build(sizes, existing=0, folder=folder)
                self.assertEqual(img.config("endRecordOffset") >= 0x80000, shown)
                run, picture = self.held_run(exe, dest, first, f"{label}.png")
                width, _, _, rows = self.meter_rows(run, picture)
                empty = [(y, r) for y, r in rows if r == [(HIGHLIGHT_TEXT, width)]]
                self.assertEqual(bool(empty), shown, f"{label}: meter rows {empty}")
                # Left open, the run went on to the second file.
                self.assertIn(MSG_SUCCESS.format(1), [b["text"] for b in run.boxes],
                              run.describe())

    def test_spanned_set_shows_meter_at_once(self):
        """A spanned set shows the meter as soon as Unzip is pressed,
        however small it is. The overwrite question for its first file
        comes before anything is written and holds off the timer; the
        dialog behind it, reported again, shows the meter in place of the
        status line. The same files as one small self-extractor show the
        status line there instead."""
        rnd = random.Random(11)
        src = self.path("src")
        src.mkdir()
        (src / "a.txt").write_bytes(b"first file\r\n" * 100)
        (src / "b.bin").write_bytes(rnd.randbytes(200000))
        single = mksfx(self.path("single.exe"), str(src) + "/")
        self.assertLess(single.config("endRecordOffset"), 0x80000)
        spanned = self.path("set") / "SETUP.EXE"
        # A set has no OUT file of its own: one folder per diskette.
        subprocess.run([str(harness.mksfx_path()), "--stub", str(harness.OUT / "stub64.exe"),
                        "--span", "96k", "--span-names", "exe", "-o", str(spanned),
                        str(src) + "/"], check=True, capture_output=True)
        disk1 = {p.name: p.read_bytes() for p in (spanned.parent / "disk1").iterdir()}
        self.assertTrue((spanned.parent / "disk3").is_dir(), "a set of three diskettes or more")
        floppy = Floppy("a", self.path("drive"))
        self.addCleanup(floppy.remove)
        table = [
            ("spanned set", "A:\\SETUP.EXE", True),
            ("single file", self.path("single.exe"), False),
        ]
        for label, exe, shown in table:
            with self.subTest(label):
                if shown:
                    floppy.insert(disk1, "PKBACK# 001")
                dest = self.path(f"dest-{shown}")
                dest.mkdir()
                (dest / "a.txt").write_bytes(b"in the way\r\n")
                # Cancel at the question ends the run and the dialog, as
                # stopped by the user.
                run = harness.run(exe, script=[
                    "--set-text", f"{CTL['FOLDER']}={windows_path(dest)}", "--press", "Unzip",
                    "--report-owner", "--press", "Cancel"], timeout=25)
                self.assertBoxes(run, [(MSG_OVERWRITE.format(windows_path(dest / "a.txt")),
                                        "none", ["Yes", "No", "Cancel"])])
                self.assertClosedByItself(run, EXIT_STOPPED)
                self.assertEqual([a["seq"] for a in run.again], [1], run.describe())
                behind = run.again[0]
                self.assertEqual((self.control(behind, METER)["visible"],
                                  self.control(behind, CTL["STATUS"])["visible"]), (shown, not shown),
                                 run.describe())
                self.assertEqual((dest / "a.txt").read_bytes(), b"in the way\r\n")
