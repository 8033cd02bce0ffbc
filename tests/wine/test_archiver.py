"""The "Run Tarvok" button (command 113): with the archiver's open command
registered it starts the registered program on the self-extractor's own
file and the dialog ends (nothing unzipped: exit code 2); without one, or with Shift held down, it says
that the archiver is not installed and the dialog stays open.

The registered program is the recorder test program, which writes the
command line it was started with into a file beside itself. The registry
key is shared by the whole session: every case sets it and removes it
again, and no other table presses the button."""

import random
import subprocess
import time
import harness
import ui_support
from dialog_support import DialogTest
from harness import EXIT_STOPPED, windows_path
from spanned_support import Floppy
from ui_support import MSG_NOT_FOUND

RUN_ARCHIVER = harness.CTL["RUN_ARCHIVER"]
DRIVE = "B"  # the floppy drive of the spanned-set cases


def wait_for(path, seconds=20):
    """The text of PATH once it exists (the started program writes it after
    the self-extractor has gone), or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if path.exists():
            return path.read_text(encoding="latin-1")
        time.sleep(0.2)
    return None


class ArchiverTest(DialogTest):

    def setUp(self):
        super().setUp()
        ui_support.set_archiver(None)
        self.addCleanup(ui_support.set_archiver, None)

    def sfx(self, name="setup.exe"):
        exe = self.path(name)
        harness.make_sfx(exe)
        return exe

    def test_not_registered(self):
        """MSG_ARCHIVER_MISSING in a box owned by the dialog; the dialog stays open."""
        exe = self.sfx()
        run = harness.run(exe, script=harness.press(RUN_ARCHIVER, "OK"), timeout=8)
        self.assertBoxes(run, [(MSG_NOT_FOUND, "none", ("OK",))])
        self.assertStayedOpen(run)

    def test_registered_commands(self):
        """What the registered program is started with, for each shape of
        the registered value: the value up to and including its first blank,
        then the self-extractor's full path in double quotes."""
        prog, record = ui_support.recorder(self.dir)
        prog_win = windows_path(prog)
        # (case, registered value); each gives the program, a blank and the
        # quoted path. A value without a blank is taken whole and the path
        # follows after a blank of our own.
        table = [
            ("placeholder dropped", f"{prog_win} %1"),
            ("quoted placeholder dropped", f'{prog_win} "%1"'),
            ("more after the blank dropped", f"{prog_win} /open %1 /x"),
            ("value without a blank", prog_win),
        ]
        for n, (label, value) in enumerate(table):
            with self.subTest(label):
                exe = self.sfx(f"setup{n}.exe")
                record.unlink(missing_ok=True)
                ui_support.set_archiver(value)
                run = harness.run(exe, script=harness.press(RUN_ARCHIVER), timeout=15)
                self.assertClosedByItself(run, EXIT_STOPPED)
                self.assertEqual(run.boxes, [], run.describe())
                line = wait_for(record)
                self.assertIsNotNone(line, "the registered program was not started\n"
                                     + run.describe())
                self.assertEqual(line, f'{prog_win} "{windows_path(exe)}"')
                ui_support.set_archiver(None)

    def test_program_missing(self):
        """A registered program that does not exist: no message, the dialog
        stays open."""
        exe = self.sfx()
        ui_support.set_archiver(windows_path(self.path("absent.exe")) + " %1")
        run = harness.run(exe, script=harness.press(RUN_ARCHIVER), timeout=8)
        self.assertEqual(run.boxes, [], run.describe())
        self.assertStayedOpen(run)

    def test_shift_held(self):
        """Shift held down while the button is pressed: MSG_ARCHIVER_MISSING even
        though the archiver is registered, and nothing is started."""
        prog, record = ui_support.recorder(self.dir)
        ui_support.set_archiver(f"{windows_path(prog)} %1")
        exe = self.sfx()
        held = []

        def on_event(event):
            # The dialog is reported (and the button pressed) only after it
            # has been still for the settle time: hold Shift before that.
            if event["event"] == "seen" and not held:
                time.sleep(0.5)
                ui_support.focus_window(event["caption"])
                ui_support.key_down("shift")
                held.append(True)
            elif event["event"] == "box" and held:
                ui_support.key_up("shift")

        try:
            run = ui_support.run_live(exe, harness.press(RUN_ARCHIVER, "OK"), on_event,
                                      timeout=10, settle=2500)
        finally:
            ui_support.key_up("shift")
        self.assertBoxes(run, [(MSG_NOT_FOUND, "none", ("OK",))])
        self.assertStayedOpen(run)
        self.assertIsNone(wait_for(record, seconds=1))

    def test_spanned_sets(self):
        """On a diskette set the archiver is given the .zip file of the same
        name when the diskettes carry .ZIP names, and the .EXE itself when
        they carry .EXE names."""
        prog, record = ui_support.recorder(self.dir)
        ui_support.set_archiver(f"{windows_path(prog)} %1")
        floppy = Floppy(DRIVE, self.path("drive"))
        self.addCleanup(floppy.remove)
        src = self.path("src")
        src.mkdir()
        # Incompressible, so that the set needs more than one diskette.
        (src / "data.bin").write_bytes(random.Random(6).randbytes(150000))
        for names, ext in (("zip", ".zip"), ("exe", ".EXE")):
            with self.subTest(names):
                out = self.path(f"set-{names}") / "SETUP.EXE"
                out.parent.mkdir()
                proc = subprocess.run([str(harness.mksfx_path()), "--stub",
                                       str(harness.stub_copy()), "--span", "100k",
                                       "--span-names", names, "-o", str(out), str(src) + "/"],
                                      capture_output=True, text=True)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                disk1 = out.parent / "disk1"
                self.assertTrue((disk1 / "SETUP.EXE").exists(),
                                sorted(map(str, out.parent.rglob("*"))))
                self.assertTrue((out.parent / "disk2").exists())
                # The self-extractor checks the label of the diskette it
                # runs from, so disk 1 goes into a floppy drive.
                floppy.insert({f.name: f.read_bytes() for f in disk1.iterdir()
                               if not f.name.startswith(".")}, "PKBACK# 001")
                record.unlink(missing_ok=True)
                run = harness.run(f"{DRIVE}:\\SETUP.EXE", script=harness.press(RUN_ARCHIVER),
                                  timeout=15)
                self.assertClosedByItself(run, EXIT_STOPPED)
                line = wait_for(record)
                self.assertIsNotNone(line, run.describe())
                self.assertEqual(line, f'{windows_path(prog)} "{DRIVE}:\\SETUP{ext}"')
