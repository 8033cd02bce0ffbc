"""The command line under Wine, part one: where the program name ends and
where "-info" is found (anywhere in the argument text, this letter case
only, never in the program's own name)."""

from harness import EXIT_STOPPED, EXIT_UNZIPPED, WineTest, make_sfx, press, run, windows_path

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
                    self.assertOnlyBox(r, INFO, "none", code=EXIT_UNZIPPED)
                else:
                    self.assertFalse(r.boxes, r.describe())
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertMainDialog(r.dialogs[0], r)
                    self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())


if __name__ == "__main__":
    import unittest
    unittest.main()
