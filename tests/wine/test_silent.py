"""Silent mode under Wine: a self-extractor started with -silent (or made
with --silent) shows no window and no box at any point, whatever happens;
every outcome is in its exit code, and what a box would have said is in
the -log file (and on the starting console). The driver reports every
window the program makes, so "no window" is seen, not assumed."""

import subprocess

from harness import (EXIT_FAILED, EXIT_UNZIPPED, HEADER_CORRUPT, MSG_INCOMPLETE, WineTest, make_sfx,
                     private_copy, run, session_env, windows_path)

FILES = {"hello.txt": b"Hello from the self-extractor.\r\n", "docs/readme.txt": b"A file in a folder.\r\n" * 20}
PAYLOAD = bytes(range(256)) * 64  # stored: its bytes are in the file as they are
PROGRAM_EXIT = 7


def runrecord():
    return private_copy("runrecord64.exe", lambda d: d[:2] == b"MZ").read_bytes()


class Silent(WineTest):

    def setUp(self):
        super().setUp()
        self.out = self.path("out")
        self.log = self.path("run.log")

    def logged(self):
        return self.log.read_bytes().decode("utf-8") if self.log.exists() else ""

    def assertNoWindow(self, r):
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(r.seen, [], "a window appeared\n" + r.describe())
        self.assertEqual(r.boxes + r.dialogs, [], r.describe())

    def silent_run(self, exe, *args, folder=None, env=None):
        folder = windows_path(self.out) if folder is None else folder
        line = f'"{windows_path(exe)}" -silent -log "{windows_path(self.log)}" {folder} ' + " ".join(args)
        return run(exe, cmdline=line.rstrip(), env=env, timeout=30)

    def damaged(self, name):
        """A self-extractor whose stored entry has a flipped byte."""
        exe = make_sfx(self.path(name), files={"big.bin": PAYLOAD}, extra=["--level", "0"]).write(self.path(name))
        data = bytearray(exe.read_bytes())
        at = data.find(PAYLOAD[1000:1100])
        data[at] ^= 0xFF
        exe.write_bytes(bytes(data))
        return exe

    def test_outcomes(self):
        """Each outcome of the exit-code table that a silent run can reach,
        with the text a box would have shown in the log."""
        def plain(name, **options):
            return make_sfx(self.path(name), files=FILES, **options).write(self.path(name))

        def header_corrupt(name):
            img = make_sfx(self.path(name), files=FILES)
            img.patch(recompute_crc=False, imageCrc=img.config("imageCrc") ^ 1)
            return img.write(self.path(name))

        def incomplete(name):
            img = make_sfx(self.path(name), files=FILES)
            img.patch(complete=0)
            return img.write(self.path(name))

        def existing():
            self.out.mkdir(exist_ok=True)
            (self.out / "hello.txt").write_bytes(b"older\r\n")

        # what, the self-extractor, before the run, exit code, logged text, files after
        table = [
            ("unzipped", lambda: plain("a.exe"), None, EXIT_UNZIPPED, "", FILES),
            ("start-up prompt taken as Yes",
             lambda: plain("p.exe", prompt="Install it?", prompt_buttons="yesno"), None, EXIT_UNZIPPED,
             "Install it?", FILES),
            ("existing file, no overwrite setting", lambda: plain("e.exe"), existing, EXIT_FAILED,
             "already exists", {"hello.txt": b"older\r\n"}),
            ("existing file, overwrite setting", lambda: plain("o.exe", overwrite=True), existing, EXIT_UNZIPPED,
             "", FILES),
            ("damaged entry", lambda: self.damaged("d.exe"), None, EXIT_FAILED, "Bad CRC", None),
            ("header corrupt", lambda: header_corrupt("h.exe"), None, EXIT_FAILED, HEADER_CORRUPT, {}),
            ("incomplete", lambda: incomplete("i.exe"), None, EXIT_FAILED, MSG_INCOMPLETE.split("\n")[0], {}),
            ("password needed, none given",
             lambda: make_sfx(self.path("k.exe"), files=FILES, password_prompt=True,
                              extra=["--encrypt", "secret"]).write(self.path("k.exe")),
             None, EXIT_FAILED, "No password specified", None),
        ]
        for what, build, before, code, text, files in table:
            with self.subTest(what):
                for p in sorted(self.out.rglob("*"), reverse=True) if self.out.exists() else []:
                    p.rmdir() if p.is_dir() else p.unlink()
                self.log.unlink(missing_ok=True)
                exe = build()
                if before:
                    before()
                r = self.silent_run(exe)
                self.assertNoWindow(r)
                self.assertEqual(r.exit_code, code, r.describe() + "\n" + self.logged())
                self.assertIn(text, self.logged())
                for name, data in (files or {}).items():
                    self.assertEqual((self.out / name).read_bytes(), data, name)
                if files == {}:
                    self.assertFalse(self.out.exists() and any(self.out.iterdir()), "files were written")

    def test_folder_that_cannot_be_made(self):
        # Under a file: the box would say it cannot be created; no dialog
        # waits for anybody.
        (self.path("afile")).write_bytes(b"x")
        exe = make_sfx(self.path("f.exe"), files=FILES).write(self.path("f.exe"))
        r = self.silent_run(exe, folder=windows_path(self.path("afile") / "sub"))
        self.assertNoWindow(r)
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertIn("Could not create", self.logged())

    def test_information_switch(self):
        exe = make_sfx(self.path("n.exe"), files=FILES, info="About this package").write(self.path("n.exe"))
        line = f'"{windows_path(exe)}" -log "{windows_path(self.log)}" -silent -info'
        r = run(exe, cmdline=line, timeout=30)
        self.assertNoWindow(r)
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        self.assertIn("About this package", self.logged())

    def test_made_silent(self):
        """--silent: silent without a switch; -noauto brings the dialog."""
        exe = make_sfx(self.path("s.exe"), files=FILES, folder=windows_path(self.out),
                       extra=["--silent"]).write(self.path("s.exe"))
        r = run(exe, timeout=30)
        self.assertNoWindow(r)
        self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
        self.assertEqual((self.out / "hello.txt").read_bytes(), FILES["hello.txt"])
        r = run(exe, ["-noauto"], script=["--press", "Close"], timeout=30)
        self.assertEqual(len(r.dialogs), 1, r.describe())
        self.assertMainDialog(r.dialogs[0], r)

    def test_installer_program_exit_code(self):
        tmp = self.path("tmp")
        tmp.mkdir()
        record = self.path("record.txt")
        exe = make_sfx(self.path("setup-sfx.exe"), files={"setup.exe": runrecord()},
                       extra=["--temp", "--run", f'setup.exe "{windows_path(record)}"', "--silent"]
                       ).write(self.path("setup-sfx.exe"))
        r = run(exe, env={"TMP": windows_path(tmp), "TEMP": windows_path(tmp)}, timeout=30)
        self.assertNoWindow(r)
        self.assertEqual(r.exit_code, PROGRAM_EXIT, r.describe())
        self.assertTrue(record.exists())
        self.assertEqual(list(tmp.iterdir()), [])

    def test_texts_reach_the_starting_console(self):
        """Started from a console with its output redirected, the texts go
        there, as a console program's would."""
        exe = self.damaged("c.exe")
        out = self.path("console.txt")
        env = session_env()
        # cmd waits for the program and passes on its exit code; the paths
        # of the test's folder hold no blank, so nothing is quoted.
        r = subprocess.run([env["WINE"], "cmd", "/c", f">{windows_path(out)} {windows_path(exe)} -silent "
                            f"{windows_path(self.out)}"], env=env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, EXIT_FAILED, r)
        self.assertIn("Bad CRC", out.read_bytes().decode("utf-8", "replace"))


if __name__ == "__main__":
    import unittest
    unittest.main()
