"""Helpers for the main-dialog and extraction tables: running a
self-extractor with its own Windows environment, wrapping ZIPs made by
other archivers, comparing an unzipped tree with Info-ZIP unzip's result,
and the checks for boxes owned by the main dialog."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

import harness
from harness import CAPTION, OUT, WineTest, session_env, windows_path

MSG_SUCCESS = "{} file(s) unzipped successfully"
MSG_NO_FOLDER = "No folder specified."
MSG_UNSUPPORTED = ("The selected folder contains unsupported\n"
                   "characters, please choose a different folder.")
MSG_OVERWRITE = "File {} already exists.  Overwrite file?"
MSG_ABORT_QUESTION = "Abort unzip operation?"
MSG_ABORTED = "Unzip Aborted"
MSG_INTRO = "To unzip all files in {} to the specified folder press the Unzip button."
MSG_THIS_FILE = "this self-extractor file"
MSG_HELP = ('To unzip all files in {} press the "Unzip" button. Files will be unzipped to '
            'the folder specified in the "Unzip To Folder" field. This folder will be '
            'created if it does not exist.\n\nYou can also unzip this file with a standard '
            'zip utility like Tarvok or PKUNZIP.')
MSG_READ_ERROR = "Error reading {}.  Possible cause: bad disk or file transfer error. <{}>"
MSG_BAD_DRIVE = "Drive {} is not a valid drive, unzip operation cancelled."
MSG_UNSAFE = "Unsafe name in Zip file, unzip operation cancelled: {}"


def mksfx(out, *args):
    """Runs the builder; returns an Image of OUT."""
    tool = harness.mksfx_path()
    if not tool.exists():
        raise unittest.SkipTest("out/mksfx is not built (host build)")
    stub = OUT / "stub64.exe"
    if not stub.exists():
        raise unittest.SkipTest(f"{stub} is not built")
    cmd = [str(tool), "--stub", str(stub), "-o", str(out), *map(str, args)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError(f"mksfx failed: {' '.join(cmd)}\n{proc.stderr}")
    return harness.Image(Path(out).read_bytes())


def wrap_zip(zip_path, out, *options):
    return mksfx(out, "--zip", zip_path, *options)


def cut_image(data, length):
    """The first LENGTH bytes of a self-extractor, loadable all the same:
    the last section's raw size is shrunk to whole file-alignment units
    inside what is left (Windows refuses an image whose section runs past
    the end of the file); the rest of the cut file lies after the section,
    where the stub still reads it. The image CRC follows."""
    img = harness.Image(bytes(data[:length]))
    pe = img.e_lfanew
    align = struct.unpack_from("<I", img.data, pe + 24 + 36)[0] or 512
    table = img.section_table_offset()
    count = struct.unpack_from("<H", img.data, pe + 6)[0]
    last = table + 40 * (count - 1)
    raw_size, raw_ptr = struct.unpack_from("<II", img.data, last + 16)
    if raw_ptr + raw_size > length:
        struct.pack_into("<I", img.data, last + 16, max(0, (length - raw_ptr) // align * align))
    return img.patch()


def python_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    """A ZIP from (name, bytes) pairs in the given order, names kept exactly
    as given (zipfile does not clean them when writing)."""
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = method
            z.writestr(info, data)
    return Path(path)


def _wine(cmd, env, timeout, cwd):
    """Runs a Wine command and returns (stdout, stderr) as bytes. The output
    goes to files, not pipes: a Wine service started on the way inherits
    the handles and would hold a pipe open long after the program ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                       timeout=timeout, cwd=cwd)
        out.seek(0)
        err.seek(0)
        return out.read(), err.read()


# The driver runner of every table.
run = harness.run

# Script steps that close the main dialog, left open after the window of
# the steps before (a box, the password prompt), with its Close button.
CLOSE = ["--again", "--press-id", "2"]


