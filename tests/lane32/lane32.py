"""The i686 stub as users run it: real 32-bit code, under 32-bit Wine in a
guest system of its own (guest.sh), since this host runs no 32-bit code.

The self-extractors are made here with mksfx (the one TARVOK_MKSFX names,
else out/mksfx) and out/stub32.exe, put into a folder that the guest
shares, and run in one boot through the test driver built for i686
(out/driver32.exe); what they showed (the driver's events) and what they
wrote (files, bytes, times) come back and are checked here, the way the
Wine tables check the x86_64 stub:

  a. the sample folder unzipped with -auto;
  b. a few hundred files, an empty file, a deflated 5 MB file and an empty
     folder, through the main dialog and the success box;
  c. an encrypted archive with the right and with a wrong password, and
     the password prompt cancelled;
  d. the header-corrupt box for a byte changed in the stretch the image
     CRC covers;
  e. unsafe entry names refused, nothing written outside the folder;
  f. a spanned set from a floppy drive A:, diskettes swapped at the
     prompts;
  g. installer mode with --temp: a 32-bit program of the archive runs in a
     new folder under TMP, its exit code is the run's, and the folder is
     gone afterwards;
  h. names in UTF-8 (Greek, Cyrillic, Japanese, an emoji) and a path of
     more than 260 characters, unzipped with -auto;
  i. zip AES from 7-Zip (AES-256 deflated and stored, AES-128 stored),
     wrapped: the right password unzips every file, and the last one, a
     byte of its ciphertext changed, fails its authentication check; a
     wrong password writes nothing;
  j. ZIP64 records, wrapped and unzipped with -silent: ZIP64 fields forced
     by Python's zipfile with zip's ZIP64 end record and locator, and
     zip's ZIP64 data descriptor of a streamed entry among ordinary ones.

Each run's exit code is checked too: 0 unzipped, 1 failed, 2 stopped by
the user.

Exit status: 0 every case passed; 1 a case failed or the guest did not
run its job; 77 the lane cannot run here (no programs built, no QEMU, no
guest), said on a line "SKIPPED: <reason>".

  lane32.py [--work FOLDER]
"""

import argparse
import calendar
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "tests" / "wine"))

from dialog_support import (MSG_SUCCESS, MSG_UNSAFE, DialogTest,  # noqa: E402
                            python_zip, tree)
from harness import (EXIT_FAILED, EXIT_STOPPED, EXIT_UNZIPPED,  # noqa: E402
                     HEADER_CORRUPT, Image, events_of)
from test_password import PasswordTest  # noqa: E402
from ui_support import MSG_BAD_PASSWORD, PASSWORD_CAPTION  # noqa: E402

OUT = Path(os.environ.get("TARVOK_OUT_DIR", REPO / "out"))
# The builder: ctest names the test build's, under the sanitizers.
MKSFX = Path(os.environ.get("TARVOK_MKSFX", OUT / "mksfx"))
SKIP = 77
# The builder, the reference unzip and the guest all work in UTC, so that
# the DOS times of the archives mean the same to each of them.
TZ = "UTC"
# How long the whole boot may take: well over the ten minutes that a boot
# with every case takes on a busy two-core machine.
BOOT_SECONDS = 1500

IMAGE_SCN_CNT_CODE = 0x20
PASSWORD_FIELD = 402
FOLDER_FIELD = 106
STATUS_LINE = 109

# The work folder (set by main): the share with the cases and the guest's
# results, the cases' sources and the references.
WORK = None


def win(*parts):
    """The guest's Windows name of a file in the shared lane32 folder."""
    return "C:\\lane32\\" + "\\".join(parts)


