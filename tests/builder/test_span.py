"""Spanned diskette sets made by mksfx --span, and split archives made by
Info-ZIP zip -s laid out as sets: the folder layout and the labels printed,
the records as a split ZIP (checked here and by 7-Zip, which reads split
archives on its own), the configuration of disk 1's self-extractor, and a
run of the stub's own extraction core over the set (mksfx --test).

Environment: MKSFX (the builder: out/mksfx, or out/mksfx.exe under Wine, see
builders.py) and TARVOK_OUT (the folder with the stubs).
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import builders  # noqa: E402
import sfxcheck  # noqa: E402
from test_mksfx import read, stub, tool, write  # noqa: E402

CFG_SPANNED = 0x1000
CFG_SPANNED_EXE_NAMES = 0x8000
CFG_PASSWORD = 0x100


def mksfx(*args, expect=0):
    r = builders.run(args)
    r.stdout, r.stderr = r.stdout.decode(), r.stderr.decode()
    if r.returncode != expect:
        raise AssertionError("mksfx %s: exit %d, want %d\n%s%s" % (" ".join(args), r.returncode, expect,
                                                                    r.stdout, r.stderr))
    return r


def make_tree(root):
    """A text file that compresses, noise that does not, a folder, a small file."""
    os.makedirs(os.path.join(root, "docs", "empty"))
    lines = "".join("line %d of the manual\n" % i for i in range(12000))
    write(os.path.join(root, "docs", "manual.txt"), lines.encode())
    write(os.path.join(root, "noise.bin"), os.urandom(160000))
    write(os.path.join(root, "small.txt"), b"small\n")


def tree_files(root):
    out = {}
    for folder, _, files in os.walk(root):
        for f in files:
            p = os.path.join(folder, f)
            out[os.path.relpath(p, root).replace(os.sep, "/")] = read(p)
    return out


def disk_folders(base):
    disks = []
    while os.path.isdir(os.path.join(base, "disk%d" % (len(disks) + 1))):
        disks.append(os.path.join(base, "disk%d" % (len(disks) + 1)))
    return disks


def split_zip_entries(parts):
    """Reads the parts as one split ZIP: the end record on the last part,
    the central directory by disk and offset, every local header by the
    disk and offset its central record gives. Each local header, with its
    name and encryption header, must lie whole in its part, since the stub
    reads it with no disk switch. Returns {name: data} of the files."""
    base, joined = [], b""
    for p in parts:
        base.append(len(joined))
        joined += p
    last = parts[-1]
    end = last.rfind(b"PK\x05\x06")
    assert end >= 0, "no end record on the last disk"
    this_disk, cd_disk, on_this, total, cd_size, cd_offset, comment = struct.unpack_from("<HHHHIIH", last, end + 4)
    assert this_disk == len(parts) - 1, (this_disk, len(parts))
    assert end + 22 + comment == len(last)
    at = base[cd_disk] + cd_offset
    files = {}
    for _ in range(total):
        f = struct.unpack_from("<IHHHHHHIIIHHHHHII", joined, at)
        assert f[0] == 0x02014B50, "no central record at %d" % at
        flags, method, crc, csize, usize = f[3], f[4], f[7], f[8], f[9]
        nlen, elen, clen, disk, offset = f[10], f[11], f[12], f[13], f[16]
        name = joined[at + 46:at + 46 + nlen].decode()
        part = parts[disk]
        head = 30 + nlen + (12 if flags & 1 else 0)
        assert offset + head <= len(part), "local header of %s crosses the end of disk %d" % (name, disk + 1)
        assert part[offset:offset + 4] == b"PK\x03\x04", name
        lnlen, lelen = struct.unpack_from("<HH", part, offset + 26)
        assert part[offset + 30:offset + 30 + lnlen].decode() == name
        assert struct.unpack_from("<III", part, offset + 14) == (crc, csize, usize), name
        start = base[disk] + offset + 30 + lnlen + lelen
        raw = joined[start:start + csize]
        data = raw if method == 0 else zlib.decompress(raw, -15)
        assert zlib.crc32(data) == crc, name
        if not name.endswith("/"):
            files[name] = data
        at += 46 + nlen + elen + clen
    assert at - (base[cd_disk] + cd_offset) == cd_size
    return files


# A diskette for the tables: room for the self-extractor (the stub and its
# budget) on disk 1, and small enough that the tree takes several.
SPAN = "64k"
SPAN_BYTES = 64 * 1024


class Span(unittest.TestCase):
    def setUp(self):
        builders.require(self)
        self.stub = stub("stub32")
        self.tmp = tempfile.mkdtemp(prefix="mksfx-span-")
        self.src = os.path.join(self.tmp, "src")
        make_tree(self.src)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build(self, size, names=None, *extra):
        out = os.path.join(self.tmp, "set-%s-%s" % (size, names), "SETUP.EXE")
        args = ["--stub", self.stub, "--span", size, *extra, "-o", out, self.src + "/"]
        if names:
            args[4:4] = ["--span-names", names]
        return out, mksfx(*args)

    def test_layout_labels_and_records(self):
        """Both kinds of names, at a size that makes several diskettes: each
        folder holds the file(s) of its diskette within the size, the label of
        each is printed, the parts form a split ZIP that holds the tree, and
        disk 1's configuration says which names the set uses."""
        size = SPAN_BYTES
        for names in ("exe", "zip"):
            with self.subTest(names=names):
                out, r = self.build(SPAN, names)
                base = os.path.dirname(out)
                disks = disk_folders(base)
                self.assertGreaterEqual(len(disks), 3)
                exe = ".EXE" if names == "exe" else ".ZIP"
                parts = []
                for i, d in enumerate(disks):
                    want = ["SETUP.EXE"] if names == "exe" else (["SETUP.EXE", "SETUP.ZIP"] if i == 0 else ["SETUP.ZIP"])
                    self.assertEqual(want, sorted(os.listdir(d)), d)
                    self.assertLessEqual(sum(os.path.getsize(os.path.join(d, f)) for f in want), size, d)
                    self.assertIn('%s: label "PKBACK# %03d"' % (d, i + 1), r.stdout)
                    parts.append(read(os.path.join(d, "SETUP" + exe)))
                self.assertEqual(tree_files(self.src), split_zip_entries(parts))

                image = read(os.path.join(disks[0], "SETUP.EXE"))
                _, cfg = sfxcheck.read_config(image)
                pe = sfxcheck.Pe(image)
                want_flags = CFG_SPANNED | (CFG_SPANNED_EXE_NAMES if names == "exe" else 0)
                self.assertEqual(want_flags, cfg["flags"] & (CFG_SPANNED | CFG_SPANNED_EXE_NAMES))
                self.assertEqual(0, cfg["endRecordOffset"])
                self.assertEqual(sum(len(v) for v in tree_files(self.src).values()),
                                 cfg["totalSize"])
                self.assertEqual(0, len(image) % pe.file_alignment)
                self.assertEqual(pe.checksum, sfxcheck.pe_checksum(image, pe.checksum_offset))
                if names == "zip":
                    # Disk 1's self-extractor holds the header strings and
                    # no archive; its .ZIP starts with the split marker.
                    start = cfg["archiveStart"]
                    self.assertEqual(sfxcheck.align(start, pe.file_alignment), len(image))
                    self.assertEqual(b"PK\x07\x08", parts[0][:4])
                mksfx("--test", os.path.join(disks[0], "SETUP.EXE"))

    def test_seven_zip_reads_the_parts(self):
        """The diskettes' files, renamed as the parts of a split archive
        (.z01, .z02, ..., .zip), are a split ZIP that 7-Zip tests clean."""
        seven = tool("7z", "7za", "7zz")
        for names in ("exe", "zip"):
            with self.subTest(names=names):
                out, _ = self.build("64k", names)
                disks = disk_folders(os.path.dirname(out))
                joined = os.path.join(self.tmp, "joined-" + names)
                os.makedirs(joined)
                ext = ".EXE" if names == "exe" else ".ZIP"
                for i, d in enumerate(disks):
                    last = i == len(disks) - 1
                    shutil.copy(os.path.join(d, "SETUP" + ext),
                                os.path.join(joined, "set.zip" if last else "set.z%02d" % (i + 1)))
                r = subprocess.run([seven, "t", os.path.join(joined, "set.zip")], capture_output=True, text=True)
                self.assertEqual(0, r.returncode, r.stdout + r.stderr)
                self.assertIn("Everything is Ok", r.stdout)

    def test_the_stub_core_needs_every_disk(self):
        """mksfx --test runs the stub's own extraction over the set, asking
        for each diskette: with a diskette folder missing it fails; --list
        refuses disk 1 of a set with a clear reason."""
        out, _ = self.build(SPAN, "exe")
        disks = disk_folders(os.path.dirname(out))
        os.rename(disks[-1], disks[-1] + "-gone")
        r = mksfx("--test", os.path.join(disks[0], "SETUP.EXE"), expect=1)
        self.assertIn("has no disk %d" % len(disks), r.stderr)
        r = mksfx("--list", os.path.join(disks[0], "SETUP.EXE"), expect=1)
        self.assertIn("spanned diskette set", r.stderr)

    def test_rebuild_with_fewer_disks_leaves_no_stale_part(self):
        out, _ = self.build(SPAN, "zip")
        base = os.path.dirname(out)
        before = len(disk_folders(base))
        mksfx("--stub", self.stub, "--span", "200k", "-o", out, self.src + "/")
        self.assertFalse(os.path.exists(os.path.join(base, "disk%d" % before, "SETUP.ZIP")))
        self.assertEqual(tree_files(self.src),
                         split_zip_entries([read(os.path.join(d, "SETUP.ZIP")) for d in disk_folders(base)
                                            if os.path.exists(os.path.join(d, "SETUP.ZIP"))]))

    def test_encrypted_set(self):
        """Encrypted entries: the encryption header stays with its local
        header on one diskette, and the stub's core extracts with the password."""
        out, _ = self.build(SPAN, "zip", "--encrypt", "secret")
        disks = disk_folders(os.path.dirname(out))
        _, cfg = sfxcheck.read_config(read(os.path.join(disks[0], "SETUP.EXE")))
        self.assertTrue(cfg["flags"] & CFG_PASSWORD)
        mksfx("--test", "--password", "secret", os.path.join(disks[0], "SETUP.EXE"))
        mksfx("--test", "--password", "wrong", os.path.join(disks[0], "SETUP.EXE"), expect=1)

    def test_refusals(self):
        cases = [
            (["--span", "1k"], 1, "no room on disk 1"),
            (["--span", "12q"], 1, "expected a size"),
            (["--span", "0"], 1, "expected a size"),
            (["--span-names", "exe"], 2, "--span-names goes with --span"),
            (["--span", "40k", "--span-names", "dos"], 2, "expected exe or zip"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                out = os.path.join(self.tmp, "refused", "SETUP.EXE")
                r = mksfx("--stub", self.stub, *args, "-o", out, self.src + "/", expect=code)
                self.assertIn(text, r.stderr)


class SplitInput(unittest.TestCase):
    """A split archive made by Info-ZIP zip -s, one part per diskette."""

    def setUp(self):
        builders.require(self)
        self.stub = stub("stub32")
        self.zip = tool("zip")
        self.tmp = tempfile.mkdtemp(prefix="mksfx-split-")
        self.src = os.path.join(self.tmp, "src")
        make_tree(self.src)
        subprocess.run([self.zip, "-q", "-r", "-s", "64k", os.path.join(self.tmp, "parts.zip"), "."],
                       cwd=self.src, check=True)
        self.parts = sorted(f for f in os.listdir(self.tmp) if re.match(r"parts\.z\d\d$", f)) + ["parts.zip"]
        self.assertGreaterEqual(len(self.parts), 3)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_parts_laid_out_one_per_diskette(self):
        out = os.path.join(self.tmp, "set", "SETUP.EXE")
        r = mksfx("--stub", self.stub, "--zip", os.path.join(self.tmp, "parts.zip"), "-o", out)
        disks = disk_folders(os.path.dirname(out))
        self.assertEqual(len(self.parts), len(disks))
        for i, (d, p) in enumerate(zip(disks, self.parts)):
            self.assertEqual(["SETUP.EXE", "SETUP.ZIP"] if i == 0 else ["SETUP.ZIP"], sorted(os.listdir(d)))
            # Info-ZIP keeps sizes in the local headers: the parts go over
            # unchanged.
            self.assertEqual(read(os.path.join(self.tmp, p)), read(os.path.join(d, "SETUP.ZIP")), d)
            self.assertIn('%s: label "PKBACK# %03d"' % (d, i + 1), r.stdout)
        image = read(os.path.join(disks[0], "SETUP.EXE"))
        _, cfg = sfxcheck.read_config(image)
        self.assertEqual(CFG_SPANNED, cfg["flags"] & (CFG_SPANNED | CFG_SPANNED_EXE_NAMES))
        files = split_zip_entries([read(os.path.join(d, "SETUP.ZIP")) for d in disks])
        self.assertEqual(tree_files(self.src), files)
        mksfx("--test", os.path.join(disks[0], "SETUP.EXE"))

    def test_refusals(self):
        src = os.path.join(self.tmp, "parts.zip")
        out = os.path.join(self.tmp, "set", "SETUP.EXE")
        r = mksfx("--stub", self.stub, "--zip", src, "--span-names", "exe", "-o", out, expect=1)
        self.assertIn("keep .ZIP names", r.stderr)
        r = mksfx("--stub", self.stub, "--zip", src, "--span", "64k", "-o", out, expect=1)
        self.assertIn("diskette 1 would need", r.stderr)
        os.remove(os.path.join(self.tmp, self.parts[1]))
        r = mksfx("--stub", self.stub, "--zip", src, "-o", out, expect=1)
        self.assertIn("parts", r.stderr)

    def test_entries_the_stub_cannot_extract(self):
        """Split input gets the same check of its entries as --zip: a folder
        entry holding data (the stub would take its data for records and
        lose the entries after it) and a bzip2 entry are refused."""
        cases = [
            ("dir/", b"data5", zipfile.ZIP_STORED, 'folder entry "dir/" holds data'),
            ("b.txt", b"abc" * 100, zipfile.ZIP_BZIP2, "method 12"),
        ]
        for name, data, method, text in cases:
            with self.subTest(name):
                work = os.path.join(self.tmp, "case-" + name.strip("/").replace(".", "-"))
                os.makedirs(work)
                whole = os.path.join(work, "whole.zip")
                with zipfile.ZipFile(whole, "w") as zf:
                    zf.writestr("noise.bin", random.Random(3).randbytes(150000))
                    zf.writestr(zipfile.ZipInfo(name), data, method)
                    zf.writestr("after.txt", b"after the entry\n")
                split = os.path.join(work, "split.zip")
                subprocess.run([self.zip, "-q", "-s", "64k", whole, "--out", split], check=True)
                out = os.path.join(work, "set", "SETUP.EXE")
                r = mksfx("--stub", self.stub, "--zip", split, "-o", out, expect=1)
                self.assertIn(text, r.stderr)


class RunFromSwap(unittest.TestCase):
    """The stubs, and so every self-extractor, ask Windows to run them from
    the swap file when started from removable or network media."""

    def test_image_flags(self):
        objdump = tool("objdump", "x86_64-w64-mingw32-objdump", "i686-w64-mingw32-objdump")
        for name in ("stub32", "stub64"):
            with self.subTest(stub=name):
                r = subprocess.run([objdump, "-p", stub(name)], capture_output=True, text=True, check=True)
                self.assertIn("copy to swap file if on removable media", r.stdout)
                self.assertIn("copy to swap file if on network media", r.stdout)
                chars = struct.unpack_from("<H", read(stub(name)), sfxcheck.Pe(read(stub(name))).e_lfanew + 22)[0]
                self.assertEqual(0x0C00, chars & 0x0C00)


if __name__ == "__main__":
    unittest.main()
