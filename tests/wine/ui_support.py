"""Helpers for the tables of the archiver button, the password prompt and
the meter: a driver run whose events are read as they come (so that the
test can act while a window is up, before the driver answers it), screen
shots of the shared display and the text drawn in them, holding a key down
on it, and registry values set for one case."""

import shutil
import subprocess
import unittest
from pathlib import Path

import harness
from harness import OUT, session_env, wine

MSG_NOT_FOUND = (
    "Tarvok not found on your system.\n\nTarvok is an archive utility for Windows with "
    "built-in ZIP and UNZIP and a drag-and-drop interface: drop files on its window to put "
    "them into a Zip file, or drag files out of a Zip file to unzip them. Evaluation "
    "versions can be obtained from the download page of the Tarvok web site.")
MSG_BAD_PASSWORD = "Incorrect password specified"
PASSWORD_CAPTION = "Tarvok Self-Extractor - Password"

ARCHIVER_KEY = "HKCR\\tarvok\\shell\\open\\command"


def run_live(exe, script, on_event=None, timeout=30, settle=None, cwd=None):
    """harness.run with ON_EVENT called for each event as it comes (a
    window is reported once it is stable and answered only after that, so
    that a test can look at the screen while it is up)."""
    return harness.run(exe, script=script, timeout=timeout, settle=settle, on_event=on_event,
                       cwd=cwd)


def screenshot(path):
    """The whole shared display as an RGB image: (width, height, pixel
    bytes), also written to PATH as PNG for a look after a failure."""
    if not shutil.which("import") or not shutil.which("convert"):
        raise unittest.SkipTest("ImageMagick (import, convert) is not installed")
    env = session_env()
    subprocess.run(["import", "-window", "root", str(path)], env=env, check=True,
                   capture_output=True)
    proc = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], check=True,
                          capture_output=True)
    return parse_ppm(proc.stdout)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM (P6, 8 bits)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + 3 * width * height]


class Picture:
    """Pixels of a screen shot, read as (r, g, b)."""

    def __init__(self, shot):
        self.width, self.height, self.data = shot

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.data[at:at + 3])

    def row(self, y, x0, x1):
        return [self.pixel(x, y) for x in range(x0, x1)]


def crop(rows):
    """ROWS of '#' (ink) and '.' cut to the smallest rectangle that holds
    every '#' ([] when there is none)."""
    inked = [i for i, r in enumerate(rows) if "#" in r]
    if not inked:
        return []
    left = min(r.index("#") for r in rows if "#" in r)
    right = max(r.rindex("#") for r in rows if "#" in r)
    return [r[left:right + 1] for r in rows[inked[0]:inked[-1] + 1]]


def meter_ink(picture, x0, x1, ys, split, done, rest):
    """The meter's text in a screen shot, as rows of '#' and '.' cropped to
    the ink: a pixel of columns X0..X1 (the meter's client area) and rows
    YS is ink when it is not the background of its side of SPLIT, the
    DONE colour left of it and the REST colour from it on."""
    return crop(["".join("." if p == (done if x < split else rest) else "#"
                         for x, p in zip(range(x0, x1), picture.row(y, x0, x1)))
                 for y in ys])


# The meter draws in the dialog's font, the main dialog template's.
DIALOG_FONT = ("MS Sans Serif", 8)


def drawn_text(test, text, face, points, dpi=96):
    """TEXT drawn through GDI in the shared session by out/glyphs64.exe in
    FACE at POINTS points and DPI dots per inch, as rows of '#' and '.'
    cropped to the ink. The reference for a text on the screen: fails TEST
    when the font mapper gives no face with a glyph for every character
    (the reference would be boxes too)."""
    exe = OUT / "glyphs64.exe"
    if not exe.exists():
        raise unittest.SkipTest("out/glyphs64.exe is not built (win64 build)")
    # As the dialog manager makes a template's font: -points * dpi / 72,
    # rounded.
    height = -((points * dpi + 36) // 72)
    proc = wine([str(exe), face, str(height), text])
    lines = proc.stdout.decode("utf-8", "replace").splitlines()
    fields = dict(line.split("=", 1) for line in lines if "=" in line and not line.startswith("ink="))
    test.assertEqual(fields.get("missing"), "0", f"{face} has no glyphs for {text!r}: {lines[:3]}")
    return [line[4:] for line in lines if line.startswith("ink=")]


def runs(pixels):
    """[(colour, length), ...]: a row of pixels as runs of one colour."""
    out = []
    for p in pixels:
        if out and out[-1][0] == p:
            out[-1][1] += 1
        else:
            out.append([p, 1])
    return [tuple(r) for r in out]


def key_down(key):
    """Holds KEY (an X key name, e.g. "shift") down on the shared display."""
    if not shutil.which("xdotool"):
        raise unittest.SkipTest("xdotool is not installed")
    subprocess.run(["xdotool", "keydown", key], env=session_env(), check=True,
                   capture_output=True)


def key_up(key):
    subprocess.run(["xdotool", "keyup", key], env=session_env(), capture_output=True)


def focus_window(title):
    """Gives the keyboard focus to the shared display's window with this
    exact title; returns whether one was found."""
    env = session_env()
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                           capture_output=True, text=True)
    ids = found.stdout.split()
    if not ids:
        return False
    for wid in ids:
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, capture_output=True,
                       timeout=10)
    return True


def set_dpi(dpi):
    """Sets the shared session's scaling, Wine's LogPixels (96: 100 %, 144:
    150 %), for the programs it starts from now on. Every program of the
    session gets it: only a table that runs alone (RUN_SERIAL) may change
    it, and it puts 96 back (addCleanup(set_dpi, 96))."""
    wine(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
          "/d", str(dpi), "/f"])


def set_archiver(command):
    """Registers COMMAND as the archiver's open command (the default value
    of its key), or removes the key when COMMAND is None."""
    wine(["reg", "delete", "HKCR\\tarvok", "/f"], check=False)
    if command is not None:
        wine(["reg", "add", ARCHIVER_KEY, "/ve", "/d", command, "/f"])


def recorder(folder):
    """A copy of the recorder program in FOLDER; returns (its host path, the
    file it writes its command line to)."""
    src = OUT / "recorder64.exe"
    if not src.exists():
        raise unittest.SkipTest("out/recorder64.exe is not built (win64 build)")
    dst = Path(folder) / "recorder64.exe"
    shutil.copyfile(src, dst)
    return dst, Path(str(dst) + ".txt")
