"""A long run cancelled through a real click on the dialog (sent with
xdotool on the session's display), or by closing the dialog: "Abort unzip
operation?" is asked, No goes on, Yes ends the run; the partial file stays
on disk with whole output windows written, and the dialog ends by itself.

Its clicks land wherever the dialog is on the shared display, so this
table is best run alone (not beside other Wine tables)."""

import json
import os
import shutil
import subprocess
import sys
import time
import zipfile

import harness
from dialog_support import MSG_ABORT_QUESTION, DialogTest, wrap_zip
from harness import CAPTION, EXIT_STOPPED, session_env, windows_path


class CancelByClick(DialogTest):
    """A click on the dialog during a long run asks "Abort unzip
    operation?": No goes on, Yes ends the run; the partial file stays on
    disk with what was written, and the dialog ends by itself."""

    # Large enough that the run is still going when the clicks come: the
    # stub inflates and writes zeros at several hundred MB a second under
    # Wine. Deflated, the archive itself stays small.
    SIZE = 2047 * 1024 * 1024  # below 2 GiB: no ZIP64 fields

    def test_no_then_yes(self):
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        out = self.path("out")
        zpath = self.path("big.zip")
        with zipfile.ZipFile(zpath, "w", zipfile.ZIP_DEFLATED) as z:
            info = zipfile.ZipInfo("zeros.bin", (2021, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=False) as f:
                block = bytes(1 << 20)
                for _ in range(self.SIZE >> 20):
                    f.write(block)
        exe = self.path("big.exe")
        wrap_zip(zpath, exe, "--folder", windows_path(out))

        env = session_env()
        cmd = [env["WINE"], str(harness.OUT / "driver64.exe"), "--timeout", "60",
               "--press-id", "1", "--press", "No", "--press", "Yes", "--",
               windows_path(exe)]
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, cwd=str(self.dir))
        lines = []

        def click(rect):
            # Bring the dialog to the top first: other tables' windows open
            # at the same centred place.
            subprocess.run(["xdotool", "search", "--name", f"^{CAPTION} - big\\.exe$",
                            "windowraise"], env=env, capture_output=True)
            x = (rect[0] + rect[2]) // 2
            y = rect[1] + (rect[3] - rect[1]) // 4
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=env,
                           capture_output=True)

        rect = None
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").strip()
            lines.append(line)
            if not line.startswith("{"):
                continue
            e = json.loads(line)
            if e["event"] == "dialog" and e["seq"] == 1:
                rect = e["rect"]
            elif e["event"] == "action" and e["seq"] == 1:
                time.sleep(0.3)
                click(rect)
            elif e["event"] == "gone" and e["seq"] == 2:
                click(rect)
            elif e["event"] == "exit":
                # A Wine service started on the way may hold the pipe open.
                break
        proc.stdout.close()
        proc.wait(timeout=90)
        r = harness.Run([json.loads(x) for x in lines if x.startswith("{")])
        self.assertBoxes(r, [(MSG_ABORT_QUESTION, "question", ["Yes", "No"])] * 2)
        self.assertClosedByItself(r, EXIT_STOPPED)
        written = (out / "zeros.bin").stat().st_size
        if os.environ.get("TARVOK_WINE_TRACE"):
            print(f"cancelled after {written} of {self.SIZE} bytes", file=sys.stderr)
        self.assertGreater(written, 0)
        self.assertLess(written, self.SIZE)
        self.assertEqual(written % 2048, 0, "whole output windows were written")
        with open(out / "zeros.bin", "rb") as f:
            self.assertEqual(f.read(1 << 20).count(0), min(written, 1 << 20))


class CloseDuringRun(DialogTest):
    """A close of the dialog (WM_CLOSE, as Alt+F4 and the close box send)
    during a run asks "Abort unzip operation?" as a click does: No goes on
    with the dialog still there, Yes ends the run; the dialog goes only
    when the run has ended."""

    # Each file costs a few calls into Wine's server (create, set the time,
    # close), so this many make a run of some seconds however fast the
    # machine unzips, with little written.
    FILES = 20000

    def test_no_then_yes(self):
        out = self.path("out")
        zpath = self.path("many.zip")
        with zipfile.ZipFile(zpath, "w", zipfile.ZIP_STORED) as z:
            for i in range(self.FILES):
                z.writestr(f"f{i:05}.txt", b"x")
        exe = self.path("many.exe")
        wrap_zip(zpath, exe, "--folder", windows_path(out))
        # -auto starts the run as soon as the dialog is up, so the driver's
        # first close reaches the dialog during the run; after No, the
        # dialog (reported again) gets the second.
        r = harness.run(exe, args=["-auto"], timeout=60,
                        script=["--close", "--press", "No", "--again", "--close", "--press", "Yes"])
        self.assertBoxes(r, [(MSG_ABORT_QUESTION, "question", ["Yes", "No"])] * 2)
        self.assertClosedByItself(r, EXIT_STOPPED)
        # The dialog was still there for the second close, and went only
        # after the second answer.
        self.assertEqual([e["seq"] for e in r.again], [1], r.describe())
        order = [(e["event"], e.get("seq")) for e in r.events
                 if e["event"] in ("box", "gone") or e.get("action") == "press"]
        yes = order.index(("action", 3))
        self.assertEqual(order[:yes], [("box", 2), ("action", 2), ("gone", 2), ("box", 3)], r.describe())
        self.assertIn(("gone", 1), order[yes:], r.describe())
        written = len(list(out.iterdir()))
        if os.environ.get("TARVOK_WINE_TRACE"):
            print(f"closed after {written} of {self.FILES} files", file=sys.stderr)
        self.assertGreater(written, 0)
        self.assertLess(written, self.FILES, "the run was stopped")


if __name__ == "__main__":
    import unittest
    unittest.main()