def run_env(exe, env=None, unix_env=None, args=None, cmdline=None, script=(), timeout=20,
            settle=None, encoding="cp1252", program=None):
    """Runs EXE through the driver like harness.run, with Windows environment
    variables set (a value of None removes the variable) and Unix variables
    for the Wine process (for instance LC_ALL, which chooses the code page;
    ENCODING is then that code page, in which cmd reads the batch file).
    PROGRAM is the Windows name to start EXE by (default: its Z: name).

    Wine sets TMP and TEMP from the prefix's registry whatever the Unix
    environment says, so the variables are set by a batch file that then
    starts the driver: the driver and the program inherit them."""
    wenv = session_env()
    wenv.update(unix_env or {})
    driver = OUT / "driver64.exe"
    if not driver.exists():
        raise unittest.SkipTest("out/driver64.exe is not built (win64 build)")
    argv = [windows_path(driver), "--timeout", str(timeout)]
    if settle is not None:
        argv += ["--settle", str(settle)]
    if cmdline is not None:
        argv += ["--cmdline", cmdline]
    argv += list(script)
    argv += ["--", program or windows_path(exe)]
    argv += list(args or [])
    lines = ["@echo off"]
    for key, value in (env or {}).items():
        lines.append(f"set {key}=" + ("" if value is None else value))
    lines.append(" ".join(_batch_quote(a) for a in argv))
    bat = Path(exe).parent / f"run-{os.getpid()}-{time.monotonic_ns()}.bat"
    bat.write_bytes(("\r\n".join(lines) + "\r\n").encode(encoding))
    try:
        # On a loaded machine cmd now and then fails to start the driver
        # ("Can't recognize ..."): the program never ran, so try once more.
        for _ in range(2):
            result = harness.events_of(*_wine([wenv["WINE"], "cmd", "/c", windows_path(bat)],
                                              wenv, timeout + 40, str(Path(exe).parent)))
            if result.events:
                break
    finally:
        bat.unlink()
    return result


def _batch_quote(arg):
    if arg and not any(c in arg for c in ' \t"&|<>^%'):
        return arg
    if '"' in arg or "%" in arg:
        raise ValueError(f"argument not usable in a batch line: {arg!r}")
    return f'"{arg}"'


def unzip_reference(zip_path, dest):
    """Info-ZIP unzip's result for ZIP_PATH in DEST."""
    if not shutil.which("unzip"):
        raise unittest.SkipTest("Info-ZIP unzip is not installed")
    dest.mkdir(parents=True, exist_ok=True)
    subprocess.run(["unzip", "-q", "-o", str(zip_path), "-d", str(dest)], check=True)
    return dest


def tree(root):
    """{relative path: (bytes or None for a folder, mtime in whole seconds)}."""
    root = Path(root)
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        st = p.stat()
        out[rel] = (None if p.is_dir() else p.read_bytes(), int(st.st_mtime))
    return out


class DialogTest(WineTest):
    """Checks for the boxes of the main dialog, which it owns."""

    def assertOwnedBox(self, box, text, icon, buttons, run=None):
        where = "\n" + run.describe() if run else ""
        self.assertEqual(box["event"], "box", where)
        self.assertEqual(box["caption"], CAPTION, where)
        self.assertEqual(box["text"], text, where)
        self.assertEqual(box["icon"], icon, where)
        self.assertEqual([b["text"] for b in box["buttons"]], list(buttons), where)
        self.assertNotEqual(box["owner"], 0, "a box of the main dialog is owned by it" + where)

    def assertBoxes(self, run, expected):
        """The run showed the main dialog first and then exactly these boxes
        (text, icon, buttons), in order."""
        self.assertTrue(run.dialogs, run.describe())
        self.assertMainDialog(run.windows[0], run)
        boxes = run.boxes
        self.assertEqual([b["text"] for b in boxes], [e[0] for e in expected], run.describe())
        for box, (text, icon, buttons) in zip(boxes, expected):
            self.assertOwnedBox(box, text, icon, buttons, run)

    def assertClosedByItself(self, run, code):
        """The program ended by itself, with exit code CODE."""
        self.assertFalse(run.timed_out, "the dialog should have closed\n" + run.describe())
        self.assertEqual(run.exit_code, code, run.describe())

    def assertClosedByUser(self, run, code):
        """The main dialog stayed open until the script closed it (CLOSE:
        it was reported again for that), and the program then ended with
        exit code CODE."""
        self.assertIn(1, [a["seq"] for a in run.again],
                      "the dialog should have stayed open\n" + run.describe())
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.exit_code, code, run.describe())

    def assertStayedOpen(self, run):
        self.assertTrue(run.timed_out, "the dialog should have stayed open\n" + run.describe())
        gone = {e["seq"] for e in run.events if e["event"] == "gone"}
        self.assertNotIn(1, gone, run.describe())