def mksfx(out, *args):
    out.parent.mkdir(parents=True, exist_ok=True)
    cmd = [str(MKSFX), "--stub", str(OUT / "stub32.exe"), "-o", str(out), *map(str, args)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError(f"mksfx failed: {' '.join(cmd)}\n{proc.stderr}")
    return out


def unzip_to(archive, dest):
    """Info-ZIP unzip's result for ARCHIVE, the reference of files, bytes
    and times."""
    dest.mkdir(parents=True, exist_ok=True)
    subprocess.run(["unzip", "-q", "-o", str(archive), "-d", str(dest)], check=True)
    return tree(dest)


def write_tree(root, files, times):
    """Writes FILES (name -> bytes; a name ending in "/" is a folder) under
    ROOT with the modification times TIMES (name -> seconds)."""
    for name, data in files.items():
        p = root / name
        if name.endswith("/"):
            p.mkdir(parents=True, exist_ok=True)
            continue
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
        os.utime(p, (times[name], times[name]))


def program_run(name, folder, program, script, cmdline=None, timeout=120, **extra):
    """One run of the plan: PROGRAM (a Windows name) through the driver,
    the case folder FOLDER copied back afterwards."""
    return dict(name=name, folder=folder, program=program, script=script, timeout=timeout,
                cmdline=cmdline or f'"{program}"', **extra)


class LaneCase(DialogTest):
    """A case of the lane: prepare() makes its files in the share before
    the boot and returns its runs; the test methods check the results."""

    # The case's folder in the share, which the guest sees as C:\lane32\NAME.
    NAME = ""

    def setUp(self):
        pass

    def tearDown(self):
        pass

    @classmethod
    def folder(cls):
        return WORK / "share" / "lane32" / cls.NAME

    @classmethod
    def prepare(cls):
        raise NotImplementedError

    def result(self, run_name):
        """The driver's events of a run (a harness.Run), with the run's
        facts as attributes: tree (the case folder after it), changed (files
        changed elsewhere on the guest's disk) and word_size. Checks what
        every run must show: the run happened, as 32-bit code, and ended
        without a time-out."""
        where = WORK / "share" / "results" / run_name
        error = where / "lane.error"
        if error.exists():
            self.fail(f"the guest could not carry out run {run_name}: {error.read_text()}")
        stderr = where / "wine.stderr"
        r = events_of((where / "driver.jsonl").read_bytes(),
                      stderr.read_bytes() if stderr.exists() else b"")
        facts = json.loads((where / "run.json").read_text())
        r.tree, r.changed, r.word_size = where / "tree", facts["changed"], facts["word_size"]
        if not r.tree.exists():
            r.tree.mkdir()
            subprocess.run(["tar", "-C", str(r.tree), "-xf", str(where / "tree.tar")], check=True)
        self.assertTrue(r.events and r.events[-1]["event"] == "exit",
                        "the driver did not finish\n" + r.describe())
        self.assertFalse(r.errors, r.describe())
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(r.word_size, "32", "the program did not run as a 32-bit process")
        return r

    def assertNothingElseChanged(self, r):
        self.assertEqual(r.changed, [], "files written outside the case folders")

    def assertWrongPasswordRefused(self, r, folder):
        """The password prompt once, then the wrong-password box, no file
        in FOLDER (the folders of the first entry's path may have been made
        before its password test) and exit 1."""
        self.prompted(r)
        self.assertBoxes(r, [(MSG_BAD_PASSWORD, "error", ["OK"])])
        self.assertEqual([p for p in r.tree.joinpath(folder).rglob("*") if p.is_file()], [])
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertNothingElseChanged(r)

    def assertSameTree(self, ours, theirs):
        """Same names (files and folders), same bytes, same file times
        (folder times are not restored)."""
        self.assertEqual({k: v[0] for k, v in ours.items()}, {k: v[0] for k, v in theirs.items()})
        self.assertEqual({k: v[1] for k, v in ours.items() if v[0] is not None},
                         {k: v[1] for k, v in theirs.items() if v[0] is not None})


# Steps of a run through the dialog: after the success box the dialog,
# reported again, is closed with its Close button.
def unzip_through_dialog(folder, *prompt_steps):
    return ["--set-text", f"{FOLDER_FIELD}={folder}", "--press", "Unzip", *prompt_steps,
            "--press", "OK", "--again", "--press", "Close"]


class SampleAuto(LaneCase):
    """The sample folder with -auto: no box, the dialog closes itself, and
    every file comes out with unzip's bytes and times."""

    NAME = "a"

    @classmethod
    def prepare(cls):
        mksfx(cls.folder() / "hello.exe", str(REPO / "samples" / "hello") + "/")
        program = win(cls.NAME, "hello.exe")
        return [program_run("a-auto", win(cls.NAME), program, ["--wait-close"],
                            cmdline=f'"{program}" -auto {win(cls.NAME, "out")}')]

    def test_sample_auto(self):
        r = self.result("a-auto")
        # The dialog may close before the driver reports it: it is only
        # seen then, or not at all when it closes between two looks of the
        # driver. No other window appears.
        self.assertIn([w["caption"] for w in r.seen], ([], ["Tarvok Self-Extractor - hello.exe"]),
                      r.describe())
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        theirs = unzip_to(self.folder() / "hello.exe", WORK / "ref-a")
        self.assertTrue(theirs)
        self.assertSameTree(tree(r.tree / "out"), theirs)
        source = tree(REPO / "samples" / "hello")
        self.assertEqual({k: v[0] for k, v in theirs.items()}, {k: v[0] for k, v in source.items()})
        self.assertNothingElseChanged(r)


class ManyFiles(LaneCase):
    """A few hundred files in folders, an empty file, a 5 MB file that is
    deflated and an empty folder, unzipped with the Unzip button: the
    success box counts the files, the dialog stays ready with the count in
    its status line, and the tree matches unzip's."""

    NAME = "b"
    SMALL_FILES = 300
    BIG = "big/five-megabytes.txt"
    BIG_SIZE = 5 * 1024 * 1024

    @classmethod
    def files(cls):
        rng = random.Random(32)
        words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(2000)]
        files = {f"d{i % 12:02d}/file{i:03d}.txt": b" ".join(rng.choices(words, k=i % 97 + 1))
                 for i in range(cls.SMALL_FILES)}
        files["empty.dat"] = b""
        big = bytearray()
        while len(big) < cls.BIG_SIZE:
            big += b" ".join(rng.choices(words, k=16)) + b"\r\n"
        files[cls.BIG] = bytes(big[:cls.BIG_SIZE])
        files["empty folder/"] = b""
        return files

    @classmethod
    def prepare(cls):
        files = cls.files()
        # Times two seconds apart and odd ones: the DOS time keeps even
        # seconds only, and the reference tells what each becomes.
        base = 1262304000  # 2010-01-01
        times = {name: base + 86400 * i + 3 * i for i, name in enumerate(sorted(files))}
        src = WORK / "src-b"
        write_tree(src, files, times)
        mksfx(cls.folder() / "many.exe", str(src) + "/")
        return [program_run("b-dialog", win(cls.NAME), win(cls.NAME, "many.exe"),
                            unzip_through_dialog(win(cls.NAME, "out")), timeout=240)]

    def test_many_files(self):
        r = self.result("b-dialog")
        exe = self.folder() / "many.exe"
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.getinfo(self.BIG).compress_type, zipfile.ZIP_DEFLATED)
            count = sum(1 for i in z.infolist() if not i.is_dir())
        self.assertEqual(count, self.SMALL_FILES + 2)
        success = MSG_SUCCESS.format(count)
        self.assertBoxes(r, [(success, "none", ["OK"])])
        self.assertEqual([self.control(a, STATUS_LINE)["text"] for a in r.again], [success],
                         r.describe())
        # Closed after the run: the run decides.
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        ours = tree(r.tree / "out")
        self.assertIn("empty folder", ours)
        self.assertEqual(ours["empty.dat"][0], b"")
        self.assertSameTree(ours, unzip_to(exe, WORK / "ref-b"))
        self.assertNothingElseChanged(r)


