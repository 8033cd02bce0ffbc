"""Payloads as packagers make them today: zip AES (AE-1, AE-2) and ZIP64,
wrapped with --zip and written by mksfx itself. Other archivers (7-Zip,
bsdtar, Python's zipfile) make what is wrapped and read what is written;
every output also passes `mksfx --test`, which runs the stub's own core.

Environment: as test_mksfx.py (MKSFX, TARVOK_OUT).
"""
import os
import random
import signal
import shutil
import subprocess
import sys
import struct
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import builders  # noqa: E402
from builders import MKSFX, not_on_windows  # noqa: E402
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


ZIP64_END = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"


def has_zip64_field(extra):
    at = 0
    while at + 4 <= len(extra):
        field_id, size = struct.unpack_from("<HH", extra, at)
        if field_id == 0x0001:
            return True
        at += 4 + size
    return False


class Zip64Wrap(PayloadTest):
    """--zip wraps ZIP64 archives: forced ZIP64 fields in local and central
    records (Python's zipfile, bsdtar, Info-ZIP zip -fz), ZIP64 data
    descriptors of a streamed `zip - -`; the output reads in 7-Zip, Info-ZIP
    unzip and Python's zipfile and passes --test."""

    def producers(self):
        def python(z, stored):
            method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            with zipfile.ZipFile(z, "w", method) as zf:
                for name in ("a.txt", "rand.bin", "zero.txt"):
                    with open(os.path.join(self.tree, name), "rb") as f, zf.open(name, "w", force_zip64=True) as w:
                        w.write(f.read())
            return {"a.txt", "rand.bin", "zero.txt"}

        def bsdtar(z, stored):
            options = "zip:zip64" + (",zip:compression=store" if stored else "")
            r = run([tool("bsdtar"), "--format", "zip", "--options", options, "-cf", z, "a.txt", "rand.bin"],
                    cwd=self.tree)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            return {"a.txt", "rand.bin"}

        def zip_forced(z, stored):
            r = run([tool("zip"), "-q", "-fz", "-0" if stored else "-9", z, "a.txt", "rand.bin"], cwd=self.tree)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            return {"a.txt", "rand.bin"}

        def zip_streamed(z, stored):
            # zip - - reads stdin and, not knowing its size, writes ZIP64
            # fields and a ZIP64 data descriptor (into a pipe, where it
            # cannot go back to the local header); the entry is named "-".
            with open(os.path.join(self.tree, "a.txt"), "rb") as f:
                r = subprocess.run([tool("zip"), "-q", "-0" if stored else "-9", "-", "-"], stdin=f,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertIn(b"PK\x07\x08", r.stdout)
            with open(z, "wb") as out:
                out.write(r.stdout)
            return {"-"}

        return {"python": python, "bsdtar": bsdtar, "zip -fz": zip_forced, "zip - -": zip_streamed}

    def test_wrap_zip64(self):
        for name, produce in self.producers().items():
            for stored in (False, True):
                with self.subTest(producer=name, stored=stored):
                    z = self.path("in.zip")
                    if os.path.exists(z):
                        os.remove(z)
                    wanted = produce(z, stored)
                    with zipfile.ZipFile(z) as zf:
                        expected = {i.filename: zf.read(i) for i in zf.infolist()}
                    self.assertEqual(set(expected), wanted)
                    exe = self.build("--zip", z)
                    self.assert_self_test(exe)
                    with zipfile.ZipFile(exe) as zf:
                        self.assertEqual({i.filename: zf.read(i) for i in zf.infolist()}, expected)
                    r = run([tool("unzip"), "-tq", exe])
                    self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))
                    if "-" not in wanted:  # 7-Zip cannot write a file named "-" on extraction
                        self.assertEqual(self.extract_7z(exe), {n: expected[n] for n in expected})

    def test_many_entries(self):
        """More than 65,535 entries: Python's zipfile writes the ZIP64 end
        record; the wrapped output keeps its count in one, and --test reads
        every entry."""
        count = 65_600
        z = self.path("many.zip")
        with zipfile.ZipFile(z, "w") as zf:
            for i in range(count):
                zf.writestr("d%02d/f%05d.txt" % (i % 50, i), b"%d" % i)
        exe = self.build("--zip", z)
        self.assert_self_test(exe)
        with open(exe, "rb") as f:
            data = f.read()
        self.assertIn(ZIP64_END, data)
        self.assertIn(ZIP64_LOCATOR, data)
        with zipfile.ZipFile(exe) as zf:
            infos = zf.infolist()
            self.assertEqual(len(infos), count)
            self.assertEqual(zf.read("d17/f65567.txt"), b"65567")
        r = run([tool("unzip"), "-tq", exe])
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))


