"""Spanned diskette sets under Wine: a set made by the builder with .EXE
names, one with .ZIP names, and a split archive made by Info-ZIP zip -s,
each extracted from a floppy drive A: whose diskette (the folder's files
and its volume label) the test swaps when the self-extractor asks for the
next disk; and the answers at the prompts: a wrong disk, Retry, Ignore and
Abort.

The test presses Unzip with a folder on drive R: (a letter no other table
uses); the box that reports the files unzipped ends the run (the driver
then ends the program, whose dialog would stay open)."""

import random
import shutil
import subprocess

from harness import CTL, EXIT_STOPPED, OUT, WineTest, map_drive, mksfx_path, mksfx_source, remove_drive
from spanned_support import Floppy, run_live


def message1(disk):
    return f"Please insert disk {disk} in drive A:."


def message4(disk):
    return ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
            f"Insert disk number {disk}.")


def label(disk):
    return f"PKBACK# {disk:03d}"


class SpannedSets(WineTest):
    def setUp(self):
        super().setUp()
        for need in (mksfx_source(), OUT / "stub64.exe"):
            if not need.exists():
                self.skipTest(f"{need} is not built")
        rng = random.Random(6)
        self.files = {
            "readme.txt": b"".join(b"line %d of the readme\r\n" % i for i in range(3000)),
            "data/noise.bin": rng.randbytes(250000),
            "data/small.txt": b"small\r\n",
        }
        self.src = self.path("src")
        for name, data in self.files.items():
            (self.src / name).parent.mkdir(parents=True, exist_ok=True)
            (self.src / name).write_bytes(data)
        self.floppy = Floppy("a", self.path("drive"))

    def tearDown(self):
        self.floppy.remove()
        remove_drive("r")
        super().tearDown()

    def build(self, names):
        out = self.path(f"set-{names}") / "SETUP.EXE"
        subprocess.run([str(mksfx_path()), "--stub", str(OUT / "stub64.exe"), "--span", "96k",
                        "--span-names", names, "-o", str(out), str(self.src) + "/"],
                       check=True, capture_output=True)
        return self.disks(out.parent)

    def build_split(self):
        zip_tool = shutil.which("zip")
        if not zip_tool:
            self.skipTest("Info-ZIP zip is not installed")
        parts = self.path("parts")
        parts.mkdir()
        subprocess.run([zip_tool, "-q", "-r", "-s", "64k", str(parts.resolve() / "split.zip"), "."],
                       cwd=self.src, check=True)
        out = self.path("set-split") / "SETUP.EXE"
        subprocess.run([str(mksfx_path()), "--stub", str(OUT / "stub64.exe"), "--zip",
                        str(parts / "split.zip"), "-o", str(out)], check=True, capture_output=True)
        return self.disks(out.parent)

    @staticmethod
    def disks(base):
        """The diskettes: {file name: bytes} of each diskN folder."""
        disks = []
        while (base / f"disk{len(disks) + 1}").is_dir():
            folder = base / f"disk{len(disks) + 1}"
            disks.append({p.name: p.read_bytes() for p in folder.iterdir()})
        return disks

    def extract(self, disks, plan):
        """Runs the set from drive A: with disk 1 in it. PLAN gives, for each
        diskette prompt in turn, what the user puts in the drive (a disk
        number, or ("unlabelled", disk number) for that disk's files under a
        label that is no set label, or None for no change) and the button
        pressed. Returns the run and the folder unzipped into."""
        self.runs = getattr(self, "runs", 0) + 1
        out = self.path(f"out{self.runs}")
        out.mkdir()
        map_drive("r", out)
        self.floppy.insert(disks[0], label(1))

        def on_seen(n):
            if n == 0 or n > len(plan):
                return  # the main dialog, or a window after the plan
            insert = plan[n - 1][0]
            if isinstance(insert, int):
                self.floppy.insert(disks[insert - 1], label(insert))
            elif isinstance(insert, tuple):
                self.floppy.insert(disks[insert[1] - 1], "")

        script = ["--set-text", f"{CTL['FOLDER']}=R:\\", "--press", "Unzip"]
        for _, button in plan:
            script += ["--press", button]
        # The box that says how many files were unzipped.
        script += ["--kill"]
        r = run_live('"A:\\SETUP.EXE"', script, on_seen, timeout=40 + 8 * len(plan))
        return r, out

    def assertExtracted(self, out):
        for name, data in self.files.items():
            p = out / name
            self.assertTrue(p.is_file(), f"{p} was not unzipped")
            self.assertEqual(data, p.read_bytes(), name)

    def assertPrompts(self, r, texts, complete=True):
        """The diskette prompts in order, then the box with the count of
        files after a complete run, or nothing more and a program that ends
        by itself, stopped by the user (exit code 2), after an aborted one."""
        self.assertFalse(r.timed_out, r.describe())
        if complete:
            texts = texts + [f"{len(self.files)} file(s) unzipped successfully"]
        self.assertEqual(texts, [b["text"] for b in r.boxes], r.describe())
        if not complete:
            self.assertEqual(EXIT_STOPPED, r.exit_code, r.describe())

    def test_whole_sets(self):
        """Every later diskette is asked for once, with MSG_INSERT_DISK, and the
        whole set is extracted."""
        for kind in ("exe", "zip", "split"):
            with self.subTest(kind=kind):
                disks = self.build_split() if kind == "split" else self.build(kind)
                self.assertGreaterEqual(len(disks), 3)
                plan = [(d, "OK") for d in range(2, len(disks) + 1)]
                r, out = self.extract(disks, plan)
                self.assertPrompts(r, [message1(d) for d in range(2, len(disks) + 1)])
                for b in r.boxes[:-1]:
                    self.assertEqual(["OK", "Cancel"], [x["text"] for x in b["buttons"]], r.describe())
                    self.assertEqual("none", b["icon"], r.describe())
                self.assertExtracted(out)
                remove_drive("r")

    def test_prompt_answers(self):
        disks = self.build("exe")
        self.assertGreaterEqual(len(disks), 4)
        # Disks 4 onwards: asked for and inserted in turn.
        rest = [(d, "OK") for d in range(4, len(disks) + 1)]
        rest_texts = [message1(d) for d in range(4, len(disks) + 1)]
        cases = [
            ("a wrong disk first", [(3, "OK"), (2, "OK"), (3, "OK")],
             [message1(2), message1(2), message1(3)], True),
            ("an unlabelled disk, then Retry with disk 2",
             [(("unlabelled", 2), "OK"), (2, "Retry"), (3, "OK")],
             [message1(2), message4(2), message1(3)], True),
            # The unlabelled disk stays in the drive: the next disk is asked
            # for with MSG_WRONG_DISK too.
            ("Ignore takes the unlabelled disk as disk 2",
             [(("unlabelled", 2), "OK"), (None, "Ignore"), (3, "Retry")],
             [message1(2), message4(2), message4(3)], True),
            ("Abort ends the run", [(("unlabelled", 2), "OK"), (None, "Abort")],
             [message1(2), message4(2)], False),
        ]
        for what, plan, texts, complete in cases:
            with self.subTest(what):
                if complete:
                    plan, texts = plan + rest, texts + rest_texts
                r, out = self.extract(disks, plan)
                self.assertPrompts(r, texts, complete)
                for b in r.boxes:
                    if b["text"].startswith("The disk"):
                        self.assertEqual("question", b["icon"], r.describe())
                        self.assertEqual(["Abort", "Retry", "Ignore"], [x["text"] for x in b["buttons"]])
                if complete:
                    self.assertExtracted(out)
                else:
                    self.assertFalse((out / "readme.txt").exists() and (out / "data" / "small.txt").exists())
                remove_drive("r")