class Password(LaneCase):
    """An encrypted archive: the right password unzips every file; a wrong
    one shows the password message, ends the run and writes nothing; Cancel
    at the prompt and then Close writes nothing and ends the program as
    stopped by the user."""

    NAME = "c"
    PASSWORD = "Open Sesame 32!"
    WRONG = "open sesame 32!"
    FILES = {"secret.txt": b"encrypted contents\r\n" * 300,
             "docs/more.txt": b"more encrypted contents\r\n" * 40}

    @classmethod
    def prepare(cls):
        src = WORK / "src-c"
        write_tree(src, cls.FILES, {n: 1589718644 for n in cls.FILES})
        secret = WORK / "password.txt"
        secret.write_text(cls.PASSWORD + "\n", encoding="latin-1")
        exe = cls.folder() / "secret.exe"
        # The encryption header is random: one build in 256 lets a given
        # wrong password past its check byte; build again until WRONG fails.
        for _ in range(8):
            mksfx(exe, "--encryption", "traditional", "--encrypt-from-file", secret, str(src) + "/")
            if not PasswordTest.opens(exe, cls.WRONG):
                break
        else:
            raise AssertionError(f"every build lets {cls.WRONG!r} through")
        program = win(cls.NAME, "secret.exe")

        def typed(text):
            return ["--set-text", f"{PASSWORD_FIELD}={text}", "--press", "OK"]
        return [
            program_run("c-right", win(cls.NAME), program,
                        unzip_through_dialog(win(cls.NAME, "right"), *typed(cls.PASSWORD))),
            # The box of the wrong password ends the run.
            program_run("c-wrong", win(cls.NAME), program,
                        ["--set-text", f"{FOLDER_FIELD}={win(cls.NAME, 'wrong')}",
                         "--press", "Unzip", *typed(cls.WRONG), "--press", "OK"]),
            # The dialog, reported again once the prompt has gone, is closed.
            program_run("c-cancel", win(cls.NAME), program,
                        ["--set-text", f"{FOLDER_FIELD}={win(cls.NAME, 'cancel')}",
                         "--press", "Unzip", "--press", "Cancel", "--again", "--press", "Close"]),
        ]

    def prompted(self, r):
        prompts = [d for d in r.dialogs if d["caption"] == PASSWORD_CAPTION]
        self.assertEqual(len(prompts), 1, r.describe())
        self.assertNotEqual(prompts[0]["owner"], 0, "the prompt is owned by the dialog")

    def test_right_password(self):
        r = self.result("c-right")
        self.prompted(r)
        self.assertBoxes(r, [(MSG_SUCCESS.format(len(self.FILES)), "none", ["OK"])])
        out = tree(r.tree / "right")
        self.assertEqual({k: v[0] for k, v in out.items() if v[0] is not None}, self.FILES)
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        self.assertNothingElseChanged(r)

    def test_wrong_password(self):
        self.assertWrongPasswordRefused(self.result("c-wrong"), "wrong")

    def test_cancelled_prompt(self):
        r = self.result("c-cancel")
        self.prompted(r)
        self.assertBoxes(r, [])
        self.assertEqual([a["seq"] for a in r.again], [1], r.describe())
        self.assertFalse(r.tree.joinpath("cancel").exists())
        self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())
        self.assertNothingElseChanged(r)


class HeaderCorrupt(LaneCase):
    """A byte changed inside the stretch that the image CRC covers: the
    program shows only the header-corrupt box."""

    NAME = "d"

    # (run, the byte changed): the last byte of the code section's raw
    # data, and a byte of the header strings.
    PLACES = [
        ("d-code", lambda img: next(ptr + size - 1 for _, ptr, size, chars in img.sections()
                                    if chars & IMAGE_SCN_CNT_CODE and size)),
        ("d-header-strings", lambda img: img.config("headerOffset") + 1),
    ]

    @classmethod
    def prepare(cls):
        base = WORK / "base-d.exe"
        mksfx(base, "--info", "information", str(REPO / "samples" / "hello") + "/")
        runs = []
        for run_name, place in cls.PLACES:
            img = Image(base.read_bytes())
            cls.folder().mkdir(parents=True, exist_ok=True)
            img.flip(place(img)).write(cls.folder() / f"{run_name}.exe")
            runs.append(program_run(run_name, win(cls.NAME), win(cls.NAME, f"{run_name}.exe"),
                                    ["--press", "OK"]))
        return runs

    def test_flipped_bytes(self):
        for run_name, _ in self.PLACES:
            with self.subTest(run_name):
                r = self.result(run_name)
                self.assertEqual(len(r.windows), 1, r.describe())
                self.assertBox(r.windows[0], HEADER_CORRUPT, "error", ["OK"], run=r)
                self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
                self.assertNothingElseChanged(r)


