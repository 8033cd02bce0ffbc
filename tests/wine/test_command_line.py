"""The command line under Wine: where the program name ends, where "-info"
is found, and the AUTO and NOAUTO switches with their folder, seen through
what the program does: the information box, the main dialog's folder field,
or an unattended unzip into the folder and a dialog that closes itself."""

import glob
import os
from pathlib import Path

from harness import (CFG_AUTO, DEFAULT_FILES, WineTest, make_sfx, map_drive, press, remove_drive,
                     run, session_env, windows_path)

INFO = "Information about this self-extractor."


class InfoSwitch(WineTest):
    # raw command line ({exe} is the program's path), file name, info shown
    TABLE = [
        ('"{exe}" -info', "a.exe", True),
        ("{exe} -info", "a.exe", True),
        ('"{exe}"-info', "a.exe", True),
        ("{exe} C:\\x-info", "a.exe", True),
        ("{exe} xx-infoyy", "a.exe", True),
        ("{exe} -auto -info", "a.exe", True),
        ("{exe} -INFO", "a.exe", False),
        ("{exe} /info", "a.exe", False),
        ("{exe} -inf", "a.exe", False),
        # The program name is cut off before the search.
        ('"{exe}"', "my-info.exe", False),
        ("{exe}", "my-info.exe", False),
        ("{exe} -x", "my-info.exe", False),
        # An opening quote without its closing one: no argument text.
        ('"{exe} -info', "a.exe", False),
    ]

    def test_table(self):
        for i, (cmdline, name, shown) in enumerate(self.TABLE):
            with self.subTest(cmdline=cmdline, name=name):
                folder = self.path(f"c{i}")
                img = make_sfx(folder / name, info=INFO)
                exe = img.write(folder / name)
                r = run(exe, cmdline=cmdline.format(exe=windows_path(exe)),
                        script=press("OK") if shown else press(2))
                if shown:
                    self.assertOnlyBox(r, INFO, "none")
                else:
                    self.assertFalse(r.boxes, r.describe())
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertMainDialog(r.dialogs[0], r)
                    self.assertEqual(r.exit_code, 0, r.describe())


class AutoSwitch(WineTest):
    """Folders are given on drive T:, mapped to the test's folder, so that no
    minus sign of the host path reaches the command line."""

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
        ("-automatic", False, True, "MATIC"),
    ]

    def setUp(self):
        super().setUp()
        map_drive(self.DRIVE, self.dir)

    def tearDown(self):
        remove_drive(self.DRIVE)
        super().tearDown()

    def host_folder(self, folder, exe_dir):
        if len(folder) > 1 and folder[1] == ":":
            return self.dir / folder[3:].replace("\\", "/")
        return exe_dir / folder

    def assertExtracted(self, folder):
        for name, data in DEFAULT_FILES.items():
            p = folder / name
            self.assertTrue(p.is_file(), f"{p} was not unzipped")
            self.assertEqual(p.read_bytes(), data)

    def test_table(self):
        for i, (args, cfg_auto, auto, folder) in enumerate(self.TABLE):
            with self.subTest(args=args, cfg_auto=cfg_auto):
                exe_dir = self.path(f"a{i}")
                img = make_sfx(exe_dir / "x.exe", folder=self.HEADER, auto=cfg_auto)
                exe = img.write(exe_dir / "x.exe")
                cmdline = f'"{windows_path(exe)}"' + (" " + args if args else "")
                if auto:
                    r = run(exe, cmdline=cmdline, script=["--wait-close"], timeout=10)
                    self.assertFalse(r.timed_out, r.describe())
                    self.assertFalse(r.boxes, r.describe())
                    self.assertEqual(r.exit_code, 0, r.describe())
                    self.assertExtracted(self.host_folder(folder, exe_dir))
                else:
                    r = run(exe, cmdline=cmdline, script=press(2))
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertEqual(self.control(r.dialogs[0], 106)["text"], folder,
                                     r.describe())
                    self.assertEqual(r.exit_code, 0, r.describe())
                    self.assertFalse(self.host_folder(folder, exe_dir).exists())

    def test_empty_quoted_folder_takes_the_default_folder(self):
        # -auto "" empties the folder, and the dialog picks the temporary
        # folder: the file arrives there.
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
