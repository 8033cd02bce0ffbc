"""The dialogs at 100 % and at 150 % scaling (Wine's LogPixels 96 and
144). The system makes the templates' font for the dialog's dots per inch;
the far-east dialog font, which the dialogs make themselves at a fixed
size (14 pixels at 100 %) and set on the intro, the status line and the
password field on a far-east code page, must grow with it. Each control's
font height (lfHeight) is read inside the self-extractor by the driver's
hook library. (The meter's text at 150 % is in test_meter.py.)"""

import harness
from dialog_support import DialogTest, mksfx
from harness import CTL
from ui_support import PASSWORD_CAPTION, set_dpi

JAPANESE = {"LC_ALL": "ja_JP.SJIS"}  # Wine's ANSI code page becomes 932


class ScalingTest(DialogTest):

    def test_far_east_font(self):
        """An encrypted self-extractor on code page 932: the main dialog,
        then its password prompt, cancelled. The far-east font grows as the
        template's 8-point font does, at the same rate."""
        src = self.path("src")
        src.mkdir()
        (src / "a.txt").write_bytes(b"a file\r\n")
        exe = self.path("secret.exe")
        mksfx(exe, "--encrypt", "secret", str(src) + "/")
        self.addCleanup(set_dpi, 96)
        # dots per inch, far-east font (cell height), template font (8 points)
        table = [(96, 14, -11), (144, 21, -16)]
        for dpi, far_east, template in table:
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                run = harness.run(exe, script=["--fonts", "--press", "Unzip", "--press", "Cancel",
                                               "--again", "--close"],
                                  wine_env=JAPANESE, timeout=30)
                self.assertClosedByItself(run, harness.EXIT_STOPPED)
                main = run.dialogs[0]
                prompts = [d for d in run.dialogs if d["caption"] == PASSWORD_CAPTION]
                self.assertEqual(len(prompts), 1, run.describe())
                fonts = {c["id"]: c["font"] for c in main["controls"]}
                self.assertEqual((fonts[CTL["INTRO"]], fonts[CTL["STATUS"]], fonts[CTL["FOLDER"]]),
                                 (far_east, far_east, template), main["controls"])
                self.assertEqual(self.control(prompts[0], CTL["PASSWORD"])["font"], far_east,
                                 prompts[0]["controls"])

    def test_far_east_font_follows_a_dpi_change(self):
        """The dialogs on a monitor of another DPI (WM_DPICHANGED, as the
        system sends it to a per-monitor-v2 program whose window moves):
        the far-east font is made anew at the new DPI, on the main dialog
        and on the password prompt."""
        src = self.path("src")
        src.mkdir()
        (src / "a.txt").write_bytes(b"a file\r\n")
        exe = self.path("secret.exe")
        mksfx(exe, "--encrypt", "secret", str(src) + "/")
        set_dpi(96)
        run = harness.run(exe, script=["--fonts", "--dpi", "144", "--press", "Unzip",
                                       "--dpi", "144", "--press", "Cancel", "--again", "--close"],
                          wine_env=JAPANESE, timeout=30)
        self.assertClosedByItself(run, harness.EXIT_STOPPED)
        main = [e for e in run.again if e["caption"] != PASSWORD_CAPTION]
        prompt = [e for e in run.again if e["caption"] == PASSWORD_CAPTION]
        self.assertTrue(main and prompt, run.describe())
        fonts = {c["id"]: c["font"] for c in main[0]["controls"]}
        self.assertEqual((fonts[CTL["INTRO"]], fonts[CTL["STATUS"]]), (21, 21), main[0]["controls"])
        self.assertEqual(self.control(prompt[0], CTL["PASSWORD"])["font"], 21, prompt[0]["controls"])
