"""Any name, any folder, under Wine on code page 1252 (and 932 where a case
says so; LC_ALL for the Wine process chooses it). Entry names flagged as
UTF-8 by Python's zipfile, 7z, Info-ZIP zip and mksfx, or carried in a
Unicode path extra field, come out exactly as named: Latin, Greek,
Cyrillic, Japanese, emoji. A name without the flag is read in the code
page. Names that Windows, or a program that reads them through the code
page, would take for a separator, a stream or a device are refused with
the unsafe-name message, and nothing of them is written. The
self-extractor runs from a folder named "用户 Zoë", unzips into folders
with such names from TMP and TEMP, the folder field and the command line,
and into a tree deeper than 260 characters. Wine keeps every name as
Unicode, so the Linux side shows it in UTF-8."""

import contextlib
import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from dialog_support import (CLOSE, MSG_INTRO, MSG_SUCCESS, MSG_UNSAFE, DialogTest, mksfx, run,
                            wrap_zip)
from harness import CTL, EXIT_FAILED, EXIT_UNZIPPED, press, wine, windows_path

MSG_NAME_TOO_LONG = 'Name too long for the "Unzip To" folder, unzip operation cancelled: {}'
MSG_NOT_REPRESENTABLE = ("Name of entry {} in Zip file cannot be represented on this system, "
                         "unzip operation cancelled.")

# Wine's ANSI code page follows the Unix locale's name, and its Unix file
# names the locale's character set: UTF-8 locales, which glibc must have
# (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8; the same for en_US). Without
# them Wine cannot make a non-ASCII file name on the Linux side.
PAGES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8"}

NAMES = ["café.txt", "straße/über.txt", "Ελληνικά.txt", "αβγ/δέλτα.txt", "Кириллица.txt",
         "папка/файл.txt", "日本語.txt", "漢字/かな.txt", "表.txt", "\U0001F600.txt",
         "\U0001F4C1/\U0001F389 party.txt"]
FOLDER = "用户 Zoë"


def have_locale(name):
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return name.lower().replace("-", "") in (x.lower().replace("-", "") for x in out)


