"""The command line under Wine, part two: the AUTO and NOAUTO switches and
their folder, seen through what the program does: the main dialog's folder
field, or an unattended unzip into the folder and a dialog that closes
itself."""

import glob
import os
from pathlib import Path

from harness import (CTL, DEFAULT_FILES, EXIT_STOPPED, EXIT_UNZIPPED, WineTest, make_sfx,
                     map_drive, press, remove_drive, run, session_env, windows_path)


class AutoSwitch(WineTest):
    """Folders are given on drive T:, mapped to each case's own folder, so
    that no minus sign of the host path reaches the command line and no case
    sees another's files."""

    DRIVE = "t"
    HEADER = "T:\\Header"

    # arguments, CFG_AUTO, expected AutoMode, expected folder (T: paths;
    # None: the program's own folder + the given relative name)
    TABLE = [
        ("-auto", False, True, HEADER),
        ("/AUTO", False, True, HEADER),
        ("-Auto", False, True, HEADER),
        ("", True, True, HEADER),
        ("-auto T:\\Target", False, True, "T:\\Target"),
        ("-auto   T:\\Target", False, True, "T:\\Target"),
        ("-auto T:\\My Files", False, True, "T:\\My Files"),
        ('-auto "T:\\My Files" -x', False, True, "T:\\My Files"),
        ("-noauto", True, False, HEADER),
        ("-NoAuto T:\\Target", True, False, HEADER),
        ("-x -auto", False, False, HEADER),
        ("-aut", False, False, HEADER),
        ("", False, False, HEADER),
        ("T:\\x-auto", False, True, HEADER),
        # A folder right after the word keeps its bytes: nothing of it is
        # upper-cased.
        ("-automatic", False, True, "matic"),
        ("-autot:\\lower", False, True, "t:\\lower"),
    ]

    def tearDown(self):
        remove_drive(self.DRIVE)
        super().tearDown()

    @staticmethod
    def host_folder(folder, case_dir):
        if len(folder) > 1 and folder[1] == ":":
            return case_dir / folder[3:].replace("\\", "/")
        return case_dir / folder

    def assertExtracted(self, folder):
        for name, data in DEFAULT_FILES.items():
            p = folder / name
            self.assertTrue(p.is_file(), f"{p} was not unzipped")
            self.assertEqual(p.read_bytes(), data)

    def test_table(self):
        for i, (args, cfg_auto, auto, folder) in enumerate(self.TABLE):
            with self.subTest(args=args, cfg_auto=cfg_auto):
                exe_dir = self.path(f"a{i}")
                exe_dir.mkdir()
                map_drive(self.DRIVE, exe_dir)
                img = make_sfx(exe_dir / "x.exe", folder=self.HEADER, auto=cfg_auto)
                exe = img.write(exe_dir / "x.exe")
                cmdline = f'"{windows_path(exe)}"' + (" " + args if args else "")
                if auto:
                    r = run(exe, cmdline=cmdline, script=["--wait-close"], timeout=10)
                    self.assertFalse(r.timed_out, r.describe())
                    self.assertFalse(r.boxes, r.describe())
                    # The main dialog opened and closed by itself. With a
                    # small archive it may be gone before the driver's next
                    # look at the screen (the driver reports no window it
                    # could not read whole): the files and the exit code
                    # show the run.
                    self.assertLessEqual(len(r.seen), 1, r.describe())
                    if r.seen:
                        self.assertEqual(r.seen[0]["class"], "#32770", r.describe())
                    self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
                    self.assertExtracted(self.host_folder(folder, exe_dir))
                else:
                    r = run(exe, cmdline=cmdline, script=press(2))
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertEqual(self.control(r.dialogs[0], CTL["FOLDER"])["text"], folder,
                                     r.describe())
                    # Closed without unzipping.
                    self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())
                    self.assertFalse(self.host_folder(folder, exe_dir).exists())

    def test_empty_quoted_folder_takes_the_default_folder(self):
        # -auto "" empties the folder, and the dialog picks the temporary
        # folder: the file arrives there.
        map_drive(self.DRIVE, self.dir)
        name = f"tarvok-default-{os.getpid()}-{id(self)}.txt"
        img = make_sfx(self.path("d.exe"), files={name: b"default folder\r\n"},
                       folder=self.HEADER)
        exe = img.write(self.path("d.exe"))
        r = run(exe, cmdline=f'"{windows_path(exe)}" -auto ""', script=["--wait-close"],
                timeout=10)
        prefix = Path(session_env()["WINEPREFIX"])
        found = glob.glob(str(prefix / "drive_c" / "**" / name), recursive=True)
        for f in found:
            os.unlink(f)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(len(found), 1, r.describe())
        self.assertIn("temp", found[0].lower())


if __name__ == "__main__":
    import unittest
    unittest.main()
