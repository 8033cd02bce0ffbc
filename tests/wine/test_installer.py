"""Installer mode under Wine: --run starts a program of the archive in the
unzip folder once the unzip has worked and the self-extractor ends with its
exit code; --temp unzips into a new private folder under the user's
temporary folder and removes it afterwards, whatever happened.

The program is out/runrecord64.exe (or a .cmd script doing the same): it
writes its current folder and its command line into a file outside the
unzip folder and exits with 7. Each case's temporary folder (TMP and TEMP
of the program) is a folder of its own, so that what is left in it can be
seen."""

import re

from harness import (CAPTION, EXIT_FAILED, WineTest, make_sfx, private_copy, run, windows_path,
                     OUT)

PROGRAM_EXIT = 7
CMD_SCRIPT = (b"@echo off\r\n"
              b"cd > \"%~1\"\r\n"
              b"echo %* >> \"%~1\"\r\n"
              b"exit /b 7\r\n")
# The folder names of the private temporary folder: "sfx" and 16 hex digits.
TEMP_NAME = re.compile(r"sfx[0-9a-f]{16}")


# A box that comes while or after the main dialog of an unattended run is
# up: the dialog may be reported first (it has no OK button, and the press
# only ends its turn) or the box may; either way the box gets an OK.
BOX_OK = ["--press", "OK", "--press", "OK"]


def runrecord():
    return private_copy("runrecord64.exe", lambda d: d[:2] == b"MZ").read_bytes()


