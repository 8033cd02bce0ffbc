"""Archives as the archivers on this machine make them, and what mksfx must
say of each: the rows that the builder's table (test_real_world.py) and the
Wine table (tests/wine/test_real_world.py) share.

Each row makes its ZIP at test time with its producer: Info-ZIP zip,
7-Zip, bsdtar, jar, fastjar or Python's zipfile, from the same small tree
(text, random bytes, an empty file, an empty folder, names outside ASCII)
or, for the refusals, from the few files that show the fault. A row whose
producer is missing is skipped with that reason.

reference() reads a ZIP the way the self-extractor must write it: Python's
zipfile for the bytes (7-Zip for AES entries, which zipfile cannot
decrypt), "." components dropped, and the name of an Info-ZIP Unicode path
field (0x7075) in place of the stored one when its CRC matches that name.
"""
import os
import random
import struct
import subprocess
import tempfile
import zipfile
import zlib
from collections import namedtuple

from builders import tool
from pathlib import Path

PASSWORD = "Open Sesame 7!"
UNICODE_PATH = 0x7075

# The tree's files and their modification times: distinct seconds, one of
# them odd (a DOS time has two-second steps, and each archiver rounds it
# its own way: the self-extractor must give the archive's time).
FILES = {
    "readme.txt": b"Read me first.\r\n",
    "empty.txt": b"",
    "data/lines.txt": b"".join(b"line %05d of a compressible file\n" % i for i in range(3000)),
    "data/noise.bin": random.Random(7).randbytes(70000),
    "docs/naïve résumé.txt": "résumé\n".encode(),
    "docs/日本語.txt": "日本語\n".encode(),
}
EMPTY_FOLDER = "empty"
FIXED_MTIME = 1600000000  # 2020-09-13 12:26:40 UTC
# Producers read names in the locale's character set.
UTF8 = dict(os.environ, LC_ALL="C.UTF-8")


def source_tree(root):
    """Writes the tree under ROOT (a Path)."""
    for i, (name, data) in enumerate(sorted(FILES.items())):
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
        t = FIXED_MTIME + 2 * i + (1 if name == "readme.txt" else 0)
        os.utime(p, (t, t))
    (root / EMPTY_FOLDER).mkdir(parents=True, exist_ok=True)
    for p in [root / EMPTY_FOLDER, root / "data", root / "docs"]:
        os.utime(p, (FIXED_MTIME - 100, FIXED_MTIME - 100))
    return root


def sh(args, cwd, stdin=None):
    r = subprocess.run(args, cwd=cwd, env=UTF8, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(map(str, args)), r.returncode,
                                                     (r.stderr or b"").decode(errors="replace")))
    return r


def tree_names(src):
    """Every file and folder under SRC, relative and sorted: each folder
    before what it holds."""
    return sorted(p.relative_to(src).as_posix() for p in src.rglob("*"))


# ---------------------------------------------------------------------------
# Producers of the accepted rows: make(src, out) writes OUT from the tree SRC.

def info_zip(*options):
    def make(src, out):
        sh([tool("zip"), "-q", "-r", *options, str(out), "."], src)
    return make


def info_zip_to_pipe(src, out):
    # Written to a pipe, zip cannot seek back: CRCs and sizes follow the
    # data in descriptors.
    r = sh([tool("zip"), "-q", "-r", "-", "."], src)
    out.write_bytes(r.stdout)


def info_zip_from_stdin(src, out):
    # zip - - reads its one entry, named "-", from stdin and, not knowing
    # its size, writes ZIP64 sizes and a ZIP64 data descriptor.
    with open(src / "data" / "lines.txt", "rb") as f:
        r = sh([tool("zip"), "-q", "-", "-"], src, stdin=f)
    out.write_bytes(r.stdout)


def seven_zip(*options):
    def make(src, out):
        sh([tool("7z", "7zz"), "a", "-tzip", "-bd", "-bso0", *options, str(out), "."], src)
    return make


def bsdtar(*options):
    def make(src, out):
        sh([tool("bsdtar"), *options, "-cf", str(out), "."], src)
    return make