class Zip64Write(PayloadTest):
    """mksfx writes ZIP64 records where they are needed and nowhere else."""

    def test_small_archive_has_no_zip64(self):
        exe = self.build(self.tree + "/")
        with open(exe, "rb") as f:
            data = f.read()
        self.assertNotIn(ZIP64_END, data)
        self.assertNotIn(ZIP64_LOCATOR, data)
        with zipfile.ZipFile(exe) as zf:
            for info in zf.infolist():
                self.assertFalse(has_zip64_field(info.extra), info.filename)
                self.assertFalse(has_zip64_field(local_extra(data, info)), info.filename)
                self.assertLessEqual(info.extract_version, 20)

    def test_many_files(self):
        """More than 65,535 files from a folder: a ZIP64 end record and
        locator, read by Python's zipfile, Info-ZIP unzip and --test."""
        count = 65_540
        root = self.path("many")
        os.makedirs(root)
        for i in range(count):
            with open(os.path.join(root, "f%05d" % i), "wb") as f:
                f.write(b"%d" % i)
        exe = self.build(root + "/", "--level", "0")
        self.assert_self_test(exe)
        with open(exe, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(ZIP64_END), 1)
        with zipfile.ZipFile(exe) as zf:
            self.assertEqual(len(zf.infolist()), count)
            self.assertEqual(zf.read("f65539"), b"65539")
            for info in zf.infolist()[:3]:
                self.assertFalse(has_zip64_field(info.extra))
        r = run([tool("unzip"), "-tq", exe])
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))

    def test_entry_over_4_gib_deflated(self):
        """A file of zeros just over 4 GiB (sparse on disk) deflates to a few
        MiB. Built from the folder, mksfx bounds the archive by the stored
        size and puts it beside the .exe; wrapped from that OUT.zip, the
        archive stays inside the .exe with ZIP64 sizes in its local and
        central records, and both the stub's core and zlib check it."""
        root = self.path("big")
        os.makedirs(root)
        size = (4 << 30) + 3
        with open(os.path.join(root, "zeros.bin"), "wb") as f:
            f.truncate(size)
        built = self.path("built.exe")
        r = mksfx("--stub", self.stub_path(), "-o", built, "--level", "1", root + "/")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("archive beside it", r.stdout.decode())
        self.assert_self_test(built)
        exe = self.build("--zip", self.path("built.zip"))
        self.assert_self_test(exe)
        with open(exe, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(exe) as zf:
            info = zf.getinfo("zeros.bin")
            self.assertEqual(info.file_size, size)
            self.assertTrue(has_zip64_field(info.extra))
            self.assertTrue(has_zip64_field(local_extra(data, info)))
            self.assertEqual(struct.unpack_from("<II", data, info.header_offset + 18), (0xFFFFFFFF, 0xFFFFFFFF))

    def stub_path(self):
        from test_mksfx import stub
        return stub()


class Beside(PayloadTest):
    """An archive that could take the .exe past 2 GiB goes beside it in
    OUT.zip (CFG_ARCHIVE_BESIDE); mksfx says so, --test and --list read it,
    and what cannot work with it is refused. One entry over 4 GiB of stored
    zeros (sparse on the input side) makes it a ZIP64 archive as well."""

    CFG_ARCHIVE_BESIDE = 0x2000000
    SIZE = (4 << 30) + 5

    def setUp(self):
        super().setUp()
        if shutil.disk_usage(self.dir).free < 3 * self.SIZE:
            self.skipTest("needs %d GiB free for the archive beside the .exe" % (3 * self.SIZE >> 30))
        self.big = self.path("big")
        os.makedirs(self.big)
        with open(os.path.join(self.big, "zeros.bin"), "wb") as f:
            f.truncate(self.SIZE)
        with open(os.path.join(self.big, "note.txt"), "wb") as f:
            f.write(b"beside\n")

    def test_beside_layout(self):
        exe = self.path("big.exe")
        beside = self.path("big.zip")
        r = mksfx("--stub", self.stub_path(), "-o", exe, "--level", "0", self.big + "/")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn("archive beside it in %s" % beside, r.stdout.decode())
        self.assertLess(os.path.getsize(exe), 1 << 20)
        self.assertGreater(os.path.getsize(beside), self.SIZE)
        with open(exe, "rb") as f:
            self.assertNotIn(b"PK\x03\x04", f.read())
        listing = self.listing(exe)
        self.assertIn("archive beside it in", listing)
        self.assertIn("%10d" % self.SIZE, listing)
        self.assert_self_test(exe)
        with zipfile.ZipFile(beside) as zf:
            self.assertEqual(zf.read("note.txt"), b"beside\n")
            self.assertEqual(zf.getinfo("zeros.bin").file_size, self.SIZE)
        r = run([tool("unzip"), "-tq", beside])
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))
        os.rename(beside, beside + ".away")
        r = mksfx("--test", exe)
        self.assertEqual(r.returncode, 1)
        self.assertIn("its archive is missing: %s" % beside, r.stderr.decode())

    def test_signing_refused(self):
        """A signature of the .exe would not cover the archive beside it."""
        cert, key = self.path("cert.pem"), self.path("key.pem")
        for name in (cert, key):
            with open(name, "w") as f:
                f.write("not read\n")
        # The refusal comes before any signing: a stand-in signer on PATH
        # is enough, here and under Wine.
        folder, signer_env = builders.fake_signer(self.path("signer"), 0)
        out = self.path("signed.exe")
        r = mksfx("--stub", self.stub_path(), "-o", out, "--level", "0", "--sign-with", cert, key, self.big + "/",
                  env=dict(os.environ, PATH=folder + os.pathsep + os.environ.get("PATH", ""), **signer_env))
        self.assertEqual(r.returncode, 1)
        self.assertIn("a signature of the .exe would not cover it", r.stderr.decode())
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(self.path("signed.zip")))

    def stub_path(self):
        from test_mksfx import stub
        return stub()


