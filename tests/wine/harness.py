"""Harness for the Wine tests of the self-extractor.

Makes self-extractors (with mksfx, or with the small stand-in builder
below while mksfx is not built), damages them in chosen places, runs them
under Wine through the test driver (out/driver64.exe) and gives back the
driver's events: message boxes, dialogs, the exit code.

The Wine session (Xvfb, prefix, wineserver) is the one that session.sh
starts; its folder is named by TARVOK_WINE_SESSION.
"""

import io
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
OUT = Path(os.environ.get("TARVOK_OUT_DIR", REPO / "out"))
SESSION = Path(os.environ.get("TARVOK_WINE_SESSION", REPO / "build" / "wine-session"))
WORK = Path(os.environ.get("TARVOK_WINE_WORK", SESSION / "work"))

# Control ids of the two dialogs by name, without the CTL_ prefix, from the
# header that the dialog code and the templates use.
CTL = {m[0]: int(m[1]) for m in
       re.findall(r"\bCTL_(\w+)\s*=\s*(\d+)", (REPO / "ui" / "controls.h").read_text())}

# The self-extractor's exit codes as the README documents them. They are
# its contract with the scripts and installers that start it, so they are
# written out here rather than read from base/exit_code.h: a change there
# shows as a failure.
EXIT_UNZIPPED = 0  # unzipped, or -info shown
EXIT_FAILED = 1    # a refusal at start-up, or a run that failed
EXIT_STOPPED = 2   # stopped by the user

CAPTION = "Tarvok Self-Extractor"
HEADER_CORRUPT = ("Tarvok Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
MSG_INCOMPLETE = ("This is an incomplete self-extractor;\n"
                  "please re-create the file and try again.")
MSG_DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was "
               "created.   If you downloaded this file, try downloading again.")
MSG_OLD_WINDOWS = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"

CONFIG_MARKER = bytes([0x4B, 0x42, 0x4C, 0x01, 0x73, 0x66, 0x78, 0x02])
CONFIG_SIZE = 60
PE_HEADERS_SKIPPED = 248

CFG_OVERWRITE = 0x2
CFG_HAS_CAPTION = 0x10
CFG_PASSWORD = 0x100
CFG_AUTO = 0x200
CFG_CRC_SKIPS_PE_HEADER = 0x800
CFG_SPANNED = 0x1000
CFG_SPANNED_EXE_NAMES = 0x8000
CFG_CAPTION_AS_TITLE = 0x40000
CFG_PROMPT_BUTTONS = 0x80000
CFG_PROMPT_OK_CANCEL = 0x100000
CFG_RUN = 0x200000
CFG_TEMP = 0x400000
CFG_ARCHIVE_BESIDE = 0x2000000

# StubConfig fields: name -> (offset, struct format)
CONFIG_FIELDS = {
    "imageCrc": (8, "<I"),
    "archiveStart": (12, "<I"),
    "headerOffset": (16, "<I"),
    "endRecordOffset": (20, "<I"),
    "totalSize": (24, "<I"),
    "flags": (28, "<I"),
    "endRecordOffsetHigh": (32, "<I"),
    "totalSizeHigh": (36, "<I"),
    "complete": (42, "<H"),
    "entryPoint": (54, "<I"),
}


# --------------------------------------------------------------------------
# The Wine session

def session_env():
    """The environment of the running session, from its env file."""
    env = dict(os.environ)
    path = SESSION / "env"
    if not path.exists():
        raise unittest.SkipTest(f"no Wine session in {SESSION}: run session.sh start")
    for line in path.read_text().splitlines():
        if line.startswith("export "):
            key, _, value = line[len("export "):].partition("=")
            env[key] = value.strip("'")
    return env