def jar(src, out):
    sh([tool("jar"), "cf", str(out), "-C", str(src), "."], src)


def fastjar(src, out):
    # fastjar stores the names' bytes as they are (UTF-8 here) without the
    # UTF-8 flag and with DOS as the host: by the ZIP rules they are code
    # page 437, which is how Python's zipfile and the stub read them.
    sh([tool("fastjar"), "cf", str(out), *sorted(os.listdir(src))], src)


def python_zipfile(method, force_zip64=False):
    def make(src, out):
        with zipfile.ZipFile(out, "w", method) as zf:
            for name in tree_names(src):
                p = src / name
                if p.is_dir():
                    zf.write(p, name)
                    continue
                info = zipfile.ZipInfo.from_file(p, name)
                info.compress_type = method
                with zf.open(info, "w", force_zip64=force_zip64) as w:
                    w.write(p.read_bytes())
    return make


def unicode_path_field(stored, unicode_name):
    """The extra field (0x7075) that gives STORED the name UNICODE_NAME:
    version 1, the CRC-32 of the stored name, the UTF-8 name."""
    body = b"\x01" + struct.pack("<I", zlib.crc32(stored.encode())) + unicode_name.encode()
    return struct.pack("<HH", UNICODE_PATH, len(body)) + body


# The program of the Unicode path row: stored as OLD_NAME, named NEW_NAME
# by the field.
OLD_NAME, NEW_NAME = "old.exe", "setup.exe"


def python_with_unicode_path(src, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        info = zipfile.ZipInfo(OLD_NAME, date_time=(2021, 3, 4, 5, 6, 8))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.extra = unicode_path_field(OLD_NAME, NEW_NAME)
        zf.writestr(info, b"MZ, or so it says\r\n" * 50)
        zf.write(src / "readme.txt", "readme.txt")


# ---------------------------------------------------------------------------
# Producers of the refused rows: each makes the few files that show the
# fault beside OUT.

def scratch(out, files):
    """A folder beside OUT with FILES (name -> bytes)."""
    root = out.parent / (out.stem + "-in")
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)
    return root


def symlink_by_zip_y(src, out):
    root = scratch(out, {"target.txt": b"the link's target\n"})
    os.symlink("target.txt", root / "shortcut.txt")
    sh([tool("zip"), "-q", "-r", "-y", str(out), "."], root)


def folder_without_slash(src, out):
    # A folder entry as some archivers write it: no "/" at the end, the
    # folder bits (DOS 0x10, Unix S_IFDIR) in its attributes.
    with zipfile.ZipFile(out, "w") as zf:
        info = zipfile.ZipInfo("plainfolder", date_time=(2021, 3, 4, 5, 6, 8))
        info.create_system = 3
        info.external_attr = 0x10 | (0o40755 << 16)
        zf.writestr(info, b"")
        zf.writestr("plainfolder/inside.txt", b"inside\n")


def case_twins_by_zip(src, out):
    root = scratch(out, {"README": b"upper\n", "readme": b"lower\n"})
    sh([tool("zip"), "-q", "-r", str(out), "README", "readme"], root)


def colon_by_zip(src, out):
    root = scratch(out, {"notes:v2.txt": b"a stream on Windows\n"})
    sh([tool("zip"), "-q", str(out), "notes:v2.txt"], root)


def question_mark_by_bsdtar(src, out):
    root = scratch(out, {"what?.txt": b"a wildcard on Windows\n"})
    sh([tool("bsdtar"), "--format", "zip", "-cf", str(out), "what?.txt"], root)


# ---------------------------------------------------------------------------
# The rows. REFUSAL holds regular expressions that mksfx's message must
# match: the entry's name and the cause.

Row = namedtuple("Row", "label make refusal password", defaults=((), None))