class BesideOption(PayloadTest):
    """--archive-beside asks for the layout whatever the size; a spanned
    set cannot have it."""

    def test_archive_beside(self):
        exe = self.build(self.tree + "/", "--archive-beside", "--encrypt", PASSWORD, out="small.exe")
        beside = self.path("small.zip")
        with open(exe, "rb") as f:
            self.assertNotIn(b"PK\x03\x04", f.read())
        self.assert_self_test(exe, "--password", PASSWORD)
        self.assertIn("archive beside it in %s" % beside, self.listing(exe))
        self.assertEqual(self.extract_7z(beside, PASSWORD), self.expected())
        r = mksfx("--stub", self.stub_path(), "-o", self.path("set.exe"), "--span", "1440k", "--archive-beside",
                  self.tree)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--archive-beside does not go with a spanned set", r.stderr.decode())

    def test_interrupted_build_leaves_nothing(self):
        """SIGINT while OUT.exe and OUT.zip are both being written removes
        both temporary files. (mksfx.exe and Ctrl-C: test_mksfx_exe.CtrlC.)"""
        not_on_windows(self, "Ctrl-C under Wine is the CtrlC table's")
        src = self.path("noise")
        os.makedirs(src)
        with open(os.path.join(src, "noise.bin"), "wb") as f:
            f.write(random.Random(9).randbytes(64 << 20))
        out_dir = self.path("out")
        os.makedirs(out_dir)
        p = subprocess.Popen([MKSFX, "--stub", self.stub_path(), "-o", os.path.join(out_dir, "out.exe"),
                              "--archive-beside", src], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while len([n for n in os.listdir(out_dir) if n.startswith(".")]) < 2 and p.poll() is None:
            self.assertLess(time.monotonic(), deadline, "mksfx made no temporary files")
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertEqual(os.listdir(out_dir), [])

    def test_input_is_never_the_archive_beside(self):
        """OUT.zip beside OUT.exe must not replace the --zip input that
        has that name."""
        source = self.path("same.zip")
        with zipfile.ZipFile(source, "w") as zf:
            zf.writestr("a.txt", b"a" * 1000)
        with open(source, "rb") as f:
            before = f.read()
        out = self.path("same.exe")
        r = mksfx("--stub", self.stub_path(), "-o", out, "--archive-beside", "--zip", source)
        self.assertEqual(r.returncode, 1)
        self.assertIn("would be written over it", r.stderr.decode())
        self.assertFalse(os.path.exists(out))
        with open(source, "rb") as f:
            self.assertEqual(f.read(), before)

    def stub_path(self):
        from test_mksfx import stub
        return stub()


class OemNames(PayloadTest):
    """A name stored without the UTF-8 flag by a DOS or Windows archiver is
    in the OEM code page: only the central record's host says so, and the
    stub reads the local header, so --zip writes the builder's field
    (0x7454, ENTRY_NAME_OEM and the DOS attributes) there; not for other
    hosts, UTF-8 names or ASCII names."""

    def make(self, host, name, flags=0):
        z = self.path("oem.zip")
        placeholder = b"M" + b"x" * (len(name) - 5) + b".txt"
        with zipfile.ZipFile(z, "w") as zf:
            info = zipfile.ZipInfo(placeholder.decode())
            info.create_system = host
            info.external_attr = 0x21  # read-only, archive
            zf.writestr(info, b"coin\r\n")
        with open(z, "rb") as f:
            data = f.read().replace(placeholder, name)
        for sig, at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
            i = data.index(sig)
            data = data[:i + at] + struct.pack("<H", flags) + data[i + at + 2:]
        with open(z, "wb") as f:
            f.write(data)
        return z

    def test_oem_field(self):
        # The u with umlaut: 0x81 in code page 437, 0xFC in 1252 (ANSI).
        # --list shows the name the stub writes, from the code page that
        # the stub reads it in.
        cp437, cp1252 = "Münze.txt".encode("cp437"), "Münze.txt".encode("cp1252")
        cases = [("DOS", 0, cp437, 0, True), ("Windows NTFS", 11, cp437, 0, True), ("Win32 VFAT", 14, cp437, 0, True),
                 ("Unix", 3, cp1252, 0, False), ("UTF-8 flag", 0, "Münze.txt".encode(), 0x800, False),
                 ("ASCII", 0, b"Munze.txt", 0, False)]
        for label, host, name, flags, oem in cases:
            with self.subTest(label):
                exe = self.build("--zip", self.make(host, name, flags))
                listing = mksfx("--list", exe).stdout.decode()
                self.assertIn(" " + ("Munze.txt" if name == b"Munze.txt" else "Münze.txt") + "\n", listing)
                with open(exe, "rb") as f:
                    data = f.read()
                at = data.index(b"PK\x03\x04", data.index(b"_tarvok_"))
                name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
                self.assertEqual(data[at + 30:at + 30 + name_length], name)
                extra = data[at + 30 + name_length:at + 30 + name_length + extra_length]
                self.assertEqual(b"\x54\x74\x02\x00\x01\x21" in extra, oem, extra.hex())
                if oem:
                    self.assert_self_test(exe)
