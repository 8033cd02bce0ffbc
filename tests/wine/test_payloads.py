"""Payloads as packagers make them today, wrapped by `mksfx --zip` (and
written by mksfx) and unzipped by the x86_64 stub under Wine: zip AES-256
from 7-Zip and from `mksfx --encrypt`, the password typed at the prompt;
ZIP64 archives (forced ZIP64 fields from Python's zipfile, the ZIP64 data
descriptor of a streamed `zip - -`), unzipped silently; and the archive
beside the .exe (--archive-beside), which unzips with OUT.zip beside it and
says what it needs without it; and a DOS archiver's name in code page 437,
which comes out under its Unicode name."""

import shutil
import subprocess
import unittest
import zipfile

import harness
from dialog_support import CLOSE, MSG_SUCCESS, DialogTest, mksfx
from harness import CTL, EXIT_FAILED, EXIT_UNZIPPED, windows_path
from ui_support import PASSWORD_CAPTION

FILES = {"hello.txt": b"Hello from the self-extractor.\r\n",
         "docs/readme.txt": b"A file in a folder.\r\n" * 200,
         "data/bytes.bin": bytes(range(256)) * 40}
PASSWORD = "Open Sesame 7!"
NO_ARCHIVE = ("Cannot open {}.  It holds the files of this self-extractor: keep it beside this program, "
              "under the same name.")


def tool(name):
    path = shutil.which(name)
    if not path:
        raise unittest.SkipTest(f"{name} is not installed")
    return path


class Payloads(DialogTest):

    def source(self):
        src = self.path("src")
        if not src.exists():
            for rel, data in FILES.items():
                (src / rel).parent.mkdir(parents=True, exist_ok=True)
                (src / rel).write_bytes(data)
        return src

    def unzipped(self, dest):
        return {p.relative_to(dest).as_posix(): p.read_bytes() for p in dest.rglob("*") if p.is_file()}

    def silent_run(self, exe, dest, log):
        line = f'"{windows_path(exe)}" -silent -log "{windows_path(log)}" {windows_path(dest)}'
        return harness.run(exe, cmdline=line, timeout=30)

    def test_aes_password_at_prompt(self):
        """7-Zip's AES-256 (AE-2, wrapped) and mksfx's own: the prompt takes
        the password, and every file comes out exactly."""
        src = self.source()

        def seven_zip(exe):
            z = self.path("aes.zip").resolve()
            z.unlink(missing_ok=True)
            r = subprocess.run([tool("7z"), "a", "-tzip", "-p" + PASSWORD, "-mem=AES256", str(z), "."],
                               cwd=src, capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            mksfx(exe, "--zip", z)

        def built(exe):
            mksfx(exe, "--encrypt", PASSWORD, str(src) + "/")

        for n, (label, make) in enumerate((("7-Zip AES-256", seven_zip), ("mksfx --encrypt", built))):
            with self.subTest(label):
                exe = self.path(f"aes{n}.exe")
                make(exe)
                dest = self.path(f"dest-aes{n}")
                script = ["--set-text", f"{CTL['FOLDER']}={windows_path(dest)}", "--press", "Unzip",
                          "--set-text", f"{CTL['PASSWORD']}={PASSWORD}", "--press", "OK",
                          "--press", "OK", *CLOSE]
                run = harness.run(exe, script=script, timeout=20)
                self.assertEqual([d["caption"] for d in run.dialogs].count(PASSWORD_CAPTION), 1, run.describe())
                self.assertEqual([b["text"] for b in run.boxes], [MSG_SUCCESS.format(len(FILES))], run.describe())
                self.assertClosedByUser(run, EXIT_UNZIPPED)
                self.assertEqual(self.unzipped(dest), FILES)

    def test_zip64_silent(self):
        """ZIP64 fields in local and central records, and a ZIP64 data
        descriptor: the stub reads the sizes mksfx put in the local
        headers and steps over the 24-byte descriptor."""
        src = self.source()

        def forced(z):
            with zipfile.ZipFile(z, "w", zipfile.ZIP_DEFLATED) as zf:
                for name, data in FILES.items():
                    with zf.open(name, "w", force_zip64=True) as f:
                        f.write(data)
            return FILES

        def streamed(z):
            # zip - - names its one entry "-" and, not knowing the size,
            # writes a ZIP64 data descriptor: into a pipe, where it cannot
            # go back to the local header (into a file it would).
            with open(src / "docs" / "readme.txt", "rb") as f:
                r = subprocess.run([tool("zip"), "-q", "-", "-"], stdin=f, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertIn(b"PK\x07\x08", r.stdout)
            with open(z, "wb") as out:
                out.write(r.stdout)
            return {"-": FILES["docs/readme.txt"]}

        for n, (label, make) in enumerate((("forced ZIP64 fields", forced), ("zip - -", streamed))):
            with self.subTest(label):
                z = self.path(f"z64-{n}.zip")
                files = make(z)
                exe = self.path(f"z64-{n}.exe")
                mksfx(exe, "--zip", z)
                dest, log = self.path(f"dest-z64-{n}"), self.path(f"z64-{n}.log")
                run = self.silent_run(exe, dest, log)
                self.assertEqual(run.exit_code, EXIT_UNZIPPED, run.describe() + "\n" + log.read_text(errors="replace"))
                self.assertEqual(self.unzipped(dest), files)

    def test_archive_beside(self):
        """OUT.exe with OUT.zip beside it unzips; without OUT.zip the run
        fails and names the file it needs."""
        src = self.source()
        exe = self.path("beside.exe")
        mksfx(exe, "--archive-beside", str(src) + "/")
        beside = self.path("beside.zip")
        self.assertTrue(beside.exists())
        with zipfile.ZipFile(beside) as zf:
            self.assertEqual(sorted(zf.namelist()), sorted(FILES))
        dest, log = self.path("dest-beside"), self.path("beside.log")
        run = self.silent_run(exe, dest, log)
        self.assertEqual(run.exit_code, EXIT_UNZIPPED, run.describe() + "\n" + log.read_text(errors="replace"))
        self.assertEqual(self.unzipped(dest), FILES)

        beside.rename(self.path("elsewhere.zip"))
        dest, log = self.path("dest-missing"), self.path("missing.log")
        run = self.silent_run(exe, dest, log)
        self.assertEqual(run.exit_code, EXIT_FAILED, run.describe())
        self.assertIn(NO_ARCHIVE.format(windows_path(beside)), log.read_text(encoding="utf-8", errors="replace"))
        self.assertFalse(dest.exists() and any(dest.iterdir()))

    def test_oem_name(self):
        """A name in code page 437 from a DOS archiver (no UTF-8 flag):
        wrapped, it comes out under its Unicode name."""
        z = self.path("oem.zip").resolve()
        placeholder = "Mxnze.txt"
        with zipfile.ZipFile(z, "w") as zf:
            info = zipfile.ZipInfo(placeholder)
            info.create_system = 0
            zf.writestr(info, b"coin\r\n")
        z.write_bytes(z.read_bytes().replace(placeholder.encode(), "Münze.txt".encode("cp437")))
        exe = self.path("oem.exe")
        mksfx(exe, "--zip", z)
        dest, log = self.path("dest-oem"), self.path("oem.log")
        run = self.silent_run(exe, dest, log)
        self.assertEqual(run.exit_code, EXIT_UNZIPPED, run.describe() + "\n" + log.read_text(errors="replace"))
        self.assertEqual(self.unzipped(dest), {"Münze.txt": b"coin\r\n"})