class UnsafeNames(LaneCase):
    """An entry whose name leads out of the unzip folder is refused with
    the unsafe-name message; the entry before it is unzipped, and nothing
    appears anywhere else."""

    NAME = "e"
    # (run, the entry's name)
    NAMES = [("e-parent", "../evil.txt"), ("e-drive-root", "/evil-absolute.txt")]

    @classmethod
    def prepare(cls):
        runs = []
        for run_name, name in cls.NAMES:
            case = cls.folder() / run_name
            (case / "inner" / "out").mkdir(parents=True)
            # The builder refuses such names: a placeholder of the same
            # length goes in and is replaced in the local and the central
            # header afterwards (after the stretch the image CRC covers).
            placeholder = "#" * len(name)
            zpath = python_zip(WORK / f"{run_name}.zip",
                               [("ok.txt", b"fine\r\n"), (placeholder, b"must not be written\r\n")])
            exe = case / "u.exe"
            mksfx(exe, "--zip", zpath, "--folder", win(cls.NAME, run_name, "inner", "out"))
            data = exe.read_bytes()
            assert data.count(placeholder.encode()) == 2
            exe.write_bytes(data.replace(placeholder.encode(), name.encode()))
            runs.append(program_run(run_name, win(cls.NAME, run_name), win(cls.NAME, run_name, "u.exe"),
                                    ["--press", "Unzip", "--press", "OK"]))
        return runs

    def test_refused(self):
        for run_name, name in self.NAMES:
            with self.subTest(name):
                r = self.result(run_name)
                self.assertBoxes(r, [(MSG_UNSAFE.format(name), "error", ["OK"])])
                self.assertEqual(sorted(p.name for p in (r.tree / "inner" / "out").iterdir()),
                                 ["ok.txt"])
                self.assertEqual(sorted(p.name for p in (r.tree / "inner").iterdir()), ["out"])
                self.assertEqual(sorted(p.name for p in r.tree.iterdir()), ["inner", "u.exe"])
                self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
                self.assertNothingElseChanged(r)


class SpannedFloppy(LaneCase):
    """A spanned set on diskettes in drive A:, a removable drive of the
    guest's Wine: each later diskette is asked for once, put in at the
    prompt, and the whole set is unzipped."""

    NAME = "f"
    LETTER = "A"
    COMPILERS = ("i686-w64-mingw32-gcc", "i686-w64-mingw32-gcc-win32")
    # Why the case cannot run here, found by prepare(); None when it can.
    skipped = None

    @classmethod
    def files(cls):
        rng = random.Random(6)
        return {"readme.txt": b"".join(b"line %d of the readme\r\n" % i for i in range(3000)),
                "data/noise.bin": rng.randbytes(150000),
                "data/small.txt": b"small\r\n"}

    @staticmethod
    def label(disk):
        return f"PKBACK# {disk:03d}"

    @classmethod
    def prepare(cls):
        # The tool that defines the drive through Wine's mount manager (the
        # Wine tables' own), built for the guest's 32-bit Wine.
        compiler = next((c for c in cls.COMPILERS if shutil.which(c)), None)
        if not compiler:
            cls.skipped = "no i686 MinGW compiler for floppy_drive.c"
            return []
        tools = WORK / "share" / "lane32" / "tools"
        subprocess.run([compiler, "-O2", "-o", str(tools / "floppy_drive.exe"),
                        str(REPO / "tests" / "wine" / "floppy_drive.c")], check=True)
        src = WORK / "src-f"
        write_tree(src, cls.files(), {n: 1589718644 for n in cls.files()})
        mksfx(cls.folder() / "set" / "SETUP.EXE", "--span", "64k", str(src) + "/")
        disks = sorted(p.name for p in (cls.folder() / "set").glob("disk*"))
        cls.disks = len(disks)
        inserted = win(cls.NAME, "inserted-{}")
        script = ["--set-text", f"{FOLDER_FIELD}={win(cls.NAME, 'out')}", "--press", "Unzip"]
        # At each prompt the guest puts the next diskette in and then makes
        # the file that the driver waits for before it presses OK.
        for disk in range(2, cls.disks + 1):
            script += ["--wait-file", inserted.format(disk), "--press", "OK"]
        script += ["--press", "OK", "--again", "--press", "Close"]
        floppy = dict(letter=cls.LETTER, inserted=inserted,
                      disks=[dict(folder=win(cls.NAME, "set", f"disk{d}"), label=cls.label(d))
                             for d in range(1, cls.disks + 1)])
        return [program_run("f-floppy", win(cls.NAME), f"{cls.LETTER}:\\SETUP.EXE", script,
                            timeout=300, floppy=floppy)]

    def test_spanned_set(self):
        if self.skipped:
            self.skipTest(self.skipped)
        self.assertGreaterEqual(self.disks, 3)
        r = self.result("f-floppy")
        prompts = [f"Please insert disk {d} in drive {self.LETTER}:." for d in
                   range(2, self.disks + 1)]
        self.assertEqual([b["text"] for b in r.boxes],
                         prompts + [MSG_SUCCESS.format(len(self.files()))], r.describe())
        for box in r.boxes[:-1]:
            self.assertEqual(["OK", "Cancel"], [b["text"] for b in box["buttons"]], r.describe())
            self.assertEqual("none", box["icon"], r.describe())
        out = tree(r.tree / "out")
        self.assertEqual({k: v[0] for k, v in out.items() if v[0] is not None}, self.files())
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        self.assertNothingElseChanged(r)


