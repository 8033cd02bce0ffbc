"""The main dialog under Wine: what it shows at start (title, introduction
with the archive-name rule, folder, check box, hidden controls), the
default folder from TMP, TEMP and the Windows folder, the refusals at Unzip
(empty folder, unsupported characters) that leave it open, the interactive
and unattended outcomes with the exit code that the last Unzip decides,
and the Help and About boxes."""

import unittest

from dialog_support import (CLOSE, MSG_HELP, MSG_INTRO, MSG_NO_FOLDER, MSG_SUCCESS, MSG_THIS_FILE,
                            MSG_UNSUPPORTED, DialogTest, mksfx, run, run_env)
from harness import (CTL, EXIT_FAILED, EXIT_STOPPED, EXIT_UNZIPPED, REPO, map_drive, press,
                     remove_drive, windows_path)

DRIVE = "q"
JAPANESE = {"LC_ALL": "ja_JP.SJIS"}  # Wine's ANSI code page becomes 932
# The same code page with UTF-8 file names on the Linux side, which Wine
# needs to make a file whose name is not ASCII.
JAPANESE_UTF8 = {"LC_ALL": "ja_JP.UTF-8"}
# U+8868 is 0x95 0x5C in code page 932: its second byte is a backslash.
KANJI_5C = "\u8868"

BS_TYPEMASK = 0xF
BS_DEFPUSHBUTTON = 1


def message(number):
    """A text of the message table as the program shows it."""
    table = REPO / "ui" / "resources" / "messages.txt"
    for line in table.read_text(encoding="latin-1").splitlines():
        num, _, rest = line.partition("\t")
        text = rest.partition("\t")[2]
        if num.strip() == str(number):
            return text.replace("\\n", "\n")
    raise AssertionError(f"message {number} not in {table}")


def build(path, *options, files=None):
    """A self-extractor of a small folder, made by mksfx."""
    src = path.parent / (path.stem + "-src")
    for name, data in (files or {"hello.txt": b"hello\r\n", "sub/x.txt": b"x\r\n"}).items():
        p = src / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    mksfx(path, *options, str(src) + "/")
    return path


class InitialState(DialogTest):
    """WM_INITDIALOG: the archive is named in the introduction up to 24
    characters, the title carries the full name or the caption, the folder
    comes from the header, and the hidden controls are hidden."""

    def tearDown(self):
        remove_drive(DRIVE)
        super().tearDown()

    def test_table(self):
        map_drive(DRIVE, self.dir)
        own = f"{DRIVE.upper()}:\\"
        n24 = "a" * 20 + ".exe"
        n25 = "b" * 21 + ".exe"
        # file name, builder options, title, name in the introduction,
        # folder field, overwrite box checked
        table = [
            (n24, ["--folder", "C:\\Target"], f"Tarvok Self-Extractor - {n24}", n24,
             "C:\\Target", 0),
            (n25, ["--folder", "C:\\Target"], f"Tarvok Self-Extractor - {n25}", MSG_THIS_FILE,
             "C:\\Target", 0),
            ("cap.exe", ["--caption", "My Setup", "--caption-as-title"], "My Setup", "cap.exe",
             None, 0),
            ("nocap.exe", ["--caption-as-title"], message(8), "nocap.exe", None, 0),
            ("capnotitle.exe", ["--caption", "My Setup"], "Tarvok Self-Extractor - capnotitle.exe",
             "capnotitle.exe", None, 0),
            # "." is the folder that holds the program (started by its Z: name)
            ("dot.exe", ["--folder", "."], "Tarvok Self-Extractor - dot.exe", "dot.exe",
             windows_path(self.dir), 0),
            ("rel.exe", ["--folder", ".\\Sub", "--overwrite"], "Tarvok Self-Extractor - rel.exe",
             "rel.exe", ".\\Sub", 1),
        ]
        for name, options, title, intro, folder, checked in table:
            with self.subTest(name=name, options=options):
                build(self.path(name), *options)
                r = run(self.path(name), cmdline=f'"{own}{name}"', script=press(2))
                self.assertEqual(len(r.dialogs), 1, r.describe())
                dlg = r.dialogs[0]
                self.assertFalse(r.boxes, r.describe())
                self.assertEqual(dlg["caption"], title)
                self.assertTrue(dlg["centred"])
                self.assertEqual(self.control(dlg, CTL["INTRO"])["text"], MSG_INTRO.format(intro))
                if folder is not None:
                    self.assertEqual(self.control(dlg, CTL["FOLDER"])["text"], folder)
                self.assertEqual(self.control(dlg, CTL["OVERWRITE"])["checked"], checked)
                for cid in (CTL["HIDDEN_CHECK"], CTL["METER"]):
                    self.assertFalse(self.control(dlg, cid)["visible"], cid)
                self.assertTrue(self.control(dlg, CTL["STATUS"])["visible"])
                self.assertEqual(self.control(dlg, CTL["STATUS"])["text"], "")
                self.assertEqual(self.control(dlg, CTL["EMPTY_LINE"])["text"], "")
                unzip = self.control(dlg, 1)
                self.assertTrue(unzip["enabled"])
                self.assertEqual(unzip["style"] & BS_TYPEMASK, BS_DEFPUSHBUTTON)
                self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())


