"""Installer mode under Wine: --run starts a program of the archive in the
unzip folder once the unzip has worked and the self-extractor ends with its
exit code; --temp unzips into a new private folder under the user's
temporary folder and removes it afterwards, whatever happened.

The program is out/runrecord64.exe (or a .cmd script doing the same): it
writes its current folder and its command line into a file outside the
unzip folder and exits with 7. Each case's temporary folder (TMP and TEMP
of the program) is a folder of its own, so that what is left in it can be
seen."""

import json
import os
import re
import subprocess
import threading
import time

from harness import (CAPTION, CTL, EXIT_FAILED, WineTest, make_sfx, private_copy, run, session_env,
                     windows_path, wine)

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


# The box of a PROGRAM that the unzip did not write, and of a command-line
# folder that is too long.
NOT_UNZIPPED = "Program setup.exe is not the file this self-extractor unzipped; it is not run."
BAD_COMMAND_FOLDER = "Error in folder name specfied on the command line."


class InstallerCase(WineTest):
    """A case with a TMP folder of its own and a record file outside it."""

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


class Installer(InstallerCase):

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


class InstallerTrust(InstallerCase):
    """What another process of the same user can do to an installer: start
    it with a hostile command line, race it for its folder and its program,
    swap a subfolder for a link while the folder is removed, keep an old
    program in the folder, or leave processes running."""

    def test_hostile_command_line_runs_nothing(self):
        # A folder attached to the switch whose characters count as fewer
        # units than their bytes, with a command after it: refused whole,
        # and nothing runs.
        pwned = self.path("pwned.txt")
        exe = self.build({"install.cmd": CMD_SCRIPT}, 'install.cmd "{record}"', extra=["--elevate"])
        line = '"%s" -auto%s install.cmd & echo PWNED>>"%s"' % (
            windows_path(exe), "\U0001F600" * 195, windows_path(pwned))
        r = run(exe, cmdline=line, env=self.temp_env(), wine_env={"LC_ALL": "en_US.UTF-8"},
                script=["--press", "OK"], timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertOnlyBox(r, BAD_COMMAND_FOLDER, "error", code=EXIT_FAILED)
        self.assertFalse(self.record.exists(), "the program ran")
        self.assertFalse(pwned.exists(), "the attacker's command ran")
        self.assertEqual(list(self.tmp.iterdir()), [], "the temporary folder was not removed")

    def start_racer(self, mode):
        """Starts out/racer64.exe MODE against this case's TMP in the
        session; returns a function that waits for it and gives (tries,
        won)."""
        racer = private_copy("racer64.exe", lambda d: d[:2] == b"MZ")
        env = session_env()
        proc = subprocess.Popen([env["WINE"], str(racer), mode, windows_path(self.tmp),
                                 windows_path(self.record)], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

        def result():
            out, _ = proc.communicate(timeout=120)
            m = re.search(rb"tries (\d+) won (\d+)", out)
            self.assertIsNotNone(m, out)
            return int(m.group(1)), int(m.group(2))
        return result

    # The program first, then enough data that the racer has time to work
    # on the program while the rest is unzipped.
    def racing_files(self):
        return {"setup.exe": runrecord(), "z-data.bin": bytes(range(256)) * (64 * 1024 * 2)}

    def test_program_cannot_be_swapped(self):
        # Whatever the racer manages, the program that runs is the one
        # unzipped: either it runs, or the run stops with a box before
        # anything runs. The racer's own program never does.
        exe = self.build(self.racing_files(), 'setup.exe "{record}"', extra=["--elevate", "--level", "0"])
        outcomes = set()
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.record.unlink(missing_ok=True)
                racer = self.start_racer("swap-program")
                time.sleep(1)  # the racer is watching
                r = run(exe, env=self.temp_env(), script=BOX_OK, timeout=60)
                tries, won = racer()
                self.assertFalse(r.timed_out, r.describe())
                self.assertGreater(tries, 0, "the racer never saw the program")
                if r.exit_code == PROGRAM_EXIT:
                    self.assertFalse(r.boxes, r.describe())
                    self.assertNotIn("PWNED", self.record.read_text())
                    self.assertTempFolderUsed(self.recorded()[0], r)
                else:
                    self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
                    self.assertEqual([b["text"] for b in r.boxes], [NOT_UNZIPPED], r.describe())
                    self.assertFalse(self.record.exists(), "a program ran")
                self.assertEqual(list(self.tmp.rglob("*")), [], r.describe())
                outcomes.add((r.exit_code, won > 0))
        print("outcomes (exit code, racer won a write):", sorted(outcomes))

    def test_folder_cannot_be_swapped(self):
        exe = self.build(self.racing_files(), 'setup.exe "{record}"', extra=["--elevate", "--level", "0"])
        racer = self.start_racer("swap-folder")
        time.sleep(1)
        r = run(exe, env=self.temp_env(), script=["--wait-close"], timeout=60)
        tries, won = racer()
        self.assertFalse(r.timed_out, r.describe())
        self.assertGreater(tries, 0, "the racer never saw the folder")
        self.assertNotIn("PWNED", self.record.read_text())
        self.assertEqual(won, 0, "%d of %d attempts on the folder worked" % (won, tries))
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        self.assertTempFolderUsed(self.recorded()[0], r)

    def test_subfolder_swapped_for_link_during_removal(self):
        """A subfolder swapped for a link to another folder while the
        private folder is removed: the removal never reaches through it.
        The attacker here is a Unix process, which is how a link can be
        made under Wine (a Unix symbolic link stands in for a junction)."""
        victim = self.path("victim")
        victim.mkdir()
        for i in range(20):
            (victim / ("keep%02d.txt" % i)).write_bytes(b"keep me")
        files = {"setup.exe": runrecord()}
        for i in range(150):
            files["sub%03d/file.txt" % i] = b"ours"
        exe = self.build(files, 'setup.exe "{record}"', extra=["--elevate"])
        swapped = []

        def attacker():
            # Once the removal has listed the folder and begun on its first
            # subfolder, the later ones are swapped for links.
            deadline = time.monotonic() + 60
            folders = []
            while not folders and time.monotonic() < deadline:
                folders = [p for p in self.tmp.iterdir() if TEMP_NAME.fullmatch(p.name)]
            while folders and self.record.exists() is False and time.monotonic() < deadline:
                time.sleep(0.001)
            while folders and (folders[0] / "sub000" / "file.txt").exists() and time.monotonic() < deadline:
                pass
            for i in range(50, 150):
                sub = folders[0] / ("sub%03d" % i) if folders else None
                try:
                    os.rename(sub, str(sub) + ".moved")
                    os.symlink(victim, sub)
                    swapped.append(sub)
                except (OSError, TypeError):
                    pass
        thread = threading.Thread(target=attacker)
        thread.start()
        r = run(exe, env=self.temp_env(), script=["--wait-close"], timeout=60)
        thread.join()
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        self.assertGreater(len(swapped), 0, "no subfolder was swapped")
        self.assertEqual(sorted(p.name for p in victim.iterdir()), ["keep%02d.txt" % i for i in range(20)])
        # The links themselves may stay behind (under Wine, a handle to a
        # link is one to its target: such an entry is left alone).
        for p in self.tmp.rglob("*"):
            if p.is_symlink():
                p.unlink()

    def test_program_not_written_is_not_run(self):
        # Without --temp: an existing setup.exe that the user keeps (No at
        # the overwrite question) is not this run's program.
        target = self.path("target")
        target.mkdir()
        old = private_copy("racer64.exe", lambda d: d[:2] == b"MZ").read_bytes()
        (target / "setup.exe").write_bytes(old)
        exe = self.build({"setup.exe": runrecord(), "data/readme.txt": b"data\r\n"},
                         'setup.exe "{record}"', temp=False, extra=["--folder", windows_path(target)])
        r = run(exe, env=self.temp_env(), script=["--press", "Unzip", "--press", "No", "--press", "OK"],
                timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual([b["text"] for b in r.boxes][-1], NOT_UNZIPPED, r.describe())
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertFalse(self.record.exists(), "a program ran")
        self.assertEqual((target / "setup.exe").read_bytes(), old)

    def test_installer_without_folder_proposes_none(self):
        # No --folder and no --temp: the field is empty (never the temporary
        # folder itself), and Unzip asks for a folder.
        exe = self.build({"setup.exe": runrecord()}, 'setup.exe "{record}"', temp=False)
        r = run(exe, env=self.temp_env(), script=["--press", "Unzip", "--press", "OK", "--again", "--press", "Close"],
                timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(self.control(r.dialogs[0], CTL["FOLDER"])["text"], "", r.describe())
        self.assertEqual([b["text"] for b in r.boxes], ["No folder specified."], r.describe())
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertFalse(self.record.exists())
        self.assertEqual(list(self.tmp.iterdir()), [])

    def test_folder_outlives_the_program_for_its_job(self):
        # The program starts a process that reads the folder after the
        # program has ended: the folder is removed once the whole job has
        # ended, and the exit code is still the program's. A process that
        # leaves the job (CREATE_BREAKAWAY_FROM_JOB) is not waited for.
        files = {"setup.exe": runrecord(), "data/readme.txt": b"data\r\n"}
        for extra, line in ((["2"], "descendant read: data"),
                            (["1", "--breakaway"], "descendant could not read")):
            with self.subTest(extra=extra):
                self.record.unlink(missing_ok=True)
                exe = self.build(files, 'setup.exe "{record}" --descendants ' + " ".join(extra))
                started = time.monotonic()
                r = run(exe, env=self.temp_env(), script=["--wait-close"], timeout=30)
                self.assertFalse(r.timed_out, r.describe())
                self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
                if "--breakaway" in extra:
                    # The run did not wait for it; its line comes later.
                    deadline = time.monotonic() + 10
                    while len(self.recorded()) < 3 and time.monotonic() < deadline:
                        time.sleep(0.1)
                else:
                    self.assertGreater(time.monotonic() - started, 1.4)
                lines = self.recorded()
                self.assertEqual(lines[2:], [line], lines)
                self.assertEqual(list(self.tmp.iterdir()), [], "the temporary folder was not removed")

    def test_elevated_folder_security(self):
        """The DACL an elevated self-extractor creates its folder with:
        SYSTEM and the administrators alone, inherited by everything inside,
        nothing inherited from %TMP%. Wine keeps no descriptor on files, so
        out/folderacl64.exe takes it where the platform code hands it to the
        system (folderacl.cpp); Wine's token counts as elevated."""
        program = private_copy("folderacl64.exe", lambda d: d[:2] == b"MZ")
        r = wine([str(program)], env={"WINEDEBUG": "-all"})
        report = json.loads(r.stdout.decode().strip().splitlines()[-1])
        self.assertEqual(report["elevated"], 1, report)
        self.assertEqual((report["made"], report["created"]), (1, 1), report)
        self.assertEqual(report["protected"], 1, "the DACL inherits from the temporary folder")
        full_control = 0x1F01FF  # FILE_ALL_ACCESS
        inherited_by_all = 0x3   # OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
        self.assertEqual([(a["sid"], a["type"], a["flags"], a["mask"]) for a in report["aces"]],
                         [("S-1-5-18", 0, inherited_by_all, full_control),       # SYSTEM
                          ("S-1-5-32-544", 0, inherited_by_all, full_control)],  # Administrators
                         report)
        self.assertEqual(report["renamed"], 0, "the held folder was renamed")
        self.assertEqual(report["gone"], 1, report)

    def test_default_temporary_folder(self):
        # The user's own temporary folder of the Wine prefix, not one of the
        # test's: nothing of the run is left in it.
        env = session_env()
        temp = os.path.join(env["WINEPREFIX"], "drive_c", "users", os.environ.get("USER", "root"), "Temp")
        before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
        exe = self.build({"setup.exe": runrecord(), "d/readme.txt": b"x"}, 'setup.exe "{record}"')
        r = run(exe, script=["--wait-close"], timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        folder = self.recorded()[0]
        self.assertRegex(folder.rsplit("\\", 1)[1], "^" + TEMP_NAME.pattern + "$")
        after = set(os.listdir(temp))
        self.assertEqual(after - before, set(), "left in the temporary folder")


if __name__ == "__main__":
    import unittest
    unittest.main()
