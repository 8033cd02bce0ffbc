"""The password prompt of an encrypted self-extractor (mksfx --encrypt):
OK with the right password unzips, Cancel and an empty OK change nothing,
a wrong password ends the run with MSG_WRONG_PASSWORD, and only the first 254
characters of a longer password are taken."""

import zipfile

import harness
from dialog_support import CLOSE, MSG_SUCCESS, DialogTest, mksfx
from harness import CTL, EXIT_FAILED, EXIT_STOPPED, EXIT_UNZIPPED, windows_path
from ui_support import MSG_BAD_PASSWORD, PASSWORD_CAPTION

PASSWORD_FIELD = harness.CTL["PASSWORD"]
FILES = {"hello.txt": b"Hello from the self-extractor.\r\n",
         "docs/readme.txt": b"A file in a folder.\r\n" * 20}


class PasswordTest(DialogTest):

    def sfx(self, password, name="setup.exe", wrong=None):
        """An encrypted self-extractor. With WRONG, one whose first entry
        turns WRONG away at its encryption header check: the header is
        random, and one in 256 lets any given wrong password through."""
        src = self.path("src")
        if not src.exists():
            for rel, data in FILES.items():
                (src / rel).parent.mkdir(parents=True, exist_ok=True)
                (src / rel).write_bytes(data)
        exe = self.path(name)
        for _ in range(8):
            mksfx(exe, "--encryption", "traditional", "--encrypt-from-file", self.password_file(password),
                  str(src) + "/")
            if wrong is None or not self.opens(exe, wrong):
                return exe
        self.fail(f"every build lets {wrong!r} through")

    @staticmethod
    def opens(exe, password):
        """Whether the first entry's encryption header accepts PASSWORD."""
        with zipfile.ZipFile(exe) as z:
            first = min(z.infolist(), key=lambda i: i.header_offset)
            try:
                with z.open(first, pwd=password.encode("latin-1")):
                    return True
            except RuntimeError:
                return False

    def password_file(self, password):
        path = self.path("password.txt")
        path.write_text(password + "\n", encoding="latin-1")
        return path

    def unzip_script(self, dest, *prompt_steps):
        return ["--set-text", f"{CTL['FOLDER']}={windows_path(dest)}", "--press", "Unzip", *prompt_steps]

    def prompt(self, run):
        prompts = [d for d in run.dialogs if d["caption"] == PASSWORD_CAPTION]
        self.assertEqual(len(prompts), 1, run.describe())
        prompt = prompts[0]
        self.assertNotEqual(prompt["owner"], 0, "the prompt is owned by the dialog")
        field = self.control(prompt, PASSWORD_FIELD)
        self.assertEqual(field["text"], "", "the field starts empty")
        return prompt

    def unzipped(self, dest):
        return {p.relative_to(dest).as_posix(): p.read_bytes()
                for p in dest.rglob("*") if p.is_file()}

    def test_answers(self):
        """(case, text typed, button, files unzipped, boxes after the
        prompt with their icons, exit code). A wrong password aborts the
        run, which ends the dialog (a failure); the others leave it open,
        and Close then ends the program with the outcome of that Unzip:
        unzipped, or stopped by the user at the prompt."""
        password = "Open Sesame 7!"
        exe = self.sfx(password, wrong="open sesame 7!")
        table = [
            ("right password", password, "OK", FILES, [(MSG_SUCCESS.format(2), "none")],
             EXIT_UNZIPPED),
            ("cancel", password, "Cancel", {}, [], EXIT_STOPPED),
            ("wrong password", "open sesame 7!", "OK", {}, [(MSG_BAD_PASSWORD, "error")],
             EXIT_FAILED),
        ]
        for n, (label, typed, button, files, boxes, code) in enumerate(table):
            with self.subTest(label):
                ends = code == EXIT_FAILED
                dest = self.path(f"dest{n}")
                script = self.unzip_script(dest, "--set-text", f"{PASSWORD_FIELD}={typed}",
                                           "--press", button, *harness.press(*["OK"] * len(boxes)),
                                           *([] if ends else CLOSE))
                run = harness.run(exe, script=script, timeout=15)
                self.prompt(run)
                self.assertEqual([b["text"] for b in run.boxes], [b[0] for b in boxes],
                                 run.describe())
                for box, (text, icon) in zip(run.boxes, boxes):
                    self.assertOwnedBox(box, text, icon, ["OK"], run)
                if ends:
                    self.assertClosedByItself(run, code)
                else:
                    self.assertClosedByUser(run, code)
                self.assertEqual(self.unzipped(dest) if dest.exists() else {}, files)

    def test_empty_ok_keeps_prompt(self):
        """OK with nothing typed does nothing: the prompt stays up (it is
        never reported gone) and nothing is unzipped."""
        exe = self.sfx("secret")
        dest = self.path("dest")
        run = harness.run(exe, script=self.unzip_script(dest, "--press", "OK"), timeout=7)
        prompt = self.prompt(run)
        self.assertTrue(run.timed_out, run.describe())
        gone = {e["seq"] for e in run.events if e["event"] == "gone"}
        self.assertNotIn(prompt["seq"], gone, "the prompt closed\n" + run.describe())
        self.assertEqual(run.boxes, [], run.describe())
        self.assertFalse(dest.exists() and any(dest.iterdir()))

    def test_long_password_cut(self):
        """Of a 300-character password typed, the first 254 are taken: an
        archive encrypted with those 254 unzips."""
        typed = "".join(chr(ord("a") + i % 26) for i in range(300))
        exe = self.sfx(typed[:254])
        dest = self.path("dest")
        run = harness.run(exe, script=self.unzip_script(
            dest, "--set-text", f"{PASSWORD_FIELD}={typed}", "--press", "OK", "--press", "OK"),
            timeout=8)
        self.prompt(run)
        self.assertEqual([b["text"] for b in run.boxes], [MSG_SUCCESS.format(2)], run.describe())
        self.assertEqual(self.unzipped(dest), FILES)
        # And the whole 300 are not what is used: an archive encrypted with
        # 255 characters does not open with them.
        exe = self.sfx(typed[:255], "setup255.exe", wrong=typed[:254])
        dest = self.path("dest255")
        run = harness.run(exe, script=self.unzip_script(
            dest, "--set-text", f"{PASSWORD_FIELD}={typed}", "--press", "OK",
            "--press", "OK"), timeout=8)
        self.assertEqual([b["text"] for b in run.boxes], [MSG_BAD_PASSWORD], run.describe())
        self.assertClosedByItself(run, EXIT_FAILED)
        self.assertFalse(dest.exists() and any(dest.rglob("*.txt")))

    def test_second_unzip_asks_again(self):
        """The last entry of the first run was encrypted, so a second Unzip
        shows the prompt again: the same dialog (its template unpacked
        anew), with an empty field. OK with the right password unzips again;
        Cancel leaves the dialog ready (Unzip enabled, nothing unzipped)
        and the next Unzip asks once more; OK with a wrong password replaces
        the stored one, and the run ends with MSG_WRONG_PASSWORD.
        (case, second prompt's text and button, steps after it, boxes after
        the second prompt, folder with the files, whether the dialog ends)"""
        password = "Open Sesame 7!"
        wrong = "open sesame 7!"
        exe = self.sfx(password, wrong=wrong)
        success = MSG_SUCCESS.format(2)
        table = [
            ("right password", password, "OK", ["--press", "OK"], [success], "dest2", False),
            ("cancel, then ask again", password, "Cancel",
             ["--again", "--set-text", f"{CTL['FOLDER']}=@dest3", "--press", "Unzip",
              "--set-text", f"{PASSWORD_FIELD}={password}", "--press", "OK", "--press", "OK"],
             [success], "dest3", False),
            ("wrong password", wrong, "OK", ["--press", "OK"], [MSG_BAD_PASSWORD], None, True),
        ]
        for n, (label, typed, button, after, boxes, where, ends) in enumerate(table):
            with self.subTest(label):
                case = self.path(f"case{n}")
                dests = {name: case / name for name in ("dest1", "dest2", "dest3")}
                after = [a.replace("@dest3", windows_path(dests["dest3"])) for a in after]
                script = [*self.unzip_script(dests["dest1"], "--set-text",
                                             f"{PASSWORD_FIELD}={password}", "--press", "OK"),
                          "--press", "OK",
                          "--again", "--set-text", f"{CTL['FOLDER']}={windows_path(dests['dest2'])}",
                          "--press", "Unzip",
                          "--set-text", f"{PASSWORD_FIELD}={typed}", "--press", button, *after]
                run = harness.run(exe, script=script, timeout=25)
                self.assertEqual([b["text"] for b in run.boxes], [success, *boxes],
                                 run.describe())
                for box in run.boxes:
                    self.assertOwnedBox(box, box["text"], "error" if box["text"] ==
                                        MSG_BAD_PASSWORD else "none", ["OK"], run)
                prompts = [d for d in run.dialogs if d["caption"] == PASSWORD_CAPTION]
                self.assertEqual(len(prompts), 3 if button == "Cancel" else 2, run.describe())
                shape = [[(c["id"], c["class"], c["text"], c["style"], c["rect"])
                          for c in p["controls"]] for p in prompts]
                for p, controls in zip(prompts, shape):
                    self.assertEqual(self.control(p, PASSWORD_FIELD)["text"], "",
                                     "each prompt starts empty\n" + run.describe())
                    self.assertEqual(controls, shape[0], "the same prompt each time")
                # The dialog reported again after the success box: ready,
                # with the count in its status line; after a cancelled
                # prompt: ready, the status line cleared.
                again = run.again
                self.assertEqual([a["seq"] for a in again], [1] * len(again), run.describe())
                self.assertEqual([self.control(a, CTL["STATUS"])["text"] for a in again],
                                 [success, ""][:len(again)], run.describe())
                self.assertEqual(len(again), 2 if button == "Cancel" else 1, run.describe())
                for a in again:
                    self.assertTrue(self.control(a, 1)["enabled"], run.describe())
                if ends:
                    # A successful run, then one that failed: the last one
                    # decides.
                    self.assertClosedByItself(run, EXIT_FAILED)
                else:
                    self.assertStayedOpen(run)
                self.assertEqual(self.unzipped(dests["dest1"]), FILES)
                for name, dest in dests.items():
                    if name != "dest1":
                        self.assertEqual(self.unzipped(dest) if dest.exists() else {},
                                         FILES if name == where else {}, name)
