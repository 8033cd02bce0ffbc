"""Extraction through the main dialog under Wine: archives written by other
tools come out byte-identical and with the times that Info-ZIP unzip
gives them; every short read of a cut archive shows its read-error code and
ends the dialog; the overwrite question; drives and folders that cannot be
used; and entry names that would leave the unzip folder."""

import os
import shutil
import subprocess
import unittest
import zipfile
from pathlib import Path

import harness
from dialog_support import (CLOSE, MSG_BAD_DRIVE, MSG_OVERWRITE, MSG_READ_ERROR, MSG_SUCCESS,
                            MSG_UNSAFE, DialogTest, cut_image, mksfx, python_zip, run, tree,
                            unzip_reference, wrap_zip)
from harness import (CTL, EXIT_FAILED, EXIT_STOPPED, EXIT_UNZIPPED, map_drive, press, remove_drive,
                     session_env, windows_path)

# Drive letter of this table's work folders: "-auto FOLDER" must not see
# the minus signs of the host path.
DRIVE = "p"

# An even number of seconds: a DOS time holds it exactly.
FIXED_MTIME = 1600000000  # 2020-09-13 12:26:40 UTC


def fixture_folder(root):
    """Files of the kinds that matter: empty, small, compressible across
    several output windows, incompressible, nested, with a blank."""
    root.mkdir(parents=True, exist_ok=True)
    rnd = bytes((i * 1103515245 + 12345) >> 16 & 0xFF for i in range(70000))
    files = {
        "empty.txt": b"",
        "small.txt": b"Hello from the peer archivers.\r\n",
        "docs/long lines.txt": b"".join(b"line %06d of a compressible file\n" % i
                                        for i in range(6000)),
        "docs/deeper/noise.bin": rnd,
    }
    for name, data in files.items():
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    for i, p in enumerate(sorted(root.rglob("*"), reverse=True)):
        os.utime(p, (FIXED_MTIME + 2 * i, FIXED_MTIME + 2 * i))
    return files


def zip_info_zip(level):
    def make(src, out):
        subprocess.run(["zip", "-q", "-r", f"-{level}", str(out), "."], cwd=src, check=True)
    return make


def zip_streamed(src, out):
    # Written to a pipe, zip cannot seek back: sizes and CRCs go into data
    # descriptors.
    names = sorted(str(p.relative_to(src)) for p in src.rglob("*") if p.is_file())
    proc = subprocess.run(["zip", "-q", "-9", "-", *names], cwd=src, check=True,
                          stdout=subprocess.PIPE)
    out.write_bytes(proc.stdout)


def seven_zip(src, out):
    tool = shutil.which("7zz") or shutil.which("7z") or shutil.which("7za")
    if not tool:
        raise unittest.SkipTest("7-Zip is not installed")
    subprocess.run([tool, "a", "-tzip", "-bd", "-bso0", str(out), "."], cwd=src, check=True)


def bsdtar_zip(src, out):
    if not shutil.which("bsdtar"):
        raise unittest.SkipTest("bsdtar is not installed")
    subprocess.run(["bsdtar", "-a", "-cf", str(out), "."], cwd=src, check=True)


