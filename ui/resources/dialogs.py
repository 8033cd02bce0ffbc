"""The two dialog templates of the stub, as tables of controls.

Each dialog is built into the standard (not extended) in-memory DLGTEMPLATE
form that DialogBoxIndirectParamA takes: the dialog header with its font,
then one DLGITEMTEMPLATE per control, each aligned on 4 bytes from the
start of the template. Strings are UTF-16LE; the predefined classes are
given by their atoms.
"""

import pathlib
import re
import struct

# Control ids, by name without the CTL_ prefix, read from the one header
# that the dialog code uses too.
CONTROLS_HEADER = pathlib.Path(__file__).resolve().parents[2] / "ui" / "controls.h"
CTL = {m.group(1): int(m.group(2)) for m in
       re.finditer(r"\bCTL_(\w+)\s*=\s*(\d+)", CONTROLS_HEADER.read_text())}
IDOK = 1
IDCANCEL = 2

# Window and control styles (Win32 values).
WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_BORDER = 0x00800000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000
DS_MODALFRAME = 0x80
DS_SETFONT = 0x40
DS_3DLOOK = 0x4
SS_LEFT = 0x0
SS_CENTER = 0x1
SS_NOPREFIX = 0x80
ES_PASSWORD = 0x20
ES_AUTOHSCROLL = 0x80
BS_PUSHBUTTON = 0x0
BS_DEFPUSHBUTTON = 0x1
BS_AUTOCHECKBOX = 0x3

DIALOG_STYLE = (WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU
                | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK)  # 0x90C800C4

# Predefined control classes by atom.
BUTTON = 0x80
EDIT = 0x81
STATIC = 0x82

# Every control is a visible child window.
CHILD = WS_CHILD | WS_VISIBLE

# The main dialog: (id, class, text, style, x, y, cx, cy), in tab order.
# The meter is a window class of our own, named by its string.
MAIN_DIALOG = {
    "style": DIALOG_STYLE,
    "title": "",
    "rect": (94, 23, 230, 114),
    "font": (8, "MS Sans Serif"),
    "controls": [
        (CTL["INTRO"], STATIC, "", SS_LEFT | SS_NOPREFIX | WS_GROUP, 6, 6, 162, 24),
        (CTL["FOLDER_LABEL"], STATIC, "Unzip to &folder: ", SS_LEFT | WS_GROUP, 6, 32, 74, 8),
        (CTL["FOLDER"], EDIT, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 40, 108, 12),
        (CTL["BROWSE"], BUTTON, "&Browse...", BS_PUSHBUTTON | WS_TABSTOP, 118, 39, 50, 14),
        (CTL["OVERWRITE"], BUTTON, "&Overwrite files without prompting",
         BS_AUTOCHECKBOX | WS_TABSTOP, 6, 56, 161, 10),
        (CTL["HIDDEN_CHECK"], BUTTON, "", BS_AUTOCHECKBOX | WS_TABSTOP, 6, 70, 166, 10),
        (IDOK, BUTTON, "&Unzip", BS_DEFPUSHBUTTON | WS_TABSTOP, 174, 6, 50, 14),
        (CTL["RUN_ARCHIVER"], BUTTON, "Run &Tarvok", BS_PUSHBUTTON | WS_TABSTOP, 174, 24, 50, 14),
        (IDCANCEL, BUTTON, "&Close", BS_PUSHBUTTON | WS_TABSTOP, 174, 42, 50, 14),
        (CTL["ABOUT"], BUTTON, "&About", BS_PUSHBUTTON | WS_TABSTOP, 174, 60, 50, 14),
        (CTL["HELP"], BUTTON, "&Help", BS_PUSHBUTTON | WS_TABSTOP, 174, 78, 50, 14),
        (CTL["EMPTY_LINE"], STATIC, "", SS_LEFT | SS_NOPREFIX | WS_GROUP, 17, 82, 153, 8),
        (CTL["STATUS"], STATIC, "", SS_CENTER | SS_NOPREFIX | WS_GROUP, 0, 101, 230, 8),
        (CTL["METER"], "Meter", "", WS_BORDER, 6, 98, 218, 12),
    ],
}

# The password prompt.
PASSWORD_DIALOG = {
    "style": DIALOG_STYLE,
    "title": "Tarvok Self-Extractor - Password",
    "rect": (71, 71, 186, 76),
    "font": (8, "MS Sans Serif"),
    "controls": [
        (CTL["PASSWORD_TEXT"], STATIC,
         "This self-extracting Zip file is password protected.\n\n"
         "Please type the &password:",
         SS_LEFT | WS_GROUP, 6, 6, 174, 24),
        (CTL["PASSWORD"], EDIT, "", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL,
         6, 38, 174, 12),
        (IDOK, BUTTON, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 35, 56, 50, 14),
        (IDCANCEL, BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 101, 56, 50, 14),
    ],
}


def _text(s):
    """A NUL-terminated UTF-16LE string (the template texts are ASCII)."""
    s.encode("ascii")
    return (s + "\0").encode("utf-16-le")


def _class(c):
    if isinstance(c, int):
        return struct.pack("<HH", 0xFFFF, c)
    return _text(c)


def _align4(b):
    return b + b"\0" * (-len(b) % 4)


def build_template(dialog):
    """The bytes of one in-memory dialog template."""
    x, y, cx, cy = dialog["rect"]
    controls = dialog["controls"]
    out = struct.pack("<IIHhhhh", dialog["style"], 0, len(controls), x, y, cx, cy)
    out += struct.pack("<HH", 0, 0)  # no menu, the default dialog class
    out += _text(dialog["title"])
    points, face = dialog["font"]
    out += struct.pack("<H", points) + _text(face)
    for ident, cls, text, style, x, y, cx, cy in controls:
        out = _align4(out)
        out += struct.pack("<IIhhhhH", CHILD | style, 0, x, y, cx, cy, ident)
        out += _class(cls) + _text(text)
        out += struct.pack("<H", 0)  # no creation data
    return out
