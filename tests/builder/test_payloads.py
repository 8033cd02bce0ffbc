"""Payloads as packagers make them today: zip AES (AE-1, AE-2) and ZIP64,
wrapped with --zip and written by mksfx itself. Other archivers (7-Zip,
bsdtar, Python's zipfile) make what is wrapped and read what is written;
every output also passes `mksfx --test`, which runs the stub's own core.

Environment: as test_mksfx.py (MKSFX, TARVOK_OUT).
"""
import os
import shutil
import subprocess
import sys
import struct
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_mksfx import BuilderTest, mksfx, run, tool, tree_files  # noqa: E402

PASSWORD = "pa55 word"


def contents(root):
    """Every file under ROOT with its bytes, by relative name."""
    return {name: data for name, data in tree_files(root).items()}


class PayloadTest(BuilderTest):
    def extract_7z(self, exe, password=None):
        """The files that 7-Zip reads from EXE taken as a ZIP."""
        dest = self.path("x7")
        shutil.rmtree(dest, ignore_errors=True)
        r = run([tool("7z"), "x", "-tzip", "-y", "-p" + (password or ""), "-o" + dest, exe])
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))
        return tree_files(dest)

    def expected(self):
        return tree_files(self.tree)

    def listing(self, exe):
        r = mksfx("--list", exe)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r.stdout.decode()


class AesWrap(PayloadTest):
    """--zip wraps AES archives of every strength, from 7-Zip (local headers
    complete) and from bsdtar (streamed, sizes in data descriptors)."""

    def make(self, producer, strength, stored):
        z = self.path("in.zip")
        if os.path.exists(z):
            os.remove(z)
        if producer == "7z":
            level = ["-mx0"] if stored else []
            r = run([tool("7z"), "a", "-tzip", "-p" + PASSWORD, "-mem=AES%d" % strength] + level + [z, "."],
                    cwd=self.tree)
        else:
            options = "zip:encryption=aes%d" % strength + (",zip:compression=store" if stored else "")
            r = run([tool("bsdtar"), "--format", "zip", "--options", options, "--passphrase", PASSWORD,
                     "-cf", z, "."], cwd=self.tree)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        return z

    def test_wrap_every_strength(self):
        cases = [("7z", s, stored) for s in (128, 192, 256) for stored in (False, True)]
        cases += [("bsdtar", s, stored) for s in (128, 256) for stored in (False, True)]
        for producer, strength, stored in cases:
            with self.subTest(producer=producer, strength=strength, stored=stored):
                exe = self.build("--zip", self.make(producer, strength, stored))
                self.assert_self_test(exe, "--password", PASSWORD)
                listing = self.listing(exe)
                self.assertRegex(listing, r"AES-%d \(AE-[12]\)" % strength)
                self.assertIn("stored" if stored else "deflated", listing)
                self.assertEqual(self.extract_7z(exe, PASSWORD), self.expected())
                r = mksfx("--test", "--password", "not it", exe)
                self.assertEqual(r.returncode, 1)
                self.assertIn("wrong password", r.stderr.decode())

    def test_damaged_code_is_found(self):
        """A flipped byte of AES data fails --test by its code (AE-2 has no
        CRC to catch it)."""
        exe = self.build("--zip", self.make("7z", 256, True))
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        with zipfile.ZipFile(exe) as zf:
            header = zf.getinfo("a.txt").header_offset
        name_length, extra_length = struct.unpack_from("<HH", data, header + 26)
        data[header + 30 + name_length + extra_length + 100] ^= 1
        with open(exe, "wb") as f:
            f.write(data)
        r = mksfx("--test", "--password", PASSWORD, exe)
        self.assertEqual(r.returncode, 1)
        self.assertIn("authentication code", r.stderr.decode())


class MethodRefusals(PayloadTest):
    """Methods the stub does not read are refused by name, with what to do."""

    def test_refused_by_name(self):
        cases = [("LZMA (method 14)", ["-mm=LZMA"]), ("BZip2 (method 12)", ["-mm=BZip2"]),
                 ("Deflate64 (method 9)", ["-mm=Deflate64"]), ("PPMd (method 98)", ["-mm=PPMd"]),
                 ("BZip2 (method 12)", ["-mm=BZip2", "-p" + PASSWORD, "-mem=AES256"])]
        for message, args in cases:
            with self.subTest(args=args):
                z = self.path("m.zip")
                if os.path.exists(z):
                    os.remove(z)
                r = run([tool("7z"), "a", "-tzip"] + args + [z, "a.txt"], cwd=self.tree)
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                r = mksfx("--stub", self.stub_path(), "-o", self.path("m.exe"), "--zip", z)
                self.assertEqual(r.returncode, 1)
                err = r.stderr.decode()
                self.assertIn(message, err)
                self.assertIn("re-create the archive", err)
                self.assertFalse(os.path.exists(self.path("m.exe")))

    def stub_path(self):
        from test_mksfx import stub
        return stub()


def local_extra(data, info):
    """The extra field of INFO's local header in DATA."""
    at = info.header_offset
    name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
    start = at + 30 + name_length
    return data[start:start + extra_length]


def aes_field(extra):
    """(version, vendor, strength, method) of the AES field in EXTRA, or None."""
    at = 0
    while at + 4 <= len(extra):
        field_id, size = struct.unpack_from("<HH", extra, at)
        if field_id == 0x9901 and size == 7:
            version, vendor, strength, method = struct.unpack_from("<H2sBH", extra, at + 4)
            return version, vendor, strength, method
        at += 4 + size
    return None


class AesWrite(PayloadTest):
    """--encrypt writes zip AES, AES-256 AE-2 unless --encryption says
    otherwise: 7-Zip and bsdtar decrypt it, the fields are as other readers
    expect (method 99, CRC 0, the AES field in both headers), and every salt
    is fresh."""

    def test_written_aes(self):
        strengths = {None: 3, "aes256": 3, "aes192": 2, "aes128": 1}
        for kind, strength in strengths.items():
            for level in ("9", "0"):
                with self.subTest(encryption=kind, level=level):
                    extra = ["--encryption", kind] if kind else []
                    exe = self.build(self.tree + "/", "--encrypt", PASSWORD, "--level", level, *extra)
                    self.assert_self_test(exe, "--password", PASSWORD)
                    self.assertIn("AES-%d (AE-2)" % (64 + 64 * strength), self.listing(exe))
                    self.assertEqual(self.extract_7z(exe, PASSWORD), self.expected())
                    dest = self.path("xb")
                    shutil.rmtree(dest, ignore_errors=True)
                    os.makedirs(dest)
                    r = run([tool("bsdtar"), "-xf", exe, "--passphrase", PASSWORD, "-C", dest])
                    self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                    self.assertEqual(tree_files(dest), self.expected())
                    with open(exe, "rb") as f:
                        data = f.read()
                    salts, files = set(), 0
                    with zipfile.ZipFile(exe) as zf:
                        for info in zf.infolist():
                            if info.is_dir():
                                continue
                            self.assertEqual((info.compress_type, info.CRC, info.flag_bits & 1), (99, 0, 1))
                            field = aes_field(info.extra)
                            self.assertEqual(field, aes_field(local_extra(data, info)))
                            self.assertEqual(field[:3], (2, b"AE", strength))
                            self.assertIn(field[3], (0, 8) if level == "9" else (0,))
                            start = info.header_offset + 30 + len(info.filename.encode()) + 11
                            salts.add(data[start:start + 4 + 4 * strength])
                            files += 1
                    self.assertEqual(len(salts), files)
                    r = mksfx("--test", "--password", "not it", exe)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("wrong password", r.stderr.decode())