def windows_path(path):
    """The Windows name of a host path: Wine maps the root to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine(args, timeout=60, check=True, env=None, cwd=None):
    """Runs a Wine program and waits for it; ENV adds Unix environment
    variables of the Wine process. Its output goes to files, not pipes: a
    service that the program starts keeps inherited pipes open."""
    env = dict(session_env(), **(env or {}))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run([env["WINE"], *args], env=env, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout, cwd=cwd)
        out.seek(0)
        err.seek(0)
        proc.stdout, proc.stderr = out.read(), err.read()
    if check and proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, proc.args, proc.stdout, proc.stderr)
    return proc


def set_windows_version(exe_name, version):
    """Makes Wine report another Windows version (e.g. "win31", "win95",
    "nt351") to programs of this file name only."""
    key = f"HKCU\\Software\\Wine\\AppDefaults\\{exe_name}"
    wine(["reg", "add", key, "/v", "Version", "/d", version, "/f"])


def map_drive(letter, folder):
    """Maps drive LETTER to FOLDER (a plain fixed drive). Tests that run at
    the same time use different letters."""
    env = session_env()
    link = Path(env["WINEPREFIX"]) / "dosdevices" / f"{letter.lower()}:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(Path(folder).resolve())


def restart_services():
    """Restarts the session's wineserver and Wine's services, so that drive
    settings made in the registry take effect. Every Wine program of the
    session ends: tests that call this must not run beside other Wine tests
    (give them a ctest RESOURCE_LOCK)."""
    env = session_env()
    subprocess.run([env["WINESERVER"], "-k"], env=env, capture_output=True)
    subprocess.run([env["WINESERVER"], "-w"], env=env, capture_output=True)
    # The server stays: it must not hold on to pipes of ours.
    subprocess.run([env["WINESERVER"], "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wine(["wineboot"], check=False)


def make_floppy(letter, folder, label):
    """Maps drive LETTER to FOLDER as a floppy drive with volume LABEL.
    Wine takes the label from a .windows-label file in the folder and reads
    the drive's type and label when its services start, so this restarts
    them (see restart_services); changing the file later is not seen."""
    env = session_env()
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ".windows-label").write_text(label + "\n")
    dosdevices = Path(env["WINEPREFIX"]) / "dosdevices"
    link = dosdevices / f"{letter.lower()}:"
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(folder.resolve())
    wine(["reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", f"{letter.lower()}:",
          "/d", "floppy", "/f"])
    restart_services()


def remove_drive(letter):
    env = session_env()
    link = Path(env["WINEPREFIX"]) / "dosdevices" / f"{letter.lower()}:"
    if link.is_symlink() or link.exists():
        link.unlink()
    wine(["reg", "delete", "HKLM\\Software\\Wine\\Drives", "/v", f"{letter.lower()}:", "/f"],
         check=False)


# --------------------------------------------------------------------------
# Running a program through the driver

class Run:
    """The events of one driver run."""

    def __init__(self, events, stderr=""):
        self.events = events
        self.stderr = stderr
        # Each window's first report; the reports of a window already
        # reported (the driver's --again and --report-owner) are in again.
        first = [e for e in events if e["event"] in ("box", "dialog") and not e.get("again")]
        self.boxes = [e for e in first if e["event"] == "box"]
        self.dialogs = [e for e in first if e["event"] == "dialog"]
        self.windows = first
        self.again = [e for e in events if e["event"] in ("box", "dialog") and e.get("again")]
        # Every window that appeared, reported or not (one that goes within
        # the settle time is only seen).
        self.seen = [e for e in events if e["event"] == "seen"]
        self.errors = [e for e in events if e["event"] in ("error", "start-failed")]
        self.timed_out = any(e["event"] == "timeout" for e in events)
        exits = [e for e in events if e["event"] == "exit"]
        self.exit_code = exits[-1]["code"] if exits else None

    def describe(self):
        return "\n".join(json.dumps(e) for e in self.events) + (
            "\n" + self.stderr if self.stderr else "")


def run(exe, args=None, cmdline=None, script=(), timeout=20, settle=None, env=None,
        on_event=None, cwd=None, wine_env=None):
    """Runs EXE through the driver. ARGS are quoted by the driver; CMDLINE is
    passed as the raw command line instead (the program name included).
    SCRIPT is a list of driver steps, e.g. ["--press", "OK"]. ENV sets
    Windows environment variables of the program (None removes one);
    WINE_ENV sets Unix ones of the Wine process (WINEDLLOVERRIDES, say).

    ON_EVENT(event) is called for each event as soon as the driver prints
    it: a window is reported once it has been still for the settle time
    and answered only after that, so a test can act while it is up (look
    at the screen, change a diskette). CWD is the folder to start in
    (default: EXE's folder, or the work folder for a Windows name)."""
    program_env = env or {}
    env = session_env()
    env.update(wine_env or {})
    driver = OUT / "driver64.exe"
    if not driver.exists():
        raise unittest.SkipTest("out/driver64.exe is not built (win64 build)")
    cmd = [env["WINE"], str(driver), "--timeout", str(timeout)]
    if settle is not None:
        cmd += ["--settle", str(settle)]
    if cmdline is not None:
        cmd += ["--cmdline", cmdline]
    for key, value in program_env.items():
        cmd += ["--unset-env", key] if value is None else ["--env", f"{key}={value}"]
    cmd += list(script)
    # EXE is a host path, or already a Windows one ("C:\\...").
    is_windows = isinstance(exe, str) and len(exe) > 2 and exe[1:3] == ":\\"
    cmd += ["--", exe if is_windows else windows_path(exe)]
    cmd += list(args or [])
    WORK.mkdir(parents=True, exist_ok=True)
    if cwd is None:
        cwd = WORK if is_windows else Path(exe).parent
    # The output goes to files, not pipes: a Wine service started on the way
    # inherits the handles and would hold a pipe open after the program
    # ended. The events are read from the file as the driver writes it.
    events, other = [], []
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                cwd=str(cwd))
        deadline = time.monotonic() + timeout + 30
        at, pending = 0, b""
        while True:
            ended = proc.poll() is not None
            # pread leaves the file position, which the driver shares, alone.
            chunk = os.pread(out.fileno(), 1 << 16, at)
            if chunk:
                at += len(chunk)
                *lines, pending = (pending + chunk).split(b"\n")
                for raw in lines:
                    _take_line(raw, events, other, on_event)
                continue
            if ended:
                break
            if time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                raise subprocess.TimeoutExpired(cmd, timeout + 30)
            time.sleep(0.02)
        if pending:
            _take_line(pending, events, other, on_event)
        err.seek(0)
        stderr = err.read()
    result = Run(events, stderr.decode("utf-8", "replace"))
    # What the program itself wrote to the output it shares with the driver.
    result.stdout = "\n".join(other)
    return result