class Installer(WineTest):

    def setUp(self):
        super().setUp()
        self.tmp = self.path("tmp")
        self.tmp.mkdir()
        self.record = self.path("record.txt")

    def temp_env(self):
        folder = windows_path(self.tmp)
        return {"TMP": folder, "TEMP": folder}

    def build(self, files, run_text, temp=True, stub=None, extra=()):
        options = ["--run", run_text.format(record=windows_path(self.record))]
        options += ["--temp"] if temp else []
        return make_sfx(self.path("setup-sfx.exe"), files=files, stub=stub,
                        extra=options + list(extra)).write(self.path("setup-sfx.exe"))

    def recorded(self):
        self.assertTrue(self.record.exists(), "the program did not run")
        return self.record.read_bytes().decode("utf-8").splitlines()

    def assertTempFolderUsed(self, folder_line, r):
        """The program ran in a new folder directly under TMP, gone now."""
        prefix = windows_path(self.tmp) + "\\"
        self.assertTrue(folder_line.startswith(prefix), folder_line + "\n" + r.describe())
        self.assertRegex(folder_line[len(prefix):].rstrip(), "^" + TEMP_NAME.pattern + "$")
        self.assertEqual(list(self.tmp.iterdir()), [], "the temporary folder was not removed")

    def test_program_runs_in_temp_folder(self):
        # kind, files, --run text, what the recorded command line shows
        table = [
            ("exe", {"setup.exe": runrecord(), "data/readme.txt": b"data\r\n"},
             'setup.exe "{record}" one "two three"',
             lambda line: line.endswith('setup.exe" "%s" one "two three"' % windows_path(self.record))),
            ("exe in a folder with a blank", {"my app/setup.exe": runrecord()},
             '"my app/setup.exe" "{record}" x',
             lambda line: line.endswith('\\my app\\setup.exe" "%s" x' % windows_path(self.record))),
            ("cmd", {"install.cmd": CMD_SCRIPT, "data/readme.txt": b"data\r\n"},
             'install.cmd "{record}" one',
             lambda line: line.strip() == '"%s" one' % windows_path(self.record)),
        ]
        for kind, files, run_text, shows in table:
            with self.subTest(kind=kind):
                self.record.unlink(missing_ok=True)
                exe = self.build(files, run_text)
                r = run(exe, env=self.temp_env(), script=["--wait-close"], timeout=30)
                self.assertFalse(r.timed_out, r.describe())
                self.assertFalse(r.boxes, r.describe())
                self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
                lines = self.recorded()
                self.assertTempFolderUsed(lines[0], r)
                self.assertTrue(shows(lines[1]), lines[1])

    def test_unicode_temp_folder_and_deep_tree(self):
        """TMP in a folder whose name the code page lacks, and an archive
        whose deepest path under it passes 260 characters: the program runs
        in the new folder there, and all of it is removed afterwards."""
        self.tmp = self.path("tmp 用户 Zoë 📦")
        self.tmp.mkdir()
        deep = "/".join(["d" * 60, "e" * 60, "f" * 60, "g" * 13 + ".txt"])
        self.assertEqual(len(deep), 200)  # the longest entry name
        exe = self.build({"setup.exe": runrecord(), deep: b"deep\r\n"}, 'setup.exe "{record}" one')
        r = run(exe, env=self.temp_env(), wine_env={"LC_ALL": "en_US.UTF-8"}, script=["--wait-close"],
                timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        folder = self.recorded()[0]
        self.assertGreater(len(folder + "\\" + deep), 260)
        self.assertTempFolderUsed(folder, r)

    def test_failed_unzip_leaves_no_temp_folder(self):
        payload = bytes(range(256)) * 64  # stored: its bytes are in the file as they are
        exe = self.build({"big.bin": payload, "setup.exe": runrecord()},
                         'setup.exe "{record}"', extra=["--level", "0"])
        data = bytearray(exe.read_bytes())
        at = data.find(payload[1000:1100])
        self.assertGreater(at, 0)
        data[at] ^= 0xFF
        exe.write_bytes(bytes(data))
        r = run(exe, env=self.temp_env(), script=BOX_OK, timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(len(r.boxes), 1, r.describe())
        self.assertIn("Bad CRC", r.boxes[0]["text"])
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertFalse(self.record.exists(), "the program ran after a failed unzip")
        self.assertEqual(list(self.tmp.iterdir()), [], "the temporary folder was not removed")

    def test_existing_folder_is_never_reused(self):
        # The test-only stub takes bytes 00.., 01.., 02.. for its names, so
        # the folders it will try are known; the ones made here first, with
        # a file in each, are not touched.
        stub = private_copy("stub64-fixedrandom.exe", lambda d: d[:2] == b"MZ")
        names = ["sfx" + ("%02x" % n) * 8 for n in range(8)]
        for taken, code in ((3, PROGRAM_EXIT), (8, EXIT_FAILED)):
            with self.subTest(taken=taken):
                for child in self.tmp.iterdir():
                    for f in child.iterdir():
                        f.unlink()
                    child.rmdir()
                self.record.unlink(missing_ok=True)
                for name in names[:taken]:
                    (self.tmp / name).mkdir()
                    (self.tmp / name / "setup.exe").write_bytes(b"someone else's")
                exe = self.build({"setup.exe": runrecord()}, 'setup.exe "{record}"', stub=stub)
                script = ["--wait-close"] if code == PROGRAM_EXIT else ["--press", "OK"]
                r = run(exe, env=self.temp_env(), script=script, timeout=30)
                self.assertFalse(r.timed_out, r.describe())
                self.assertEqual(r.exit_code, code, r.describe())
                for name in names[:taken]:
                    self.assertEqual((self.tmp / name / "setup.exe").read_bytes(), b"someone else's")
                self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), names[:taken])
                if taken < len(names):
                    self.assertFalse(r.boxes, r.describe())
                    self.assertEqual(self.recorded()[0], windows_path(self.tmp) + "\\" + names[taken])
                else:
                    self.assertEqual(len(r.boxes), 1, r.describe())
                    self.assertEqual(r.boxes[0]["caption"], CAPTION)
                    self.assertIn("Could not create", r.boxes[0]["text"])
                    self.assertFalse(self.record.exists())

    def test_link_in_temp_folder_is_not_followed(self):
        outside = self.path("outside")
        outside.mkdir()
        (outside / "keep.txt").write_bytes(b"keep me")
        exe = self.build({"setup.exe": runrecord()},
                         'setup.exe "{record}" --link "%s"' % windows_path(outside))
        r = run(exe, env=self.temp_env(), script=["--wait-close"], timeout=30)
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        lines = self.recorded()
        if lines[2] != "link made":
            self.skipTest("this Wine cannot make a directory link")
        self.assertTempFolderUsed(lines[0], r)
        self.assertEqual((outside / "keep.txt").read_bytes(), b"keep me")

    def test_interactive_unzip_then_program(self):
        # Without --temp: the dialog asks as always; after Unzip the program
        # runs in the chosen folder, the dialog closes without a success box,
        # and the files stay.
        target = self.path("target")
        exe = self.build({"setup.exe": runrecord(), "data/readme.txt": b"data\r\n"},
                         'setup.exe "{record}"', temp=False, extra=["--folder", windows_path(target)])
        r = run(exe, env=self.temp_env(), script=["--press", "Unzip"], timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(len(r.dialogs), 1, r.describe())
        self.assertMainDialog(r.dialogs[0], r)
        self.assertFalse(r.boxes, r.describe())
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        self.assertEqual(self.recorded()[0], windows_path(target))
        self.assertEqual((target / "data" / "readme.txt").read_bytes(), b"data\r\n")
        self.assertEqual(list(self.tmp.iterdir()), [])

    def test_program_that_cannot_start(self):
        # A file named .exe that is no program: the failure is reported and
        # counts as failed; the temporary folder still goes.
        exe = self.build({"setup.exe": b"not a program"}, "setup.exe")
        r = run(exe, env=self.temp_env(), script=BOX_OK, timeout=30)
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertEqual(len(r.boxes), 1, r.describe())
        self.assertRegex(r.boxes[0]["text"], r"^Error \d+ running command setup\.exe$")
        self.assertEqual(list(self.tmp.iterdir()), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
