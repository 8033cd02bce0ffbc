"""The taskbar button's progress under Wine. Wine's own taskbar list keeps
nothing that a test can read, so out/taskbarrecorder64.dll, registered for
the taskbar list's class in the prefix's machine classes for the length of
a case (Wine, like Windows for an elevated process, does not take a
per-user registration), stands in for it and writes each call into a file
when the program's environment names one: the button
follows the meter, pauses while a question waits, shows an error when the
run failed, and shows nothing once the run succeeded. Without it (the class
not registered) the run is the same."""

from harness import EXIT_FAILED, EXIT_UNZIPPED, WineTest, make_sfx, private_copy, run, wine, windows_path

CLSID = "{56FDF344-FD6D-11d0-958A-006097C9A090}"
KEY = rf"HKLM\Software\Classes\CLSID\{CLSID}\InprocServer32"
WINES_OWN = r"C:\windows\system32\explorerframe.dll"
# A stored file this large puts the end record past the offset from which
# the meter shows at once, and takes a few meter steps.
BIG = bytes(range(256)) * (4 * 4096)
NORMAL, ERROR, PAUSED, NONE = "state 2", "state 4", "state 8", "state 0"


class Taskbar(WineTest):

    def setUp(self):
        super().setUp()
        dll = private_copy("taskbarrecorder64.dll", lambda d: d[:2] == b"MZ")
        wine(["reg", "add", KEY, "/ve", "/d", windows_path(dll), "/f"])
        self.addCleanup(wine, ["reg", "add", KEY, "/ve", "/d", WINES_OWN, "/f"], check=False)
        self.log = self.path("taskbar.log")

    def calls(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def test_progress_follows_the_run(self):
        out = self.path("out")
        exe = make_sfx(self.path("t.exe"), files={"big.bin": BIG, "small.txt": b"x\r\n"},
                       folder=windows_path(out), extra=["--level", "0"]).write(self.path("t.exe"))
        env = {"TARVOK_TASKBAR_LOG": windows_path(self.log)}
        # table: what, before the run, script, exit code, the calls that must come in this order
        table = [
            ("unzipped", None, ["--press", "Unzip", "--press", "OK", "--again", "--press", "Close"],
             EXIT_UNZIPPED, [NORMAL, NONE]),
            ("a question waits", lambda: (out / "small.txt").write_bytes(b"old\r\n"),
             ["--press", "Unzip", "--press", "Yes", "--press", "OK", "--again", "--press", "Close"],
             EXIT_UNZIPPED, [NORMAL, PAUSED, NONE]),
        ]
        for what, before, script, code, order in table:
            with self.subTest(what):
                self.log.unlink(missing_ok=True)
                for p in out.rglob("*") if out.exists() else []:
                    p.unlink()
                if before:
                    out.mkdir(exist_ok=True)
                    before()
                r = run(exe, env=env, script=script, timeout=30)
                self.assertFalse(r.timed_out, r.describe())
                self.assertEqual(r.exit_code, code, r.describe())
                calls = self.calls()
                at = 0
                for call in order:
                    self.assertIn(call, calls[at:], calls)
                    at = calls.index(call, at) + 1
                values = [int(c.split()[1]) for c in calls if c.startswith("value")]
                self.assertEqual(values, sorted(values), calls)

    def test_failed_run_shows_an_error(self):
        exe = make_sfx(self.path("d.exe"), files={"big.bin": BIG}, extra=["--level", "0"]).write(self.path("d.exe"))
        data = bytearray(exe.read_bytes())
        data[data.rfind(BIG[:4096]) + 3000] ^= 0xFF  # late in the entry: the meter has moved
        exe.write_bytes(bytes(data))
        r = run(exe, ["-auto", windows_path(self.path("out"))],
                env={"TARVOK_TASKBAR_LOG": windows_path(self.log)}, script=["--press", "OK", "--press", "OK"],
                timeout=30)
        self.assertFalse(r.timed_out, r.describe())
        self.assertEqual(r.exit_code, EXIT_FAILED, r.describe())
        self.assertIn("Bad CRC", r.boxes[0]["text"], r.describe())
        self.assertEqual(self.calls()[-1], ERROR, self.calls())


if __name__ == "__main__":
    import unittest
    unittest.main()