def _take_line(raw, events, other, on_event):
    line = raw.decode("utf-8", "replace").strip()
    if not line:
        return
    try:
        event = json.loads(line) if line.startswith("{") else None
    except json.JSONDecodeError:
        event = None
    if event is None:
        other.append(line)
        return
    events.append(event)
    if on_event:
        on_event(event)


def events_of(stdout, stderr=b""):
    """A Run from the driver's output (bytes), for runs started otherwise."""
    events, other = [], []
    for raw in stdout.split(b"\n"):
        _take_line(raw, events, other, None)
    result = Run(events, stderr.decode("utf-8", "replace"))
    result.stdout = "\n".join(other)
    return result


def press(*buttons):
    """A script that presses these buttons, one per window, in order."""
    steps = []
    for b in buttons:
        steps += ["--press-id", str(b)] if isinstance(b, int) else ["--press", b]
    return steps


# --------------------------------------------------------------------------
# Images: the stub's PE layout, its StubConfig, the image CRC

class Image:
    """A self-extractor's bytes with the places the tests aim at."""

    def __init__(self, data):
        self.data = bytearray(data)

    @property
    def e_lfanew(self):
        return struct.unpack_from("<I", self.data, 60)[0]

    @property
    def entry_point(self):
        return struct.unpack_from("<I", self.data, self.e_lfanew + 40)[0]

    def sections(self):
        """(name, raw offset, raw size, characteristics) of each section."""
        pe = self.e_lfanew
        count = struct.unpack_from("<H", self.data, pe + 6)[0]
        opt_size = struct.unpack_from("<H", self.data, pe + 20)[0]
        table = pe + 24 + opt_size
        out = []
        for i in range(count):
            s = table + 40 * i
            name = bytes(self.data[s:s + 8]).rstrip(b"\0").decode("latin-1")
            raw_size, raw_ptr = struct.unpack_from("<II", self.data, s + 16)
            chars = struct.unpack_from("<I", self.data, s + 36)[0]
            out.append((name, raw_ptr, raw_size, chars))
        return out

    def section_table_offset(self):
        pe = self.e_lfanew
        return pe + 24 + struct.unpack_from("<H", self.data, pe + 20)[0]

    def config_offset(self):
        at = self.data.find(CONFIG_MARKER)
        if at < 0:
            raise AssertionError("no StubConfig marker in the image")
        return at

    def config(self, name):
        off, fmt = CONFIG_FIELDS[name]
        return struct.unpack_from(fmt, self.data, self.config_offset() + off)[0]

    def set_config(self, name, value):
        off, fmt = CONFIG_FIELDS[name]
        struct.pack_into(fmt, self.data, self.config_offset() + off, value)

    def compute_crc(self):
        """The image CRC the way the stub computes it."""
        length = self.config("archiveStart")
        copy = bytearray(self.data[:length])
        at = copy.find(CONFIG_MARKER)
        copy[at + 8:at + 12] = b"\0\0\0\0"
        start = 0
        if self.config("flags") & CFG_CRC_SKIPS_PE_HEADER:
            start = struct.unpack_from("<I", copy, 60)[0] + PE_HEADERS_SKIPPED
        return zlib.crc32(bytes(copy[start:])) & 0xFFFFFFFF

    def patch(self, recompute_crc=True, **fields):
        """Sets StubConfig fields; the image CRC follows unless told not to
        (a CRC of 0 stays 0: that file is not checked)."""
        for name, value in fields.items():
            self.set_config(name, value)
        if recompute_crc and self.config("imageCrc") != 0 and "imageCrc" not in fields:
            self.set_config("imageCrc", self.compute_crc())
        return self

    def flip(self, offset, mask=0x01):
        self.data[offset] ^= mask
        return self

    def write(self, path):
        Path(path).write_bytes(bytes(self.data))
        return path