class DefaultFolder(DialogTest):
    """With no folder in the header: TMP, else TEMP, else the TEMP folder of
    the Windows folder; one trailing backslash is dropped, a root keeps
    its own; a value of more than 260 characters is passed over."""

    def test_table(self):
        exe = build(self.path("d.exe"))
        windows_temp = "C:\\windows\\TEMP"
        long_value = "C:\\" + "L" * 270
        # Windows variables (None: not set), Unix variables, batch encoding,
        # expected folder field (a function of the field's text when the
        # exact text depends on the code page)
        table = [
            ({"TMP": "C:\\from tmp\\", "TEMP": "C:\\from temp"}, None, "C:\\from tmp"),
            ({"TMP": "C:\\two\\\\", "TEMP": None}, None, "C:\\two\\\\"),
            ({"TMP": None, "TEMP": "D:\\"}, None, "D:\\"),
            ({"TMP": "", "TEMP": "C:\\only temp"}, None, "C:\\only temp"),
            ({"TMP": long_value, "TEMP": "C:\\after long"}, None, "C:\\after long"),
            ({"TMP": None, "TEMP": None}, None, windows_temp),
            # On code page 932 the character's second byte is a backslash;
            # read as UTF-16 the folder is what it says, and TMP is taken.
            ({"TMP": f"C:\\a{KANJI_5C}b", "TEMP": "C:\\second"}, JAPANESE, f"C:\\a{KANJI_5C}b"),
            ({"TMP": None, "TEMP": f"C:\\c{KANJI_5C}d\\"}, JAPANESE, f"C:\\c{KANJI_5C}d"),
        ]
        for env, unix_env, expected in table:
            with self.subTest(env=env, unix_env=unix_env):
                r = run_env(exe, env=env, unix_env=unix_env,
                            encoding="cp932" if unix_env else "cp1252", script=press(2))
                self.assertEqual(len(r.dialogs), 1, r.describe())
                self.assertEqual(self.control(r.dialogs[0], CTL["FOLDER"])["text"].lower(),
                                 expected.lower(), r.describe())

    def test_single_byte_code_page_accepts_the_same_bytes(self):
        # The batch file carries the two bytes 0x95 0x5C; on a single-byte
        # code page they are two characters, and TMP is taken.
        exe = build(self.path("s.exe"))
        r = run_env(exe, env={"TMP": f"C:\\a{KANJI_5C}b", "TEMP": "C:\\second"},
                    encoding="cp932", script=press(2))
        field = self.control(r.dialogs[0], CTL["FOLDER"])["text"]
        self.assertTrue(field.startswith("C:\\a") and field.endswith("\\b"), field)


