"""UTF-8 entry names under Wine, on code pages 1252 and 932 (chosen by
LC_ALL for the Wine process): archives made by Python's zipfile, 7z and
Info-ZIP zip, and archives whose names come in Unicode path extra fields,
are wrapped by mksfx and unzipped with -auto. A converted name reaches
the Linux side as Wine maps the ANSI name back to Unicode; a name that the
code page cannot hold is refused by its position and nothing of it is
written."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

from dialog_support import DialogTest, run_env, wrap_zip
from harness import EXIT_FAILED, EXIT_UNZIPPED, windows_path

MSG_NOT_REPRESENTABLE = ("Name of entry {} in Zip file cannot be represented on this system, "
                         "unzip operation cancelled.")

# Wine's ANSI code page follows the Unix locale's name, and its Unix file
# names the locale's character set: UTF-8 locales, which glibc must have
# (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8; the same for en_US). Without
# them Wine cannot make a non-ASCII file name on the Linux side.
PAGES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8"}


def have_locale(name):
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return name.lower().replace("-", "") in (x.lower().replace("-", "") for x in out)


LATIN = ["café.txt", "straße/über.txt"]
CJK = ["日本語.txt", "漢字/かな.txt"]


def python_maker(src, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for p in sorted(src.rglob("*")):
            if p.is_file():
                z.write(p, p.relative_to(src).as_posix())


def unicode_path_maker(src, out):
    """ASCII stand-ins for the stored names, each with a Unicode path extra
    field (0x7075: version 1, CRC-32 of the stored name, the UTF-8 name), as
    Info-ZIP zip writes on systems whose names are not UTF-8."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for i, p in enumerate(sorted(q for q in src.rglob("*") if q.is_file())):
            utf8 = p.relative_to(src).as_posix().encode()
            stored = f"name{i}.txt"
            body = b"\x01" + struct.pack("<I", zlib.crc32(stored.encode())) + utf8
            info = zipfile.ZipInfo(stored, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.extra = struct.pack("<HH", 0x7075, len(body)) + body
            z.writestr(info, p.read_bytes())


def seven_zip_maker(src, out):
    subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", str(out.resolve()), "."], cwd=src, check=True)


def info_zip_maker(src, out):
    subprocess.run(["zip", "-q", "-r", str(out.resolve()), "."], cwd=src, check=True,
                   env=dict(os.environ, LC_ALL="C.UTF-8"))


class UnicodeNames(DialogTest):
    def make(self, tag, maker, names):
        src = self.path(tag + "-src")
        for n in names:
            p = src / n
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(("data of " + n).encode())
        z = self.path(tag + ".zip")
        maker(src, z)
        return z

    def unzip(self, tag, zpath, page):
        out = self.path(tag + "-out")
        out.mkdir()
        exe = self.path(tag + ".exe")
        wrap_zip(zpath, exe, "--folder", windows_path(out))
        if not have_locale(PAGES[page]):
            raise unittest.SkipTest(f"glibc locale {PAGES[page]} is missing")
        # The run ends the dialog after success and after a refusal alike,
        # once its box is answered. The box may be seen before the dialog,
        # which is still hidden when the run starts: OK is pressed in each
        # window (the dialog has none, and the driver only notes that).
        r = run_env(exe, unix_env={"LC_ALL": PAGES[page]}, args=["-auto"],
                    script=["--press", "OK", "--press", "OK"], timeout=25,
                    encoding="cp932" if page == 932 else "cp1252")
        return r, out

    def zip_flags_utf8(self):
        z = self.make("probe", info_zip_maker, ["é.txt"])
        with zipfile.ZipFile(z) as f:
            return bool(f.getinfo("é.txt").flag_bits & 0x800)

    def files(self, out):
        return sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file())

    def test_table(self):
        # maker, source names, code page, expected Linux names (None: the
        # first entry is refused). Python's zipfile and 7z set bit 11 for
        # non-ASCII names; Info-ZIP zip 3.0 does when the system has a UTF-8
        # locale it can use, and otherwise stores the bytes unflagged, which
        # are then read as code page characters.
        makers = [("python", python_maker), ("7z", seven_zip_maker), ("zip", info_zip_maker),
                  ("field", unicode_path_maker)]
        for tool in ("7z", "zip"):
            if shutil.which(tool) is None:
                self.fail(f"{tool} is not installed")
        table = []
        for tag, maker in makers:
            if tag == "zip" and not self.zip_flags_utf8():
                table.append((tag, maker, LATIN, 1252,
                              sorted(n.encode().decode("cp1252") for n in LATIN)))
                continue
            table += [(tag, maker, LATIN, 1252, sorted(LATIN)),
                      (tag, maker, CJK, 932, sorted(CJK)),
                      (tag, maker, CJK, 1252, None),
                      (tag, maker, LATIN, 932, None)]
        # U+8868 is 0x95 0x5C in code page 932: its second byte would read
        # as a separator.
        table.append(("python", python_maker, ["\u8868.txt"], 932, None))
        for i, (tag, maker, names, page, expected) in enumerate(table):
            with self.subTest(tag=tag, names=names, page=page):
                z = self.make(f"c{i}", maker, names)
                r, out = self.unzip(f"c{i}", z, page)
                texts = [b["text"] for b in r.boxes]
                if expected is None:
                    self.assertEqual(texts, [MSG_NOT_REPRESENTABLE.format(1)], r.describe())
                    self.assertEqual(r.boxes[0]["icon"], "error")
                    self.assertClosedByItself(r, EXIT_FAILED)
                    self.assertEqual(self.files(out), [])
                else:
                    self.assertEqual(texts, [], r.describe())
                    self.assertClosedByItself(r, EXIT_UNZIPPED)
                    self.assertEqual(self.files(out), expected, r.describe())
                    for n in names:
                        got = out / (expected[sorted(names).index(n)])
                        self.assertEqual(got.read_bytes(), ("data of " + n).encode())


if __name__ == "__main__":
    unittest.main()