# --------------------------------------------------------------------------
# Making self-extractors

def make_zip(files):
    """A ZIP (deflated) of FILES, a dict of name -> bytes, in name order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 12, 30, 44))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, files[name])
    return buf.getvalue()


def _rebase_zip(zdata, shift):
    """Adds SHIFT to every offset held by the ZIP's central directory and end
    record, so that they count from the start of the file it is put in."""
    z = bytearray(zdata)
    eocd = z.rfind(b"PK\x05\x06")
    count = struct.unpack_from("<H", z, eocd + 10)[0]
    cd_off = struct.unpack_from("<I", z, eocd + 16)[0]
    struct.pack_into("<I", z, eocd + 16, cd_off + shift)
    p = cd_off
    for _ in range(count):
        assert z[p:p + 4] == b"PK\x01\x02"
        n, m, k = struct.unpack_from("<HHH", z, p + 28)
        lho = struct.unpack_from("<I", z, p + 42)[0]
        struct.pack_into("<I", z, p + 42, lho + shift)
        p += 46 + n + m + k
    return bytes(z), eocd


def standin_build(stub, out, files, folder="", prompt="", caption=None, info="",
                  flags=0, image_crc=True, end_check=True):
    """The stand-in builder: stub + header strings + ZIP, StubConfig patched.
    Used while mksfx is not built; mksfx lays out the same fields (and adds a
    PE section around the appended data, which the stub does not read)."""
    img = Image(Path(stub).read_bytes())
    # The appended data starts at the file alignment, as a section would.
    align = struct.unpack_from("<I", img.data, img.e_lfanew + 24 + 36)[0] or 512
    img.data += b"\0" * (-len(img.data) % align)
    header_offset = len(img.data)
    if caption is not None:
        flags |= CFG_HAS_CAPTION
    strings = b"".join(s.encode("latin-1") + b"\0"
                       for s in (folder, "", prompt, caption or "", info))
    archive_start = header_offset + len(strings)
    zdata, eocd = _rebase_zip(make_zip(files), archive_start)
    img.data += strings + zdata
    img.data += b"\0" * (-len(img.data) % align)
    img.set_config("archiveStart", archive_start)
    img.set_config("headerOffset", header_offset)
    img.set_config("endRecordOffset", archive_start + eocd if end_check else 0)
    img.set_config("totalSize", sum(len(v) for v in files.values()))
    img.set_config("flags", flags)
    img.set_config("complete", 0xFFFF)
    off = img.config_offset()
    img.data[off + 32:off + 42] = b"\0" * 10
    img.data[off + 44:off + 54] = struct.pack("<I", 8) + b"\0" * 6
    img.data[off + 58:off + 60] = b"\0\0"
    img.set_config("entryPoint", img.entry_point)
    img.set_config("imageCrc", 0)
    if image_crc:
        img.set_config("imageCrc", img.compute_crc())
    img.write(out)
    return Path(out)


def mksfx_source():
    """The Linux builder the tables run: the one TARVOK_MKSFX names (ctest
    names the test build's, under the sanitizers), else out/mksfx."""
    return Path(os.environ.get("TARVOK_MKSFX", OUT / "mksfx"))


def mksfx_path():
    return private_copy("mksfx", lambda d: d[:4] == b"\x7fELF", mksfx_source())


def use_mksfx():
    choice = os.environ.get("TARVOK_WINE_BUILDER", "auto")
    if choice == "standin":
        return False
    return mksfx_source().exists() or choice == "mksfx"


DEFAULT_FILES = {"hello.txt": b"Hello from the self-extractor.\r\n",
                 "docs/readme.txt": b"A file in a folder.\r\n" * 20}


_copies = {}


def private_copy(name, check, src=None):
    """A private copy of out/NAME (or of SRC), taken once per table run, so
    that a rebuild during the run cannot hand a half-written file to a case.
    CHECK tells a complete file."""
    if name not in _copies:
        src = src or OUT / name
        if not src.exists():
            raise unittest.SkipTest(f"{src} is not built")
        WORK.mkdir(parents=True, exist_ok=True)
        dst = WORK / f"{os.getpid()}-{name}"
        for _ in range(20):
            data = src.read_bytes()
            if check(data) and data == src.read_bytes():
                break
            time.sleep(0.5)
        dst.write_bytes(data)
        dst.chmod(0o755)
        _copies[name] = dst
    return _copies[name]


def stub_copy():
    return private_copy("stub64.exe", lambda d: d[:2] == b"MZ" and CONFIG_MARKER in d)


def make_sfx(out, files=None, stub=None, folder=None, prompt=None, prompt_buttons=None,
             caption=None, caption_as_title=False, info=None, overwrite=False, auto=False,
             password_prompt=False, image_crc=True, crc_whole_image=False, end_check=True,
             extra=()):
    """Makes the self-extractor OUT from FILES (name -> bytes) with the
    builder's options; EXTRA are more mksfx options (mksfx only: a table
    that needs them is skipped while the stand-in builder is used). Returns
    an Image of the result."""
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    files = DEFAULT_FILES if files is None else files
    stub = Path(stub) if stub else stub_copy()
    if use_mksfx():
        src = Path(tempfile.mkdtemp(dir=out.parent, prefix="src-"))
        for name, data in files.items():
            p = src / name
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data)
            os.utime(p, (1589718644, 1589718644))
        cmd = [str(mksfx_path()), "--stub", str(stub), "-o", str(out)]
        if folder is not None:
            cmd += ["--folder", folder]
        if prompt is not None:
            cmd += ["--prompt", prompt]
        if prompt_buttons is not None:
            cmd += ["--prompt-buttons", prompt_buttons]
        if caption is not None:
            cmd += ["--caption", caption]
        if caption_as_title:
            cmd += ["--caption-as-title"]
        if info is not None:
            cmd += ["--info", info]
        for flag, opt in ((overwrite, "--overwrite"), (auto, "--auto"),
                          (password_prompt, "--password-prompt"),
                          (not image_crc, "--no-image-crc"),
                          (crc_whole_image, "--crc-whole-image"),
                          (not end_check, "--no-end-check")):
            if flag:
                cmd.append(opt)
        cmd += list(extra)
        cmd += sorted(str(p) for p in src.iterdir())
        proc = subprocess.run(cmd, capture_output=True, text=True)
        shutil.rmtree(src, ignore_errors=True)
        if proc.returncode != 0:
            raise AssertionError(f"mksfx failed: {' '.join(cmd)}\n{proc.stderr}")
        return Image(out.read_bytes())
    if extra:
        raise unittest.SkipTest("mksfx is not built: the stand-in builder has no " + " ".join(extra))
    flags = 0
    if prompt_buttons in ("yesno", "okcancel"):
        flags |= CFG_PROMPT_BUTTONS
    if prompt_buttons == "okcancel":
        flags |= CFG_PROMPT_OK_CANCEL
    for on, bit in ((caption_as_title, CFG_CAPTION_AS_TITLE), (overwrite, CFG_OVERWRITE),
                    (auto, CFG_AUTO), (password_prompt, CFG_PASSWORD),
                    (not crc_whole_image, CFG_CRC_SKIPS_PE_HEADER)):
        if on:
            flags |= bit
    standin_build(stub, out, files, folder=folder or "", prompt=prompt or "",
                  caption=caption, info=info or "", flags=flags, image_crc=image_crc,
                  end_check=end_check)
    return Image(out.read_bytes())