class Refusals(DialogTest):
    """Refusals at Unzip show their box and leave the dialog open: nothing
    is unzipped and the dialog does not close by itself. A refused folder
    counts as a failed Unzip: the last Unzip before Close decides the exit
    code."""

    def test_empty_folder(self):
        exe = build(self.path("e.exe"), "--folder", "C:\\x")
        refused = (MSG_NO_FOLDER, "error", ["OK"])
        unzipped = (MSG_SUCCESS.format(2), "none", ["OK"])
        # (case, Unzip presses: None for an empty folder, else the folder
        # unzipped into; the boxes; the exit code after Close)
        table = [
            ("refused", [None], [refused], EXIT_FAILED),
            ("refused, then unzipped", [None, "out1"], [refused, unzipped], EXIT_UNZIPPED),
            ("unzipped, then refused", ["out2", None], [unzipped, refused], EXIT_FAILED),
        ]
        for case, folders, boxes, code in table:
            with self.subTest(case):
                script = []
                for folder in folders:
                    target = windows_path(self.path(folder)) if folder else ""
                    script += [*(["--again"] if script else []), "--set-text",
                               f"{CTL['FOLDER']}={target}", "--press-id", "1", "--press", "OK"]
                r = run(exe, script=script + CLOSE)
                self.assertBoxes(r, boxes)
                self.assertClosedByUser(r, code)
                for folder in filter(None, folders):
                    self.assertEqual((self.path(folder) / "hello.txt").read_bytes(), b"hello\r\n")

    def test_unsupported_characters(self):
        # A lone surrogate has no UTF-8 form: the folder cannot be kept.
        out = self.path("out")
        exe = build(self.path("u.exe"), "--folder", "C:\\x")
        target = windows_path(out) + "\\a\\ud800b"
        r = run(exe, script=["--set-text-escaped", f"{CTL['FOLDER']}={target}", "--press-id", "1",
                             "--press", "OK", *CLOSE])
        self.assertBoxes(r, [(MSG_UNSUPPORTED, "error", ["OK"])])
        self.assertClosedByUser(r, EXIT_FAILED)
        self.assertFalse(out.exists())


class PasswordPrompt(DialogTest):
    """The prompt before a run of an encrypted archive: the right password
    unzips, a wrong one ends the run with MSG_WRONG_PASSWORD, Cancel leaves the
    dialog ready with nothing unzipped."""

    PROMPT_TITLE = "Tarvok Self-Extractor - Password"
    SECRET = b"encrypted contents\r\n" * 30

    def test_answers(self):
        # typed password (None: Cancel), boxes after the prompt, unzipped
        table = [
            ("right", [(MSG_SUCCESS.format(1), "none", ["OK"])], True),
            ("wrong", [(message(6), "error", ["OK"])], False),
            (None, [], False),
        ]
        for i, (typed, boxes, unzipped) in enumerate(table):
            with self.subTest(typed=typed):
                out = self.path(f"out{i}")
                exe = build(self.path(f"p{i}.exe"), "--encrypt", "right", "--folder",
                            windows_path(out), files={"secret.txt": self.SECRET})
                if typed is None:
                    prompt = ["--press", "Cancel"]
                else:
                    prompt = ["--set-text", f"{CTL['PASSWORD']}={typed}", "--press", "OK"]
                after = ["--kill"] if unzipped else ["--press", "OK"]
                r = run(exe, script=["--press-id", "1", *prompt, *after], timeout=10)
                self.assertEqual([d["caption"] for d in r.dialogs][1:], [self.PROMPT_TITLE],
                                 r.describe())
                prompt_dialog = r.dialogs[1]
                self.assertNotEqual(prompt_dialog["owner"], 0, r.describe())
                self.assertTrue(prompt_dialog["centred"], r.describe())
                self.assertEqual([b["text"] for b in r.boxes], [b[0] for b in boxes],
                                 r.describe())
                for box, (text, icon, buttons) in zip(r.boxes, boxes):
                    self.assertOwnedBox(box, text, icon, buttons, r)
                if unzipped:
                    self.assertEqual((out / "secret.txt").read_bytes(), self.SECRET)
                elif typed is None:
                    self.assertStayedOpen(r)
                    self.assertFalse(out.exists())
                else:
                    self.assertClosedByItself(r, EXIT_FAILED)
                    self.assertFalse((out / "secret.txt").exists())