class InstallerTemp(LaneCase):
    """--temp --run: runrecord32.exe, unzipped into a new folder under the
    TMP that the driver gives it (inside the case folder), writes its
    current folder and command line into record.txt and exits with 7; the
    self-extractor ends with 7 and leaves TMP empty. A second installer's
    program starts a child that starts a grandchild and both end at once;
    the grandchild reads the folder later: the self-extractor waits for the
    whole job before it removes the folder."""

    NAME = "g"
    PROGRAM_EXIT = 7

    @classmethod
    def prepare(cls):
        (cls.folder() / "tmp").mkdir(parents=True)
        src = WORK / "src-g"
        src.mkdir()
        shutil.copyfile(OUT / "runrecord32.exe", src / "setup.exe")
        (src / "data.txt").write_bytes(b"data\r\n")
        (src / "data").mkdir()
        (src / "data" / "readme.txt").write_bytes(b"grandchild data\r\n")
        record = win(cls.NAME, "record.txt")
        mksfx(cls.folder() / "inst.exe", "--temp", "--run", f'setup.exe "{record}" one', str(src) + "/")
        job_record = win(cls.NAME, "job-record.txt")
        mksfx(cls.folder() / "inst-job.exe", "--temp", "--elevate", "--run",
              f'setup.exe "{job_record}" --descendants 2', str(src) + "/")
        tmp = win(cls.NAME, "tmp")
        environment = ["--env", f"TMP={tmp}", "--env", f"TEMP={tmp}"]
        return [program_run("g-temp", win(cls.NAME), win(cls.NAME, "inst.exe"), environment + ["--wait-close"]),
                program_run("g-job", win(cls.NAME), win(cls.NAME, "inst-job.exe"),
                            environment + ["--wait-close"])]

    def test_installer_temp(self):
        r = self.result("g-temp")
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(r.exit_code, self.PROGRAM_EXIT, r.describe())
        folder, command = (r.tree / "record.txt").read_text(encoding="utf-8").splitlines()[:2]
        prefix = win(self.NAME, "tmp") + "\\"
        self.assertTrue(folder.startswith(prefix), folder)
        self.assertRegex(folder[len(prefix):], r"^sfx[0-9a-f]{16}$")
        self.assertTrue(command.endswith(f'"{win(self.NAME, "record.txt")}" one'), command)
        self.assertEqual(list((r.tree / "tmp").iterdir()), [], "the temporary folder was not removed")
        self.assertNothingElseChanged(r)

    def test_installer_waits_for_its_job(self):
        r = self.result("g-job")
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(r.exit_code, self.PROGRAM_EXIT, r.describe())
        lines = (r.tree / "job-record.txt").read_text(encoding="utf-8").splitlines()
        self.assertEqual(lines[2:], ["descendant read: grandchild data"], lines)
        self.assertEqual(list((r.tree / "tmp").iterdir()), [], "the temporary folder was not removed")
        self.assertNothingElseChanged(r)


class UnicodeNames(LaneCase):
    """Entry names flagged as UTF-8, from scripts that code page 1252 lacks,
    and a path of more than 260 characters (opened with the \\\\?\\ prefix)
    come out exactly as named, with unzip's bytes and times."""

    NAME = "h"
    # 200 bytes, the longest entry name, 170 characters.
    DEEP = "/".join(["\u00fc" * 30, "e" * 60, "f" * 60, "n" * 13 + ".txt"])
    NAMES = ["\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
             "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430/\u0444\u0430\u0439\u043b.txt",
             "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", "emoji \U0001F600.txt", DEEP]
    # The unzip folder, ASCII on the command line, long enough that the deep
    # name's path passes 260 characters.
    OUT = "out\\" + "x" * 100

    @classmethod
    def prepare(cls):
        assert len(cls.DEEP.encode()) == 200
        entries = [(n, ("data of " + n).encode()) for n in cls.NAMES]
        zpath = python_zip(WORK / "h.zip", entries)
        program = win(cls.NAME, "u.exe")
        mksfx(cls.folder() / "u.exe", "--zip", zpath)
        (cls.folder() / "out" / ("x" * 100)).mkdir(parents=True)
        # Wine takes the Linux side's file names as UTF-8.
        return [program_run("h-unicode", win(cls.NAME), program, ["--wait-close"],
                            cmdline=f'"{program}" -auto {win(cls.NAME, cls.OUT)}',
                            env={"LANG": "C.UTF-8"})]

    def test_unicode_names(self):
        r = self.result("h-unicode")
        self.assertGreater(len(win(self.NAME, self.OUT, *self.DEEP.split("/"))), 260)
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        theirs = unzip_to(self.folder() / "u.exe", WORK / "ref-h")
        ours = tree(r.tree / "out" / ("x" * 100))
        self.assertEqual(sorted(k for k, v in ours.items() if v[0] is not None), sorted(self.NAMES))
        self.assertSameTree(ours, theirs)
        self.assertNothingElseChanged(r)


def archiver(*names):
    """The first of NAMES on PATH, else None."""
    return next((shutil.which(n) for n in names if shutil.which(n)), None)