# --------------------------------------------------------------------------
# Test cases

class WineTest(unittest.TestCase):
    """A test case with its own work folder under the session."""

    maxDiff = None

    def setUp(self):
        session_env()
        WORK.mkdir(parents=True, exist_ok=True)
        self.dir = Path(tempfile.mkdtemp(dir=WORK, prefix=f"{self.__class__.__name__}-"))

    def tearDown(self):
        if not os.environ.get("TARVOK_WINE_KEEP_WORK"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return self.dir / name

    def assertBox(self, box, text, icon, buttons, caption=CAPTION, run=None):
        """One message box: its caption, text, icon, button texts, and no
        owner window."""
        where = "\n" + run.describe() if run else ""
        self.assertEqual(box["caption"], caption, where)
        self.assertEqual(box["text"], text, where)
        self.assertEqual(box["icon"], icon, where)
        self.assertEqual([b["text"] for b in box["buttons"]], list(buttons), where)
        self.assertEqual(box["owner"], 0, "a start-up box has no owner window" + where)

    def assertOnlyBox(self, run, text, icon, buttons=("OK",), caption=CAPTION, *, code):
        """The run showed exactly this one box, no dialog, and exited with
        CODE."""
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(len(run.windows), 1, run.describe())
        self.assertEqual(run.windows[0]["event"], "box", run.describe())
        self.assertBox(run.windows[0], text, icon, buttons, caption, run)
        self.assertEqual(run.exit_code, code, run.describe())

    def assertMainDialog(self, win, run=None):
        """WIN is the main dialog (the window with the folder field)."""
        where = "\n" + run.describe() if run else ""
        self.assertEqual(win["event"], "dialog", where)
        ids = {c["id"] for c in win["controls"]}
        self.assertIn(CTL["FOLDER"], ids, "the main dialog has the folder field" + where)

    def control(self, win, cid):
        for c in win["controls"]:
            if c["id"] == cid:
                return c
        raise AssertionError(f"no control {cid} in {win}")