def python_zipfile(src, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for p in sorted(src.rglob("*")):
            z.write(p, p.relative_to(src).as_posix())


def jar_zip(src, out):
    if not shutil.which("jar"):
        raise unittest.SkipTest("jar is not installed")
    subprocess.run(["jar", "cfM", str(out), "-C", str(src), "."], check=True)


class PeerArchives(DialogTest):
    """Each archive, wrapped by mksfx --zip and unzipped unattended, gives
    the same files, bytes and modification times as Info-ZIP unzip."""

    PRODUCERS = [
        ("zip -0", zip_info_zip(0)),
        ("zip -9", zip_info_zip(9)),
        ("zip to a pipe", zip_streamed),
        ("7-Zip", seven_zip),
        ("bsdtar", bsdtar_zip),
        ("Python zipfile", python_zipfile),
        ("jar", jar_zip),
    ]

    def tearDown(self):
        remove_drive(DRIVE)
        super().tearDown()

    def test_same_result_as_unzip(self):
        src = self.path("src")
        files = fixture_folder(src)
        map_drive(DRIVE, self.dir)
        for i, (name, make) in enumerate(self.PRODUCERS):
            with self.subTest(name):
                archive = self.path(f"a{i}.zip")
                try:
                    make(src, archive)
                except unittest.SkipTest as skip:
                    self.skipTest(str(skip))
                exe = self.path(f"a{i}.exe")
                wrap_zip(archive, exe)
                r = run(exe, cmdline=f"{DRIVE.upper()}:\\a{i}.exe -auto {DRIVE.upper()}:\\out{i}",
                        script=["--wait-close"], timeout=30)
                self.assertClosedByItself(r, EXIT_UNZIPPED)
                self.assertFalse(r.boxes, r.describe())
                ours = tree(self.path(f"out{i}"))
                theirs = tree(unzip_reference(archive, self.path(f"ref{i}")))
                for rel, data in files.items():
                    self.assertEqual(ours[rel][0], data, rel)
                # Folders: the same set; their times are not restored.
                self.assertEqual({k: v[0] for k, v in ours.items()},
                                 {k: v[0] for k, v in theirs.items()})
                self.assertEqual({k: v[1] for k, v in ours.items() if v[0] is not None},
                                 {k: v[1] for k, v in theirs.items() if v[0] is not None})


def cut_points(exe_path):
    """Offsets in the self-extractor at which a cut makes each read fall
    short, with the read-error code it must report. The archive is the one
    of CutArchive: "one.txt" deflated, then "two.txt" stored."""
    with zipfile.ZipFile(exe_path) as z:
        infos = z.infolist()
        first, second = infos[0], infos[1]
        data = Path(exe_path).read_bytes()
        cd = data.find(b"PK\x01\x02", first.header_offset)
        eocd = data.rfind(b"PK\x05\x06")
        name_len = len(first.filename.encode())
        extra_len = int.from_bytes(data[first.header_offset + 28:first.header_offset + 30],
                                   "little")
        data_start = first.header_offset + 30 + name_len + extra_len
    return [
        ("in the first signature", first.header_offset + 2, 9),
        ("in a local header", first.header_offset + 4 + 10, 4),
        ("in an entry name", first.header_offset + 30 + 3, 1),
        ("in deflated data", data_start + first.compress_size // 2, 2),
        ("in stored data", second.header_offset + 30 + len(second.filename) + 100, 2),
        ("in a central header", cd + 4 + 20, 6),
        ("in a central name", cd + 46 + 2, 1),
        ("in the signature after the central directory", eocd + 1, 9),
        ("in the end record", eocd + 4 + 5, 7),
    ]


class CutArchive(DialogTest):
    """Every short read of a single-file archive: the error box names the
    file and the code, and the dialog ends by itself."""

    def test_read_error_codes(self):
        entries = [("one.txt", b"deflated text, several times over. " * 400),
                   ("two.txt", bytes(range(256)) * 8)]
        zpath = self.path("src.zip")
        with zipfile.ZipFile(zpath, "w") as z:
            z.writestr(zipfile.ZipInfo("one.txt", (2021, 3, 4, 5, 6, 8)), entries[0][1],
                       zipfile.ZIP_DEFLATED)
            z.writestr(zipfile.ZipInfo("two.txt", (2021, 3, 4, 5, 6, 8)), entries[1][1],
                       zipfile.ZIP_STORED)
        # Without the end-record check, start-up does not look at the cut
        # end; the image CRC does not cover the archive.
        full = self.path("full.exe")
        wrap_zip(zpath, full, "--no-end-check", "--folder", windows_path(self.path("out")))
        data = full.read_bytes()
        for i, (where, offset, code) in enumerate(cut_points(full)):
            with self.subTest(where):
                exe = self.path(f"cut{i}.exe")
                cut_image(data, offset).write(exe)
                # Earlier cases left files in the folder: no questions.
                r = run(exe, script=["--check", f"{CTL['OVERWRITE']}=1", *press(1, "OK")])
                self.assertBoxes(r, [(MSG_READ_ERROR.format(windows_path(exe), code), "error",
                                      ["OK"])])
                self.assertClosedByItself(r, EXIT_FAILED)

    def test_cut_encryption_header(self):
        src = self.path("src")
        src.mkdir()
        (src / "secret.txt").write_bytes(b"encrypted text " * 50)
        full = self.path("enc.exe")
        mksfx(full, "--encryption", "traditional", "--encrypt", "pw", "--no-end-check", "--folder",
              windows_path(self.path("out")), src / "secret.txt")
        with zipfile.ZipFile(full) as z:
            info = z.infolist()[0]
        data = full.read_bytes()
        at = info.header_offset
        name_len = int.from_bytes(data[at + 26:at + 28], "little")
        extra_len = int.from_bytes(data[at + 28:at + 30], "little")
        offset = at + 30 + name_len + extra_len + 5  # inside the 12-byte header
        exe = self.path("enc-cut.exe")
        cut_image(data, offset).write(exe)
        r = run(exe, script=["--press-id", "1", "--set-text", f"{CTL['PASSWORD']}=pw", "--press", "OK",
                             "--press", "OK"])
        self.assertEqual(len(r.boxes), 1, r.describe())
        self.assertOwnedBox(r.boxes[0], MSG_READ_ERROR.format(windows_path(exe), 14), "error",
                            ["OK"], r)
        self.assertClosedByItself(r, EXIT_FAILED)


class Overwrite(DialogTest):
    """An existing file: Yes writes it, No keeps it and goes on (the run
    completes: exit code 0 after Close), Cancel ends the run and the dialog
    (stopped by the user: exit code 2)."""

    FILES = {"a.txt": b"new a\r\n", "b.txt": b"new b\r\n"}

    def test_answers(self):
        # answers to the questions for a.txt and b.txt, expected contents,
        # files counted as unzipped (a skipped file is not; None: aborted)
        table = [
            (("Yes", "Yes"), (b"new a\r\n", b"new b\r\n"), 2),
            (("No", "Yes"), (b"old a", b"new b\r\n"), 1),
            (("No", "No"), (b"old a", b"old b"), 0),
            (("Cancel",), (b"old a", b"old b"), None),
            (("Yes", "Cancel"), (b"new a\r\n", b"old b"), None),
        ]
        for i, (answers, (want_a, want_b), done) in enumerate(table):
            with self.subTest(answers=answers):
                out = self.path(f"out{i}")
                out.mkdir()
                (out / "a.txt").write_bytes(b"old a")
                (out / "b.txt").write_bytes(b"old b")
                img = harness.make_sfx(self.path(f"o{i}.exe"), files=self.FILES,
                                       folder=windows_path(out))
                exe = img.write(self.path(f"o{i}.exe"))
                script = press(1, *answers)
                if done is not None:
                    script += press("OK") + CLOSE  # the dialog would stay open
                r = run(exe, script=script, timeout=20)
                questions = [(MSG_OVERWRITE.format(windows_path(out / n)), "none",
                              ["Yes", "No", "Cancel"]) for n in ("a.txt", "b.txt")]
                expected = questions[:len(answers)]
                if done is not None:
                    expected.append((MSG_SUCCESS.format(done), "none", ["OK"]))
                self.assertBoxes(r, expected)
                if done is None:
                    self.assertClosedByItself(r, EXIT_STOPPED)
                else:
                    self.assertClosedByUser(r, EXIT_UNZIPPED)
                self.assertEqual((out / "a.txt").read_bytes(), want_a)
                self.assertEqual((out / "b.txt").read_bytes(), want_b)

    def test_overwrite_box_asks_nothing(self):
        out = self.path("out")
        out.mkdir()
        (out / "a.txt").write_bytes(b"old a")
        img = harness.make_sfx(self.path("w.exe"), files=self.FILES, folder=windows_path(out))
        r = run(img.write(self.path("w.exe")),
                script=["--check", f"{CTL['OVERWRITE']}=1", "--press-id", "1", "--kill"])
        self.assertBoxes(r, [(MSG_SUCCESS.format(2), "none", ["OK"])])
        self.assertEqual((out / "a.txt").read_bytes(), b"new a\r\n")


class UnusableFolder(DialogTest):
    """Folders the run cannot use end it with their message, before any
    file is written."""

    def test_table(self):
        letter = "K"  # never mapped in the session's prefix
        bad = self.path("a|b")
        table = [
            ("invalid drive", f"{letter}:\\nowhere", MSG_BAD_DRIVE.format(letter)),
            ("folder that cannot be created", windows_path(bad / "sub"),
             f'Could not create "{windows_path(bad)}" - unzip operation cancelled.'),
        ]
        for i, (name, folder, text) in enumerate(table):
            with self.subTest(name):
                img = harness.make_sfx(self.path(f"u{i}.exe"), folder=folder)
                r = run(img.write(self.path(f"u{i}.exe")), script=press(1, "OK"))
                self.assertBoxes(r, [(text, "error", ["OK"])])
                self.assertClosedByItself(r, EXIT_FAILED)
        self.assertFalse(bad.exists())


class UnsafeNames(DialogTest):
    """Entry names that would put something outside the unzip folder are
    refused, naming the entry, and nothing of them is written anywhere."""

    NAMES = [
        "../evil.txt",
        "sub/../../evil.txt",
        ". ./evil.txt",
        "/evil-absolute.txt",
        "//server/share/evil.txt",
        "\\evil-backslash.txt",
        "C:/evil-drive.txt",
        "C:evil-relative.txt",
        "ads.txt:stream",
        "CON",
        "nul.txt",
        "sub/COM1.log",
        "LPT9",
        "aux",
    ]

    def test_refused(self):
        prefix = Path(session_env()["WINEPREFIX"])
        for i, name in enumerate(self.NAMES):
            with self.subTest(name):
                case = self.path(f"c{i}")
                out = case / "inner" / "out"
                out.mkdir(parents=True)
                # The builder refuses such names: wrap a placeholder of the
                # same length and put the name in afterwards, in the local
                # and the central header (the image CRC ends before them).
                placeholder = "#" * len(name)
                zpath = python_zip(case / "u.zip", [("ok.txt", b"fine\r\n"),
                                                   (placeholder, b"must not be written\r\n")])
                exe = case / "u.exe"
                data = wrap_zip(zpath, exe, "--folder", windows_path(out)).data
                self.assertEqual(data.count(placeholder.encode()), 2)
                exe.write_bytes(bytes(data).replace(placeholder.encode(), name.encode()))
                r = run(exe, script=press(1, "OK"))
                self.assertBoxes(r, [(MSG_UNSAFE.format(name), "error", ["OK"])])
                self.assertClosedByItself(r, EXIT_FAILED)
                self.assertEqual(sorted(p.name for p in out.iterdir()), ["ok.txt"])
                self.assertEqual(sorted(p.name for p in (case / "inner").iterdir()), ["out"])
                self.assertEqual(sorted(p.name for p in case.iterdir()),
                                 ["inner", "u.exe", "u.zip"])
        for stray in ("evil-absolute.txt", "evil-backslash.txt", "evil-drive.txt",
                      "evil-relative.txt"):
            self.assertFalse((prefix / "drive_c" / stray).exists(), stray)
            self.assertFalse(Path("/" + stray).exists(), stray)


if __name__ == "__main__":
    unittest.main()