def archive_tree(path, source):
    """What unzipping the archive PATH must give, in the form of tree():
    each entry's name (a folder's without its "/"), its bytes taken from
    the folder SOURCE (a file's) or None (a folder's), and the time of its
    DOS date and time, read as UTC like everything in the lane."""
    with zipfile.ZipFile(path) as z:
        return {i.filename.rstrip("/"): (None if i.is_dir() else (source / i.filename).read_bytes(),
                                         calendar.timegm(i.date_time + (0, 0, -1)))
                for i in z.infolist()}


def local_data(raw, info):
    """The offset in RAW (a whole archive) of the data of the entry INFO,
    behind its local header."""
    name_length, extra_length = struct.unpack_from("<HH", raw, info.header_offset + 26)
    return info.header_offset + 30 + name_length + extra_length


def extra_fields(extra):
    """{tag: data} of an extra field."""
    fields, at = {}, 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        fields[tag] = extra[at + 4:at + 4 + size]
        at += 4 + size
    return fields


def aes_field(info):
    """(vendor version, strength, actual method) of an entry's zip AES
    field (0x9901): version 2 is AE-2, strength 1 AES-128 and 3 AES-256."""
    version, _vendor, strength, method = struct.unpack("<H2sBH", extra_fields(info.extra)[0x9901])
    return version, strength, method


def aes_opens(raw, info, password):
    """Whether the password verifier of the AES entry INFO in the archive
    RAW lets PASSWORD through: the last two of the bytes that
    PBKDF2-HMAC-SHA1 (1,000 rounds, salted) derives for the keys."""
    key_bytes = {1: 16, 2: 24, 3: 32}[aes_field(info)[1]]
    salt_bytes = key_bytes // 2
    at = local_data(raw, info)
    salt, verifier = raw[at:at + salt_bytes], raw[at + salt_bytes:at + salt_bytes + 2]
    derived = hashlib.pbkdf2_hmac("sha1", password.encode(), salt, 1000, 2 * key_bytes + 2)
    return derived[-2:] == verifier


MSG_AUTHENTICATION = ("ZIP damaged: file {} fails its authentication check and was removed.  "
                      "Possible cause: file transfer error.")


def payload_files(rng):
    """The files of the AES and ZIP64 cases: text that deflates, noise that
    7-Zip stores, a short file and an empty one."""
    return {"docs/readme.txt": b"".join(b"line %d of the readme\r\n" % i for i in range(5000)),
            "noise.bin": rng.randbytes(70001),
            "tiny.txt": b"seventeen bytes!\n",
            "empty.txt": b""}