class Outcome(DialogTest):
    """Interactive: the success box, and the dialog stays. Unattended: no
    box, the dialog closes itself; a refusal leaves it open."""

    def tearDown(self):
        remove_drive(DRIVE)
        super().tearDown()

    def test_interactive_success_box_and_dialog_stays(self):
        out = self.path("out")
        exe = build(self.path("i.exe"), "--folder", windows_path(out))
        r = run(exe, script=press(1, "OK") + CLOSE)
        self.assertBoxes(r, [(MSG_SUCCESS.format(2), "none", ["OK"])])
        # Open until Close; the run before it decides the exit code.
        self.assertClosedByUser(r, EXIT_UNZIPPED)
        self.assertEqual((out / "hello.txt").read_bytes(), b"hello\r\n")
        self.assertEqual((out / "sub" / "x.txt").read_bytes(), b"x\r\n")

    def test_auto_closes_after_success(self):
        map_drive(DRIVE, self.dir)
        build(self.path("a.exe"))
        r = run(self.path("a.exe"), cmdline=f"{DRIVE.upper()}:\\a.exe -auto {DRIVE.upper()}:\\out",
                script=["--wait-close"], timeout=15)
        self.assertFalse(r.boxes, r.describe())
        self.assertClosedByItself(r, EXIT_UNZIPPED)
        self.assertEqual((self.path("out") / "hello.txt").read_bytes(), b"hello\r\n")

    def test_auto_stays_open_after_a_refusal(self):
        # The refusal: the password prompt of an encrypted archive, cancelled.
        map_drive(DRIVE, self.dir)
        build(self.path("r.exe"), "--encrypt", "secret")
        cmdline = f"{DRIVE.upper()}:\\r.exe -auto {DRIVE.upper()}:\\out"
        r = run(self.path("r.exe"), cmdline=cmdline, script=["--wait-close", "--press", "Cancel"],
                timeout=8)
        self.assertEqual([d["caption"] for d in r.dialogs][1:], [PasswordPrompt.PROMPT_TITLE],
                         r.describe())
        self.assertEqual(r.boxes, [], r.describe())
        self.assertStayedOpen(r)
        self.assertFalse(self.path("out").exists())

    def test_double_byte_folder(self):
        # On code page 932 the character's second byte is a backslash; typed
        # into the field it is one character, and the files go there.
        out = self.path("out")
        exe = build(self.path("k.exe"), "--folder", "C:\\x")
        target = windows_path(out) + f"\\a{KANJI_5C}b"
        r = run_env(exe, unix_env=JAPANESE_UTF8, encoding="cp932", timeout=10,
                    script=["--set-text", f"{CTL['FOLDER']}={target}", "--press-id", "1", "--press", "OK"])
        self.assertBoxes(r, [(MSG_SUCCESS.format(2), "none", ["OK"])])
        self.assertEqual((out / f"a{KANJI_5C}b" / "hello.txt").read_bytes(), b"hello\r\n")


class InfoBoxes(DialogTest):
    """Help names the archive in full, however long; About shows its fixed
    text. Both: no icon, an OK button, owned by the dialog."""

    def tearDown(self):
        remove_drive(DRIVE)
        super().tearDown()

    def test_help_and_about(self):
        map_drive(DRIVE, self.dir)
        # A name long enough that MSG_HELP_TEXT with it passes 500 bytes.
        long_name = "h" * 246 + ".exe"
        about = message(43)
        table = [
            ("help.exe", CTL["HELP"], MSG_HELP.format("help.exe")),
            (long_name, CTL["HELP"], MSG_HELP.format(long_name)),
            ("about.exe", CTL["ABOUT"], about),
        ]
        self.assertNotIn("%", about)
        for name, command, text in table:
            with self.subTest(name=name[:20], command=command):
                # Built under a short name: the builder's temporary file
                # beside a 250-character name would be too long for Linux.
                build(self.path("short.exe")).rename(self.path(name))
                # Started by its Q: name, so that the whole path stays
                # within 260 characters.
                program = f"{DRIVE.upper()}:\\{name}"
                r = run_env(self.path(name), program=program, cmdline=program,
                            script=["--press-id", str(command), "--kill"])
                self.assertBoxes(r, [(text, "none", ["OK"])])


if __name__ == "__main__":
    unittest.main()