def python_maker(src, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for p in sorted(src.rglob("*")):
            if p.is_file():
                z.write(p, p.relative_to(src).as_posix())


def unicode_path_maker(src, out, crc_xor=0):
    """ASCII stand-ins for the stored names, each with a Unicode path extra
    field (0x7075: version 1, CRC-32 of the stored name, the UTF-8 name), as
    Info-ZIP zip writes on systems whose names are not UTF-8."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i, p in enumerate(sorted(q for q in src.rglob("*") if q.is_file())):
            utf8 = p.relative_to(src).as_posix().encode()
            stored = f"name{i}.txt"
            crc = zlib.crc32(stored.encode()) ^ crc_xor
            body = b"\x01" + struct.pack("<I", crc) + utf8
            info = zipfile.ZipInfo(stored, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.extra = struct.pack("<HH", 0x7075, len(body)) + body
            z.writestr(info, p.read_bytes())


def seven_zip_maker(src, out):
    subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", str(out.resolve()), "."], cwd=src, check=True)


def info_zip_maker(src, out):
    subprocess.run(["zip", "-q", "-r", str(out.resolve()), "."], cwd=src, check=True,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))


def bsdtar_maker(src, out):
    # Names start with "./", and a "./" entry comes first.
    subprocess.run(["bsdtar", "--format", "zip", "-cf", str(out.resolve()), "."], cwd=src, check=True,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))


def jar_maker(src, out):
    subprocess.run(["jar", "cfM", str(out.resolve()), "."], cwd=src, check=True,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))


def raw_name_zip(path, raw_names):
    """A ZIP whose names are the given bytes, without the UTF-8 flag: each is
    written under an ASCII stand-in of the same length, which is then
    replaced in the local and the central header."""
    entries = []
    with zipfile.ZipFile(path, "w") as z:
        for i, raw in enumerate(raw_names):
            stand_in = (b"%d" % i).rjust(len(raw), b"_")
            entries.append((stand_in, raw))
            z.writestr(stand_in.decode(), b"data of entry %d" % i)
    data = path.read_bytes()
    for stand_in, raw in entries:
        assert data.count(stand_in) == 2
        data = data.replace(stand_in, raw)
    path.write_bytes(data)
    return path


def names_zip(path, names):
    """A ZIP (Python's zipfile: bit 11 on non-ASCII names) of one entry per
    name, its data "data of NAME"."""
    with zipfile.ZipFile(path, "w") as z:
        for n in names:
            z.writestr(n, ("data of " + n).encode())
    return path


def placeholder_zip(path, names):
    """names_zip with a stand-in of the same length in UTF-8 for each name,
    non-ASCII (flagged) where the name is: the builder refuses the names
    that the stub must refuse, so they are put in afterwards (put_names).
    Returns the (stand-in, name) pairs."""
    pairs = []
    for i, n in enumerate(names):
        size = len(n.encode())
        fill = (str(i) + "#" * size)
        stand_in = fill[:size] if n.isascii() else "é" + fill[:size - 2]
        pairs.append((stand_in, n))
    with zipfile.ZipFile(path, "w") as z:
        for stand_in, n in pairs:
            z.writestr(stand_in, ("data of " + n).encode())
    return pairs


def put_names(exe, pairs):
    """Puts each name in place of its stand-in, in the local and the central
    header of the self-extractor (the image CRC ends before them)."""
    data = exe.read_bytes()
    for stand_in, name in pairs:
        assert data.count(stand_in.encode()) == 2, stand_in
        data = data.replace(stand_in.encode(), name.encode())
    exe.write_bytes(data)


class UnicodeNames(DialogTest):
    def need(self, page):
        if not have_locale(PAGES[page]):
            raise unittest.SkipTest(f"glibc locale {PAGES[page]} is missing")
        return {"LC_ALL": PAGES[page]}

    def make(self, tag, maker, names):
        src = self.path(tag + "-src")
        for n in names:
            p = src / n
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(("data of " + n).encode())
        z = self.path(tag + ".zip")
        maker(src, z)
        return z

    def unzip(self, tag, exe, page, out=None, args=("-auto",), script=None, env=None,
              wine_env=None):
        """Runs EXE (made with --folder OUT) unattended; every box it shows is
        answered with OK (the run closes the dialog after success and after
        a refusal alike)."""
        out = out or self.path(tag + "-out")
        r = run(exe, args=list(args), env=env, wine_env={**self.need(page), **(wine_env or {})},
                timeout=30, script=script or ["--press", "OK", "--press", "OK"])
        return r, out

    def wrap(self, tag, zpath, out=None):
        out = out or self.path(tag + "-out")
        out.mkdir(parents=True, exist_ok=True)
        exe = self.path(tag + ".exe")
        wrap_zip(zpath, exe, "--folder", windows_path(out))
        return exe, out

    def files(self, out):
        return sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file())

    def assertUnzipped(self, r, out, names, data=None):
        self.assertEqual([b["text"] for b in r.boxes], [], r.describe())
        self.assertClosedByItself(r, EXIT_UNZIPPED)
        self.assertEqual(self.files(out), sorted(names), r.describe())
        for n, d in zip(names, data or [("data of " + n).encode() for n in names]):
            self.assertEqual((out / n).read_bytes(), d, n)

    def assertRefused(self, r, out, text, written=()):
        self.assertEqual([b["text"] for b in r.boxes], [text], r.describe())
        self.assertEqual(r.boxes[0]["icon"], "error")
        self.assertClosedByItself(r, EXIT_FAILED)
        self.assertEqual(self.files(out), sorted(written), r.describe())

    def test_flagged_names_come_out_as_named(self):
        # maker (None: mksfx itself from the folder), code pages
        makers = [("python", python_maker), ("7z", seven_zip_maker), ("zip", info_zip_maker),
                  ("bsdtar", bsdtar_maker), ("jar", jar_maker), ("field", unicode_path_maker),
                  ("mksfx", None)]
        for tool in ("7z", "zip", "bsdtar", "jar"):
            if shutil.which(tool) is None:
                self.fail(f"{tool} is not installed")
        for tag, maker in makers:
            for page in (1252, 932):
                with self.subTest(tag=tag, page=page):
                    case = f"{tag}{page}"
                    if maker is None:
                        src = self.path(case + "-src")
                        for n in NAMES:
                            (src / n).parent.mkdir(parents=True, exist_ok=True)
                            (src / n).write_bytes(("data of " + n).encode())
                        out = self.path(case + "-out")
                        out.mkdir()
                        exe = self.path(case + ".exe")
                        mksfx(exe, "--folder", windows_path(out), str(src) + "/")
                    else:
                        z = self.make(case, maker, NAMES)
                        if tag in ("zip", "bsdtar", "jar"):
                            # Their flag depends on the build or the locale
                            # (fastjar, for one, sets none).
                            with zipfile.ZipFile(z) as f:
                                if not all(i.flag_bits & 0x800 for i in f.infolist()
                                           if not i.filename.isascii()):
                                    self.skipTest(f"{tag} wrote no UTF-8 flag here")
                        exe, out = self.wrap(case, z)
                    r, out = self.unzip(case, exe, page, out)
                    self.assertUnzipped(r, out, NAMES)

    def test_names_read_or_refused(self):
        # (case, code page, archive maker, files written, refusal); a maker
        # writes the ZIP and returns the names to put in after wrapping.
        def raw(*names):
            def make(p):
                raw_name_zip(p, list(names))
                return []
            return make

        def named(*names):
            return lambda p: placeholder_zip(p, list(names))

        def field(crc_xor):
            def make(p):
                src = p.parent / (p.stem + "-src")
                (src / "naïve.txt").parent.mkdir(parents=True, exist_ok=True)
                (src / "naïve.txt").write_bytes(b"data of naive")
                unicode_path_maker(src, p, crc_xor)
                return []
            return make

        def unsafe(name):
            return MSG_UNSAFE.format(name)

        table = [
            # Without the flag: the bytes in the code page.
            ("cp1252 bytes", 1252, raw(b"caf\xe9.txt", b"\x80 euro.txt"), ["café.txt", "€ euro.txt"],
             None),
            ("shift-jis bytes with a 0x5C second byte", 932, raw(b"\x95\x5c.txt"), ["表.txt"], None),
            # The Unicode path field only counts for the name it was made for.
            ("field, CRC right", 1252, field(0), ["naïve.txt"], None),
            ("field, CRC wrong", 1252, field(1), ["name0.txt"], None),
            # Refused, with nothing written: devices with superscript digits,
            # look-alikes of "\", "/" and ":", a fullwidth device name, and a
            # trailing dot; then a flagged name that is not UTF-8.
            ("COM¹", 1252, named("ok.txt", "COM¹.txt"), ["ok.txt"], unsafe("COM¹.txt")),
            ("LPT³", 1252, named("sub/LPT³"), [], unsafe("sub/LPT³")),
            ("fullwidth reverse solidus", 1252, named("a＼..＼b.txt"), [], unsafe("a＼..＼b.txt")),
            ("division slash", 1252, named("a∕b.txt"), [], unsafe("a∕b.txt")),
            ("fullwidth colon", 1252, named("c：d.txt"), [], unsafe("c：d.txt")),
            ("fullwidth CON", 1252, named("ＣＯＮ.txt"), [], unsafe("ＣＯＮ.txt")),
            ("trailing dot", 1252, named("dir./x.txt"), [], unsafe("dir./x.txt")),
            ("yen sign on 932", 932, named("a¥b.txt"), [], unsafe("a¥b.txt")),
            ("yen sign on 1252", 1252, named("a¥b.txt"), ["a¥b.txt"], None),
            ("fullwidth colon on 932", 932, named("c：d.txt"), ["c：d.txt"], None),
            ("flagged, not UTF-8", 1252, None, [], MSG_NOT_REPRESENTABLE.format(1)),
        ]
        for i, (case, page, maker, written, refusal) in enumerate(table):
            with self.subTest(case):
                z = self.path(f"n{i}.zip")
                pairs = []
                if maker is None:
                    names_zip(z, ["café.txt"])
                else:
                    pairs = maker(z)
                exe, out = self.wrap(f"n{i}", z)
                if maker is None:
                    # Flagged, with two Latin-1 bytes where "é" was: mksfx
                    # refuses such a name, so it is put into the finished
                    # file (the image CRC stops short of the archive).
                    exe.write_bytes(exe.read_bytes().replace("café".encode(), b"caf\xe9\xe9"))
                put_names(exe, pairs)
                r, out = self.unzip(f"n{i}", exe, page, out)
                if refusal:
                    self.assertRefused(r, out, refusal, written)
                else:
                    self.assertEqual([b["text"] for b in r.boxes], [], r.describe())
                    self.assertClosedByItself(r, EXIT_UNZIPPED)
                    self.assertEqual(self.files(out), sorted(written), r.describe())

    def test_self_extractor_in_a_unicode_folder(self):
        """The program opens itself by its own name in a folder whose name
        the code page lacks (CJK, Cyrillic, emoji), names itself in the
        dialog, and unzips into its own folder (--folder ".")."""
        src = self.path("s-src")
        (src / "sub").mkdir(parents=True)
        (src / "hello.txt").write_bytes(b"hello\r\n")
        (src / "sub" / "ö.txt").write_bytes(b"o\r\n")
        # (the folder, the program's name in it)
        table = [(FOLDER, "安装 Zoë.exe"), ("Загрузки", "установка.exe"), ("📦 box", "setup 🚀.exe")]
        for i, (folder, name) in enumerate(table):
            with self.subTest(folder):
                home = self.path(f"s{i}") / folder
                home.mkdir(parents=True)
                exe = home / name
                mksfx(exe, "--folder", ".", str(src) + "/")
                r = run(exe, wine_env=self.need(1252), script=[*press("Unzip", "OK"), *CLOSE])
                self.assertTrue(r.dialogs, r.describe())
                dialog = r.dialogs[0]
                self.assertEqual(dialog["caption"], "Tarvok Self-Extractor - " + name)
                self.assertEqual(self.control(dialog, CTL["INTRO"])["text"], MSG_INTRO.format(name))
                self.assertEqual(self.control(dialog, CTL["FOLDER"])["text"], windows_path(home))
                self.assertEqual([b["text"] for b in r.boxes], [MSG_SUCCESS.format(2)], r.describe())
                self.assertClosedByUser(r, EXIT_UNZIPPED)
                self.assertEqual((home / "hello.txt").read_bytes(), b"hello\r\n")
                self.assertEqual((home / "sub" / "ö.txt").read_bytes(), b"o\r\n")

    @contextlib.contextmanager
    def desktop_folder(self, folder):
        """Points the user's Desktop folder at FOLDER for the time of the
        block: Wine's Browse box, answered with OK while nothing else is
        chosen, returns the Desktop folder's path."""
        key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
        env = self.need(1252)
        before = wine(["reg", "query", key, "/v", "Desktop"], check=False, env=env)
        old = [line.split(None, 2) for line in before.stdout.decode(errors="replace").splitlines()
               if line.strip().startswith("Desktop")]
        wine(["reg", "add", key, "/v", "Desktop", "/t", "REG_EXPAND_SZ", "/d", windows_path(folder), "/f"],
             env=env)
        try:
            yield
        finally:
            if before.returncode == 0 and old and len(old[0]) == 3:
                wine(["reg", "add", key, "/v", "Desktop", "/t", old[0][1], "/d", old[0][2], "/f"], env=env)
            else:
                wine(["reg", "delete", key, "/v", "Desktop", "/f"], check=False, env=env)

    def test_unicode_folders(self):
        """The unzip folder from TMP, from TEMP, typed into the field,
        chosen with Browse and given on the command line."""
        z = names_zip(self.path("f.zip"), ["a.txt", "日本/b.txt"])
        exe = self.path("f.exe")
        wrap_zip(z, exe)
        typed = ["--set-text", f"{CTL['FOLDER']}=" + windows_path(self.path("typed " + FOLDER)),
                 "--press", "Unzip", "--press", "OK"]
        # (case, Windows variables, command-line arguments, script, folder)
        table = [
            ("TMP", {"TMP": windows_path(self.path("tmp " + FOLDER)), "TEMP": "C:\\other"}, [],
             press("Unzip", "OK"), "tmp " + FOLDER),
            ("TEMP", {"TMP": None, "TEMP": windows_path(self.path("temp " + FOLDER)) + "\\"}, [],
             press("Unzip", "OK"), "temp " + FOLDER),
            ("typed", {}, [], typed, "typed " + FOLDER),
            ("browsed", {}, [], ["--press", "Browse...", "--press", "OK", "--again", *press("Unzip", "OK")],
             "browse " + FOLDER),
            ("command line", {}, ["-auto", windows_path(self.path("auto " + FOLDER))],
             ["--press", "OK"], "auto " + FOLDER),
        ]
        for case, env, args, script, folder in table:
            with self.subTest(case):
                browsed = case == "browsed"
                if browsed:
                    self.path(folder).mkdir()
                with self.desktop_folder(self.path(folder)) if browsed else contextlib.nullcontext():
                    r, out = self.unzip(case, exe, 1252, self.path(folder), args=args, script=script,
                                        env=env)
                if browsed:
                    self.assertIn("Browse for Folder", [w["caption"] for w in r.seen], r.describe())
                if case in ("TMP", "TEMP"):
                    field = self.control(r.dialogs[0], CTL["FOLDER"])["text"]
                    self.assertEqual(field, windows_path(out), r.describe())
                self.assertEqual(self.files(out), ["a.txt", "日本/b.txt"], r.describe())

    def test_tree_deeper_than_260_characters(self):
        """A folder of 230 characters and names of up to 200 bytes below it:
        paths of 400 characters, which Windows opens only with the \\\\?\\
        prefix."""
        deep = "/".join(["ü" * 30, "e" * 60, "f" * 60, "n" * 13 + ".txt"])
        self.assertEqual(len(deep.encode()), 200)
        names = ["top.txt", "ü" * 30 + "/mid.txt", deep]
        # The folder goes into the header strings, which are ANSI text: ASCII.
        folder = self.path("d-out")
        while len(windows_path(folder)) < 230:
            left = 230 - len(windows_path(folder)) - 1  # after one more backslash
            folder = folder / ("x" * min(50, left)) if left else folder.with_name(folder.name + "x")
        self.assertEqual(len(windows_path(folder)), 230)
        exe = self.path("d.exe")
        wrap_zip(names_zip(self.path("d.zip"), names), exe, "--folder", windows_path(folder))
        # Wine takes long paths without the prefix too: its file trace (names
        # quoted, every backslash doubled) shows that the prefix is given.
        r, out = self.unzip("d", exe, 1252, folder, wine_env={"WINEDEBUG": "+file"})
        self.assertEqual(len(windows_path(out / deep)), 401)
        self.assertUnzipped(r, out, names)
        traced = ("\\\\?\\" + windows_path(out)).replace("\\", "\\\\")
        self.assertIn('L"' + traced, r.stderr)

    def test_path_past_the_name_buffer(self):
        """The whole path, kept in UTF-8, must fit the name buffer (1023
        bytes): a typed folder of 260 characters, most of them three bytes
        long, and a name of 200 euro signs (0x80 in code page 1252, three
        bytes each in UTF-8) do not."""
        folder = self.path("b-out")
        while len(windows_path(folder)) < 260:
            folder = folder / ("長" * min(80, 260 - len(windows_path(folder)) - 1))
        self.assertEqual(len(windows_path(folder)), 260)
        euros = "€" * 200
        z = raw_name_zip(self.path("b.zip"), [b"first.txt", b"\x80" * 200])
        exe = self.path("b.exe")
        wrap_zip(z, exe)
        r, out = self.unzip("b", exe, 1252, folder, args=[],
                            script=["--set-text", f"{CTL['FOLDER']}={windows_path(folder)}",
                                    "--press", "Unzip", "--press", "OK"])
        self.assertEqual([b["text"] for b in r.boxes], [MSG_NAME_TOO_LONG.format(euros)],
                         r.describe())
        self.assertClosedByItself(r, EXIT_FAILED)
        self.assertEqual(self.files(out), ["first.txt"])


if __name__ == "__main__":
    unittest.main()