class AesEntries(LaneCase):
    """Zip AES from 7-Zip, wrapped with --zip: the key derivation, the
    password verifier, AES in counter mode and the authentication code
    (HMAC-SHA1) as i686 code. One archive, made in two steps: AES-256 with
    a deflated and a stored file, then AES-128 with a 17-byte and an empty
    file stored and an empty folder, all AE-2 (CRC 0, so that only the
    code checks the data); last comes one more AES-256 file, stored, with
    a byte of its ciphertext changed. With the password typed at the
    prompt every other file comes out as 7-Zip took it in, with its DOS
    time, and the changed one fails its authentication check: it is
    removed and the run ends (one run for both: a Wine start in the guest
    costs more than the unzip). A wrong password ends the run at the first
    file and writes nothing."""

    NAME = "i"
    PASSWORD = "Aes Lane 32!"
    WRONG = "aes lane 32!"
    TAMPERED = "zz-tampered.bin"
    # (7-Zip's method options, the files it adds with them)
    STEPS = [(["-mem=AES256"], ["docs", "noise.bin", TAMPERED]),
             (["-mem=AES128", "-mx=0"], ["tiny.txt", "empty.txt", "empty folder"])]
    # Why the case cannot run here, found by prepare(); None when it can.
    skipped = None

    @classmethod
    def files(cls):
        rng = random.Random(99)
        return {**payload_files(rng), "empty folder/": b"",
                # Noise, so that 7-Zip stores it: nothing but the code can tell
                # the changed byte (inflate would fail on its own).
                cls.TAMPERED: rng.randbytes(5000)}

    @classmethod
    def prepare(cls):
        seven_zip = archiver("7z", "7zz")
        if not seven_zip:
            cls.skipped = "7-Zip (7z or 7zz) is not installed"
            return []
        src = WORK / "src-i"
        write_tree(src, cls.files(), {n: 1589718644 for n in cls.files()})
        z = WORK / "aes.zip"
        # A new salt each time: one archive in 65,536 lets a given wrong
        # password past its first file's verifier; make it again then.
        for _ in range(8):
            z.unlink(missing_ok=True)
            for options, names in cls.STEPS:
                subprocess.run([seven_zip, "a", "-tzip", "-bd", f"-p{cls.PASSWORD}", *options, str(z), *names],
                               cwd=src, check=True, stdout=subprocess.DEVNULL)
            with zipfile.ZipFile(z) as zf:
                infos = sorted(zf.infolist(), key=lambda i: i.header_offset)
            raw = bytearray(z.read_bytes())
            if not aes_opens(raw, next(i for i in infos if not i.is_dir()), cls.WRONG):
                break
        else:
            raise AssertionError(f"every archive lets {cls.WRONG!r} through")
        # One bit of the last file's ciphertext changed, half way in.
        last = infos[-1]
        raw[local_data(raw, last) + last.compress_size // 2] ^= 0x20
        z.write_bytes(raw)
        mksfx(cls.folder() / "aes.exe", "--zip", z)
        program = win(cls.NAME, "aes.exe")

        def unzip(run_name, password):
            return program_run(run_name, win(cls.NAME), program,
                               ["--set-text", f"{FOLDER_FIELD}={win(cls.NAME, run_name)}", "--press", "Unzip",
                                "--set-text", f"{PASSWORD_FIELD}={password}", "--press", "OK",
                                "--press", "OK"])
        return [unzip("i-password", cls.PASSWORD), unzip("i-wrong", cls.WRONG)]

    def setUp(self):
        if self.skipped:
            self.skipTest(self.skipped)

    def prompted(self, r):
        self.assertEqual([d["caption"] for d in r.dialogs].count(PASSWORD_CAPTION), 1, r.describe())

    def test_password(self):
        z = WORK / "aes.zip"
        with zipfile.ZipFile(z) as zf:
            infos = sorted(zf.infolist(), key=lambda i: i.header_offset)
        entries = [i for i in infos if not i.is_dir()]
        # What the case is about: every file zip AES and AE-2, AES-256
        # deflated and stored and AES-128 stored, the changed one last and
        # stored.
        self.assertEqual({aes_field(i)[0] for i in entries}, {2})
        self.assertEqual({i.CRC for i in entries}, {0})
        self.assertEqual({aes_field(i)[1:] for i in entries}, {(3, 8), (3, 0), (1, 0)})
        self.assertEqual((infos[-1].filename, aes_field(infos[-1])[1:]), (self.TAMPERED, (3, 0)))

        r = self.result("i-password")
        self.prompted(r)
        self.assertBoxes(r, [(MSG_AUTHENTICATION.format(win(self.NAME, "i-password", self.TAMPERED)),
                              "error", ["OK"])])
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        theirs = archive_tree(z, WORK / "src-i")
        del theirs[self.TAMPERED]
        self.assertIn("empty folder", theirs)
        self.assertSameTree(tree(r.tree / "i-password"), theirs)
        self.assertNothingElseChanged(r)

    def test_wrong_password(self):
        self.assertWrongPasswordRefused(self.result("i-wrong"), "i-wrong")


class Zip64Records(LaneCase):
    """ZIP64 records that other tools write, wrapped with --zip and
    unzipped with -silent, each file with unzip's bytes and times: the
    64-bit sizes of the local ZIP64 fields, the steps over the ZIP64 data
    descriptor and the ZIP64 end record, as i686 code. Python's zipfile
    forces a ZIP64 field into the local headers, and zip -fz adds two
    files to its archive and writes the ZIP64 end record and its locator;
    zip streaming into a pipe writes 16-byte data descriptors for the
    files it reads and a 24-byte ZIP64 one for the entry it reads from its
    input ("-"), which stands between the others. (An archive past 4 GiB
    would not fit the guest; the records are what the stub reads.)"""

    NAME = "j"
    skipped = None

    @classmethod
    def files(cls):
        return payload_files(random.Random(64))

    @classmethod
    def forced(cls, z, src):
        """Python's zipfile, a ZIP64 field forced into every local header
        (the noise stored, the readme deflated); then zip -fz adds the
        small files and writes the ZIP64 end record."""
        with zipfile.ZipFile(z, "w") as zf:
            for name, method in (("docs/readme.txt", zipfile.ZIP_DEFLATED), ("noise.bin", zipfile.ZIP_STORED)):
                info = zipfile.ZipInfo.from_file(src / name, name)
                info.compress_type = method
                with zf.open(info, "w", force_zip64=True) as f:
                    f.write((src / name).read_bytes())
        subprocess.run(["zip", "-q", "-fz", str(z), "tiny.txt", "empty.txt"], cwd=src, check=True)

    @classmethod
    def streamed(cls, z, src):
        """zip writing into a pipe, which keeps it from going back to the
        headers: the sizes go into data descriptors. The noise comes in
        as zip's input ("-")."""
        with open(src / "noise.bin", "rb") as noise, open(z, "wb") as out:
            zip_ = subprocess.Popen(["zip", "-q", "-r", "-", "tiny.txt", "-", "docs", "empty.txt"], cwd=src,
                                    stdin=noise, stdout=subprocess.PIPE)
            shutil.copyfileobj(zip_.stdout, out)
            if zip_.wait():
                raise AssertionError(f"zip failed with {zip_.returncode}")

    # (run, the method that makes the archive, the ZIP64 records it holds)
    ARCHIVES = [
        ("j-forced", "forced",
         dict(local64=4, descriptors64=0, descriptors=0, end64=True, locator64=True)),
        ("j-streamed", "streamed",
         dict(local64=1, descriptors64=1, descriptors=3, end64=False, locator64=False)),
    ]

    @classmethod
    def prepare(cls):
        if not shutil.which("zip"):
            cls.skipped = "Info-ZIP zip is not installed"
            return []
        src = WORK / "src-j"
        write_tree(src, cls.files(), {n: 1589718644 + 2 * i for i, n in enumerate(cls.files())})
        runs = []
        for run_name, make, _ in cls.ARCHIVES:
            z = WORK / f"{run_name}.zip"
            getattr(cls, make)(z, src)
            program = win(cls.NAME, f"{run_name}.exe")
            mksfx(cls.folder() / f"{run_name}.exe", "--zip", z)
            log = win(cls.NAME, f"{run_name}.log")
            runs.append(program_run(run_name, win(cls.NAME), program, [],
                                    cmdline=f'"{program}" -silent -log "{log}" {win(cls.NAME, run_name)}'))
        return runs

    def setUp(self):
        if self.skipped:
            self.skipTest(self.skipped)

    @staticmethod
    def records(z):
        """What the archive Z holds of ZIP64: local headers with a ZIP64
        field, ZIP64 (24-byte) and ordinary (16-byte) data descriptors, the
        ZIP64 end record and its locator."""
        raw = z.read_bytes()
        with zipfile.ZipFile(z) as zf:
            infos = sorted(zf.infolist(), key=lambda i: i.header_offset)
            starts = [i.header_offset for i in infos[1:]] + [zf.start_dir]
        found = dict(local64=0, descriptors64=0, descriptors=0)
        for info, following in zip(infos, starts):
            name_length, extra_length = struct.unpack_from("<HH", raw, info.header_offset + 26)
            extra = raw[info.header_offset + 30 + name_length:][:extra_length]
            found["local64"] += 0x0001 in extra_fields(extra)
            # The descriptor fills what lies between the data and the next
            # record; each tool here writes its signature.
            descriptor = following - local_data(raw, info) - info.compress_size
            if info.flag_bits & 8:
                found[{24: "descriptors64", 16: "descriptors"}[descriptor]] += 1
        return dict(found, end64=b"PK\x06\x06" in raw, locator64=b"PK\x06\x07" in raw)

    def test_zip64_records(self):
        for run_name, _, records in self.ARCHIVES:
            with self.subTest(run_name):
                # What the case is about: the archive holds these records.
                self.assertEqual(self.records(WORK / f"{run_name}.zip"), records)
                r = self.result(run_name)
                log = r.tree / f"{run_name}.log"
                self.assertFalse(r.windows, r.describe())
                self.assertEqual(r.exit_code, EXIT_UNZIPPED,
                                 r.describe() + "\n" + (log.read_text(errors="replace") if log.exists() else ""))
                theirs = unzip_to(self.folder() / f"{run_name}.exe", WORK / f"ref-{run_name}")
                self.assertEqual(len([v for v in theirs.values() if v[0] is not None]), len(self.files()))
                self.assertSameTree(tree(r.tree / run_name), theirs)
                self.assertNothingElseChanged(r)


CASES = [SampleAuto, ManyFiles, Password, HeaderCorrupt, UnsafeNames, SpannedFloppy, InstallerTemp,
         UnicodeNames, AesEntries, Zip64Records]


def skipped(reason):
    print(f"SKIPPED: {reason}", flush=True)
    sys.exit(SKIP)


def missing_programs():
    for path, build in ((OUT / "stub32.exe", "win32"), (OUT / "driver32.exe", "win32"),
                        (OUT / "driverhook32.dll", "win32"), (OUT / "runrecord32.exe", "win32"),
                        (MKSFX, "host")):
        if not path.exists():
            return f"{path} is not built (the {build} preset builds it)"
    if not shutil.which("unzip"):
        return "Info-ZIP unzip is not installed"
    return None


def main():
    global WORK
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", default=str(REPO / "build" / "lane32"),
                        help="the folder for the share and the references (emptied first)")
    args = parser.parse_args()
    os.environ["TZ"] = TZ
    time.tzset()

    reason = missing_programs()
    if reason:
        skipped(reason)
    guest_sh = HERE / "guest.sh"
    t0 = time.monotonic()
    # guest.sh's progress (and its SKIPPED line) shows as it comes.
    ensure = subprocess.Popen([str(guest_sh), "ensure"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    lines = []
    for line in ensure.stdout:
        lines.append(line.rstrip("\n"))
        print(lines[-1], flush=True)
    rc = ensure.wait()
    reasons = [line[len("SKIPPED: "):] for line in lines if line.startswith("SKIPPED: ")]
    if rc == SKIP:
        skipped("the 32-bit guest cannot be built here: " + (reasons or ["(no reason given)"])[0])
    if rc != 0:
        print(f"lane32: guest.sh ensure failed ({rc})")
        return 1
    print(f"lane32: guest ready in {time.monotonic() - t0:.0f} s", flush=True)

    WORK = Path(args.work).resolve()
    shutil.rmtree(WORK, ignore_errors=True)
    share = WORK / "share"
    tools = share / "lane32" / "tools"
    tools.mkdir(parents=True)
    for name in ("driver32.exe", "driverhook32.dll"):
        shutil.copy(OUT / name, tools / name)
    runs = []
    for case in CASES:
        runs += case.prepare()
    (share / "plan.json").write_text(json.dumps({"tz": TZ, "runs": runs}, indent=1))
    shutil.copy(HERE / "guest_job.py", share / "job.py")

    t0 = time.monotonic()
    subprocess.run([str(guest_sh), "boot", str(share), str(BOOT_SECONDS)])
    boot_seconds = time.monotonic() - t0
    job_log = share / "job.log"
    print(job_log.read_text() if job_log.exists() else "(the guest left no job log)")
    rc = (share / "job.rc").read_text().strip() if (share / "job.rc").exists() else None
    if rc != "0":
        print(f"lane32: the guest did not finish its job (job.rc {rc}); "
              f"console and QEMU logs in {share}")
        return 1
    print(f"lane32: one boot, {len(runs)} runs, {boot_seconds:.0f} s", flush=True)

    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in CASES)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    for test, reason in result.skipped:
        print(f"SKIPPED: {test.id().split('.', 1)[1]}: {reason}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
