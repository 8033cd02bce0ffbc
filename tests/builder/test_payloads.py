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