ACCEPTED = [
    Row("zip -0", info_zip("-0")),
    Row("zip -9", info_zip("-9")),
    Row("zip -r - . to a pipe", info_zip_to_pipe),
    Row("zip - - from stdin", info_zip_from_stdin),
    Row("7z -mx=0", seven_zip("-mx=0")),
    Row("7z -mx=9", seven_zip("-mx=9")),
    Row("7z -mm=Deflate", seven_zip("-mm=Deflate")),
    Row("7z AES-256", seven_zip("-p" + PASSWORD, "-mem=AES256"), password=PASSWORD),
    Row("bsdtar -a", bsdtar("-a")),
    Row("bsdtar store", bsdtar("--format", "zip", "--options", "zip:compression=store")),
    Row("bsdtar deflate 9", bsdtar("--format", "zip", "--options", "zip:compression=deflate,zip:compression-level=9")),
    Row("jar cf", jar),
    Row("fastjar cf", fastjar),
    Row("Python stored", python_zipfile(zipfile.ZIP_STORED)),
    Row("Python deflated", python_zipfile(zipfile.ZIP_DEFLATED)),
    Row("Python forced ZIP64", python_zipfile(zipfile.ZIP_DEFLATED, force_zip64=True)),
    Row("Python Unicode path field", python_with_unicode_path),
]

REFUSED = [
    Row("zip -y symbolic link", symlink_by_zip_y, (r'"shortcut\.txt"', r"symbolic link")),
    Row("folder entry without its slash", folder_without_slash, (r'"plainfolder"', r"folder|director")),
    Row("names that differ only in case", case_twins_by_zip, (r'"(README|readme)"', r"collide|case")),
    Row("colon in a name", colon_by_zip, (r'"notes:v2\.txt"', r'":"')),
    Row("question mark in a name", question_mark_by_bsdtar, (r'"what\?\.txt"', r"does not allow")),
]


def make(row, src, out):
    """OUT (a Path) made by ROW's producer; SkipTest when it is missing."""
    if out.exists():
        out.unlink()
    row.make(src, out)
    return out


# ---------------------------------------------------------------------------
# Reading a ZIP as the self-extractor must write it

def stored_name(info):
    """The bytes of INFO's name as stored: zipfile decodes an unflagged name
    as code page 437."""
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def unicode_path(info):
    """The name of INFO's Unicode path field when it is meant for the stored
    name (its CRC matches), else None."""
    extra, at = info.extra, 0
    while at + 4 <= len(extra):
        field, size = struct.unpack_from("<HH", extra, at)
        body = extra[at + 4:at + 4 + size]
        if field == UNICODE_PATH and size >= 5 and body[0] == 1:
            if struct.unpack_from("<I", body, 1)[0] == zlib.crc32(stored_name(info)):
                return body[5:].decode()
        at += 4 + size
    return None


def written_name(info):
    """The path the self-extractor writes INFO under: the Unicode path
    field's name if it counts, "." components and the trailing "/"
    dropped; "" for an entry that is the unzip folder itself ("./")."""
    name = unicode_path(info) or info.filename
    return "/".join(c for c in name.replace("\\", "/").split("/") if c not in ("", "."))


def listed_name(info):
    """INFO's name as `mksfx --list` shows it: the Unicode path field's
    name, else the stored name as text. The rows' names outside ASCII are
    flagged UTF-8 or come from a DOS host (fastjar), in code page 437, as
    zipfile reads them."""
    return unicode_path(info) or info.filename


Entry = namedtuple("Entry", "data date_time")


def reference(archive, password=None):
    """{written name: Entry(bytes, or None for a folder; DOS date and time)}
    of ARCHIVE; the bytes of encrypted entries from 7-Zip."""
    found = {}
    with zipfile.ZipFile(archive) as zf:
        infos = zf.infolist()
        encrypted = any(i.flag_bits & 1 for i in infos)
        with tempfile.TemporaryDirectory() as tmp:
            if encrypted:
                sh([tool("7z", "7zz"), "x", "-tzip", "-bd", "-bso0", "-y", "-p" + (password or ""), "-o" + tmp,
                    str(Path(archive).resolve())], tmp)
            for info in infos:
                name = written_name(info)
                if not name:
                    continue
                if info.is_dir():
                    data = None
                elif encrypted:
                    data = (Path(tmp) / name).read_bytes()
                else:
                    data = zf.read(info)
                found[name] = Entry(data, info.date_time)
    return found
