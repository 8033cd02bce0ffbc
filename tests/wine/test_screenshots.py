"""scripts/screenshots.sh, the README's pictures: run into a temporary
folder, it gives four PNG files, each cropped to its window. The main
dialog at 150 % scaling is about one and a half times as large as at
100 % each way; the meter picture shows the same dialog at 100 %, its
meter half done, with the entry's name drawn across it as GDI draws that
text in the dialog's font (not as boxes); every caption's close box shows
the cross of Wine's Marlett font (without that font, the letter "r"); and
no picture is blank: each has a good number of colours and of dark text
pixels.

The script runs a Wine session of its own (display, prefix), not the one
the other tables share; the reference text is drawn in the shared one,
which session.sh sets up the same way."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import OUT, REPO
from ui_support import DIALOG_FONT, Picture, crop, drawn_text, meter_ink, parse_ppm, runs

SCRIPT = REPO / "scripts" / "screenshots.sh"
PICTURES = ("main-100.png", "main-150.png", "password.png", "meter.png")


def picture(path):
    proc = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], check=True,
                          capture_output=True)
    return Picture(parse_ppm(proc.stdout))


class Screenshots(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        for need in ("mksfx", "stub64.exe", "driver64.exe"):
            if not (OUT / need).exists():
                raise unittest.SkipTest(f"out/{need} is not built")
        for tool in ("import", "convert", "Xvfb"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed")
        cls.folder = Path(tempfile.mkdtemp(prefix="tarvok-screenshots-"))
        env = dict(os.environ, TARVOK_OUT_DIR=str(OUT))
        cls.proc = subprocess.run([str(SCRIPT), str(cls.folder / "shots")], env=env,
                                  capture_output=True, text=True, timeout=540)
        cls.pictures = {}
        if cls.proc.returncode == 0:
            cls.pictures = {name: picture(cls.folder / "shots" / name) for name in PICTURES
                            if (cls.folder / "shots" / name).exists()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stdout + self.proc.stderr)
        self.assertEqual(sorted(self.pictures), sorted(PICTURES), self.proc.stdout)

    def size(self, name):
        p = self.pictures[name]
        return p.width, p.height

    def test_sizes(self):
        w100, h100 = self.size("main-100.png")
        w150, h150 = self.size("main-150.png")
        # The dialog is 230 x 114 dialog units: some 350 x 190 pixels at 96
        # dots per inch with its frame and title bar.
        self.assertTrue(300 <= w100 <= 420 and 150 <= h100 <= 240, (w100, h100))
        # Fonts and dialog units scale with the dots per inch; the frame and
        # the title bar less so.
        for across, w, h in (("width", w100, w150), ("height", h100, h150)):
            with self.subTest(across):
                self.assertGreaterEqual(h / w, 1.3, (w100, h100, w150, h150))
                self.assertLessEqual(h / w, 1.7, (w100, h100, w150, h150))
        self.assertEqual(self.size("meter.png"), (w100, h100), "the same dialog, mid-run")
        pw, ph = self.size("password.png")
        self.assertTrue(pw < w100 and ph < h100, (pw, ph))

    def test_not_blank(self):
        for name, p in self.pictures.items():
            with self.subTest(name):
                colours = set()
                dark = 0
                for y in range(p.height):
                    for colour in p.row(y, 0, p.width):
                        colours.add(colour)
                        dark += sum(colour) < 3 * 64
                self.assertGreaterEqual(len(colours), 8, f"{name}: {len(colours)} colours")
                # Black text: the intro, the labels, the button texts.
                self.assertGreaterEqual(dark, 200, f"{name}: {dark} dark pixels")

    def meter(self):
        """The meter across the bottom of meter.png, found from the bottom
        up (the frame, the meter's border, then its rows) as its first row
        split in two long runs of different colours: (that row, the
        meter's first client column, the split, the column after its last,
        the done colour, the remaining-part colour)."""
        p = self.pictures["meter.png"]
        for y in range(p.height - 1, p.height // 2, -1):
            at, long_runs = 0, []
            for colour, n in runs(p.row(y, 0, p.width)):
                at += n
                if n >= p.width // 5:
                    long_runs.append((colour, at - n, at))
            if len(long_runs) == 2 and long_runs[0][0] != long_runs[1][0]:
                (done, x0, split), (rest, _, x1) = long_runs
                return y, x0, split, x1, done, rest
        self.fail("no row of the meter split in two colours")

    def test_meter_half_done(self):
        """The meter is split between 40 and 60 per cent of the dialog's
        width."""
        p = self.pictures["meter.png"]
        y, _, split, _, _, _ = self.meter()
        self.assertTrue(0.4 * p.width <= split <= 0.6 * p.width, (y, split, p.width))

    def test_meter_text(self):
        """The meter's text, read from the rows that start in the done
        colour and end in the other, is what GDI draws for the name of the
        entry written before the overwrite question in the dialog's font."""
        p = self.pictures["meter.png"]
        y, x0, split, x1, done, rest = self.meter()
        inside = [row for row in range(p.height)
                  if p.pixel(x0, row) == done and p.pixel(x1 - 1, row) == rest]
        drawn = meter_ink(p, x0, x1, inside, split, done, rest)
        expected = drawn_text(self, "Unzipping data1.bin", *DIALOG_FONT)
        self.assertEqual("\n".join(drawn), "\n".join(expected),
                         "the meter's text in meter.png, then GDI's drawing of it")

    def test_close_box(self):
        """Each caption's close box, the last box in the caption band at its
        right end, shows a cross: its dark pixels are the same mirrored
        left to right and top to bottom, which the letter "r" is not."""
        for name, p in self.pictures.items():
            with self.subTest(name):
                edge = p.width - 5  # inside the frame, right of the box
                caption = p.pixel(edge, p.height // 20)
                band = [y for y in range(p.height // 2) if p.pixel(edge, y) == caption]
                middle = band[len(band) // 2]
                right = edge
                while right > 0 and p.pixel(right, middle) == caption:
                    right -= 1
                left = right
                while left > 0 and p.pixel(left - 1, middle) != caption:
                    left -= 1
                glyph = crop(["".join("#" if sum(p.pixel(x, y)) < 3 * 64 else "."
                                      for x in range(left, right + 1)) for y in band])
                self.assertTrue(glyph, f"{name}: an empty close box")
                self.assertEqual(glyph, [row[::-1] for row in glyph], f"{name}:\n" + "\n".join(glyph))
                self.assertEqual(glyph, glyph[::-1], f"{name}:\n" + "\n".join(glyph))


if __name__ == "__main__":
    unittest.main()
