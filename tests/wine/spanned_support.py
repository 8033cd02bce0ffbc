"""Diskettes under Wine for the spanned-set table: a floppy drive whose
contents and volume label the test swaps while the self-extractor waits at
its diskette prompt, and a driver run that lets the test act on each new
window before the driver answers it.

Wine reads a drive's volume label (the .windows-label file in the folder
the drive maps to) when the drive is defined. floppy_drive.exe, a small
Windows program built here from floppy_drive.c, defines the drive again
through Wine's mount manager after every swap, so the new label is seen
without restarting the session's services (other tables keep running).
"""

import shutil
import subprocess
import unittest
from pathlib import Path

import harness
from harness import HERE, SESSION, wine

COMPILERS = ("x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-gcc-posix", "x86_64-w64-mingw32-gcc-win32")


def floppy_tool():
    """floppy_drive.exe, built into the session folder when missing or older
    than its source."""
    source = HERE / "floppy_drive.c"
    exe = SESSION / "floppy_drive.exe"
    if exe.exists() and exe.stat().st_mtime >= source.stat().st_mtime:
        return exe
    compiler = next((c for c in COMPILERS if shutil.which(c)), None)
    if not compiler:
        raise unittest.SkipTest("no x86_64 MinGW compiler for floppy_drive.c")
    subprocess.run([compiler, "-O2", "-o", str(exe), str(source)], check=True)
    return exe


class Floppy:
    """Drive LETTER as a removable drive over FOLDER. insert() puts a
    diskette in: the folder's files replaced, the label set."""

    def __init__(self, letter, folder):
        self.letter = letter.upper()
        self.folder = Path(folder).resolve()
        self.folder.mkdir(parents=True, exist_ok=True)
        self.tool = floppy_tool()

    def insert(self, files, label):
        for entry in self.folder.iterdir():
            if entry.is_dir():
                shutil.rmtree(entry)
            else:
                entry.unlink()
        for name, data in files.items():
            (self.folder / name).write_bytes(data)
        # An empty label is no set label: the same prompt as an empty drive.
        (self.folder / ".windows-label").write_text(label + "\n")
        wine([str(self.tool), self.letter, str(self.folder)])

    def remove(self):
        wine([str(self.tool), self.letter], check=False)


def run_live(cmdline, script, on_seen, timeout=60, settle=3000):
    """Runs the command line through the driver (harness.run): on_seen(n)
    is called at the n-th new window (0 first), before the driver acts on
    it after SETTLE milliseconds."""
    seen = []

    def on_event(event):
        if event.get("event") == "seen":
            on_seen(len(seen))
            seen.append(event)

    return harness.run(cmdline.split('"')[1], cmdline=cmdline, script=script, timeout=timeout,
                       settle=settle, on_event=on_event)
