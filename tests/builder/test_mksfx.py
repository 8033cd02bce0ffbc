"""End-to-end tests of the builder, mksfx, against tools that nobody here
wrote: Info-ZIP zip/unzip, 7-Zip, bsdtar, jar, Python's zipfile, objdump and
osslsigncode. Every self-extractor made here is also checked field by field
by sfxcheck, which reads the PE and the configuration block on its own.

Environment: MKSFX (the builder) and TARVOK_OUT (the folder with
stub32.exe and stub64.exe).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxcheck  # noqa: E402

MKSFX = os.environ.get("MKSFX", "")
OUT = os.environ.get("TARVOK_OUT", "")
STUBS = {"stub32": os.path.join(OUT, "stub32.exe"), "stub64": os.path.join(OUT, "stub64.exe")}


def tool(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise unittest.SkipTest("%s is not installed" % " / ".join(names))


def stub(name="stub32"):
    path = STUBS[name]
    if not os.path.isfile(path):
        raise unittest.SkipTest("%s is missing: build the %s preset first" % (path, "win32" if name == "stub32" else "win64"))
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def infos(path):
    with zipfile.ZipFile(path) as zf:
        return zf.infolist()


def names(path):
    return [i.filename for i in infos(path)]


def run(args, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    return subprocess.run(args, stderr=subprocess.PIPE, **kw)


def mksfx(*args, env=None):
    return run([MKSFX] + list(args), env=env)


def make_tree(root):
    """A small folder tree: compressible and random data, an empty file, an
    empty folder, nested folders and a name with a space."""
    os.makedirs(os.path.join(root, "sub", "empty"))
    os.makedirs(os.path.join(root, "deep", "er"))
    with open(os.path.join(root, "a.txt"), "w") as f:
        f.write("".join("line %d\n" % i for i in range(4000)))
    with open(os.path.join(root, "rand.bin"), "wb") as f:
        f.write(random.Random(1).randbytes(3000))
    open(os.path.join(root, "zero.txt"), "wb").close()
    with open(os.path.join(root, "sub", "b.txt"), "w") as f:
        f.write("hello\n")
    with open(os.path.join(root, "deep", "er", "with space.txt"), "w") as f:
        f.write("spaced " * 100)
    return root


def tree_files(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            path = os.path.join(folder, d)
            if not os.listdir(path):
                found[os.path.relpath(path, root) + "/"] = None
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = read(path)
    return found


class BuilderTest(unittest.TestCase):
    def setUp(self):
        if not os.access(MKSFX, os.X_OK):
            self.fail("MKSFX does not name the builder: %r" % MKSFX)
        self.dir = tempfile.mkdtemp(prefix="mksfx-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.tree = make_tree(os.path.join(self.dir, "tree"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def build(self, *args, out="out.exe", stub_name="stub32"):
        out = self.path(out)
        r = mksfx("--stub", stub(stub_name), "-o", out, *args)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return out

    def assert_accepted(self, exe, password=None):
        """unzip -t, 7z t, bsdtar -tf and objdump -h all accept the file."""
        p = ["-P", password] if password else []
        r = run([tool("unzip"), "-t"] + p + [exe])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        r = run([tool("7z", "7zz"), "t", "-p" + (password or "")] + [exe])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        self.assertIn(b"Everything is Ok", r.stdout)
        r = run([tool("bsdtar"), "-tf", exe])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        r = run([tool("x86_64-w64-mingw32-objdump"), "-h", exe])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        sections = [line.split()[1] for line in r.stdout.decode().splitlines()
                    if line.strip()[:1].isdigit()]
        self.assertEqual(sections[-1], "_tarvok_")

    def assert_self_test(self, exe, *args):
        r = mksfx("--test", *args, exe)
        self.assertEqual(r.returncode, 0, r.stderr.decode())


class OutputAccepted(BuilderTest):
    """Both stubs, both CRC modes: accepted by other tools, every patched
    field right, and the files come back out unchanged."""

    def test_stubs_and_crc_modes(self):
        for stub_name in ("stub32", "stub64"):
            for crc, args in (("skip", []), ("whole", ["--crc-whole-image"]), ("none", ["--no-image-crc"])):
                with self.subTest(stub=stub_name, crc=crc):
                    exe = self.build(self.tree + "/", *args, stub_name=stub_name, out="%s-%s.exe" % (stub_name, crc))
                    self.assert_accepted(exe)
                    self.assertEqual(sfxcheck.check(exe, stub(stub_name), crc=crc), [])
                    self.assert_self_test(exe)
                    dest = self.path("x-%s-%s" % (stub_name, crc))
                    r = run([tool("unzip"), "-q", exe, "-d", dest])
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    self.assertEqual(tree_files(dest), tree_files(self.tree))

    def test_paths_name_entries(self):
        # A folder is stored under its name, or only its contents with a
        # trailing "/"; files under their base name; entries sorted.
        exe = self.build(self.tree, os.path.join(self.tree, "sub", "b.txt"), "--level", "0")
        entries = names(exe)
        self.assertEqual(entries, sorted(entries))
        self.assertIn("b.txt", entries)
        self.assertIn("tree/deep/er/with space.txt", entries)
        self.assertIn("tree/sub/empty/", entries)
        self.assertNotIn("tree/sub/", entries)  # folders with files get no entry
        self.assertTrue(all(i.compress_type == zipfile.ZIP_STORED for i in infos(exe)))

    def test_level_9_deflates_and_stores_incompressible(self):
        exe = self.build(self.tree + "/")
        types = {i.filename: i.compress_type for i in infos(exe)}
        self.assertEqual(types["a.txt"], zipfile.ZIP_DEFLATED)
        self.assertEqual(types["rand.bin"], zipfile.ZIP_STORED)


class HeaderOptions(BuilderTest):
    """Each header-string and flag option lands in its field or bit."""

    CASES = [
        ([], 0, ("", "", "", "", "")),
        (["--folder", "."], 0, (".", "", "", "", "")),
        (["--folder", "C:\\Program Files\\Tarvok"], 0, ("C:\\Program Files\\Tarvok", "", "", "", "")),
        (["--prompt", "Install?"], 0, ("", "", "Install?", "", "")),
        (["--prompt", "Go?", "--prompt-buttons", "yesno"], sfxcheck.CFG_PROMPT_BUTTONS, ("", "", "Go?", "", "")),
        (["--prompt", "Go?", "--prompt-buttons", "okcancel"],
         sfxcheck.CFG_PROMPT_BUTTONS | sfxcheck.CFG_PROMPT_OK_CANCEL, ("", "", "Go?", "", "")),
        (["--prompt-buttons", "yesno", "--prompt-buttons", "ok"], 0, ("", "", "", "", "")),
        (["--caption", "Setup of X"], sfxcheck.CFG_HAS_CAPTION, ("", "", "", "Setup of X", "")),
        (["--caption", "T", "--caption-as-title"], sfxcheck.CFG_HAS_CAPTION | sfxcheck.CFG_CAPTION_AS_TITLE,
         ("", "", "", "T", "")),
        (["--caption-as-title"], sfxcheck.CFG_CAPTION_AS_TITLE, ("", "", "", "", "")),
        (["--info", "Made for you"], 0, ("", "", "", "", "Made for you")),
        (["--overwrite"], sfxcheck.CFG_OVERWRITE, ("", "", "", "", "")),
        (["--auto"], sfxcheck.CFG_AUTO, ("", "", "", "", "")),
        (["--password-prompt"], sfxcheck.CFG_PASSWORD, ("", "", "", "", "")),
        (["--folder", "f" * 260, "--prompt", "p" * 513, "--caption", "c" * 64, "--info", "i" * 414], 0x10,
         ("f" * 260, "", "p" * 513, "c" * 64, "i" * 414)),  # exactly 1256 bytes
    ]

    def test_options(self):
        for args, flags, strings in self.CASES:
            with self.subTest(args=[a[:20] for a in args]):
                exe = self.build(self.tree + "/", *args)
                encoded = tuple(s.encode() for s in strings)
                self.assertEqual(sfxcheck.check(exe, stub(), flags=flags, strings=encoded), [])

    def test_info_from_file_and_no_end_check(self):
        info = self.path("info.txt")
        with open(info, "wb") as f:
            f.write(b"Line one\r\nLine two\n")
        exe = self.build(self.tree + "/", "--info", "@" + info, "--no-end-check")
        strings = (b"", b"", b"", b"", b"Line one\r\nLine two")
        self.assertEqual(sfxcheck.check(exe, stub(), strings=strings, end_check=False), [])
        self.assert_self_test(exe)

    def test_list_shows_settings_and_entries(self):
        exe = self.build(self.tree + "/", "--caption", "Cap", "--folder", ".")
        r = mksfx("--list", exe)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        text = r.stdout.decode()
        for expected in ('caption: "Cap"', 'folder: "."', "sub/b.txt", "deep/er/with space.txt", "6 entries"):
            self.assertIn(expected, text)


class Wrap(BuilderTest):
    """--zip keeps every entry of other tools' ZIPs byte for byte."""

    def producers(self):
        names = sorted(os.listdir(self.tree))
        z = self.path("zips")
        os.makedirs(z)
        made = {}

        def sh(name, args, **kw):
            r = run(args, cwd=self.tree, **kw)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            made[name] = os.path.join(z, name + ".zip")

        sh("infozip", [tool("zip"), "-q", "-r", "-X", os.path.join(z, "infozip.zip")] + names)
        with open(os.path.join(z, "infozip-stream.zip"), "wb") as f:
            sh("infozip-stream", [tool("zip"), "-q", "-r", "-", "."], stdout=f)
        sh("infozip-encrypted", [tool("zip"), "-q", "-r", "-P", "secret", os.path.join(z, "infozip-encrypted.zip")] + names)
        sh("7z", [tool("7z", "7zz"), "a", "-tzip", "-bd", os.path.join(z, "7z.zip")] + names)
        sh("bsdtar", [tool("bsdtar"), "--format", "zip", "-cf", os.path.join(z, "bsdtar.zip")] + names)
        sh("jar", [tool("jar"), "cfM", os.path.join(z, "jar.zip")] + names)
        made["python"] = os.path.join(z, "python.zip")
        with zipfile.ZipFile(made["python"], "w") as zf:
            zf.write(os.path.join(self.tree, "a.txt"), "a.txt", zipfile.ZIP_DEFLATED)
            zf.write(os.path.join(self.tree, "rand.bin"), "rand.bin", zipfile.ZIP_STORED)
            zf.writestr("folder/", b"")
            zf.comment = b"a comment"
        return made

    def compare(self, original, wrapped):
        a = read(original)
        b = read(wrapped)
        end_a, _ = sfxcheck.find_end_record(a)
        end_b, _ = sfxcheck.find_end_record(b)
        cd_a = sfxcheck.central_records(a, end_a)
        cd_b = sfxcheck.central_records(b, end_b)
        self.assertEqual(len(cd_a), len(cd_b))
        shift = end_a - struct.unpack_from("<I", a, end_a + 12)[0] - struct.unpack_from("<I", a, end_a + 16)[0]
        for (at_a, fa), (at_b, fb) in zip(cd_a, cd_b):
            size = 46 + fa[10] + fa[11] + fa[12]
            ra, rb = bytearray(a[at_a:at_a + size]), bytearray(b[at_b:at_b + size])
            ra[42:46] = rb[42:46] = b"\0\0\0\0"
            self.assertEqual(ra, rb, "central record changed beyond its offset")
            la, lb = fa[16] + shift, fb[16]
            name_len, extra_len = struct.unpack_from("<HH", a, la + 26)
            head = 30 + name_len + extra_len
            ha, hb = bytearray(a[la:la + head]), bytearray(b[lb:lb + head])
            flags = struct.unpack_from("<H", ha, 6)[0]
            if flags & 8:
                # Streamed entries get the central CRC and sizes in their local header.
                self.assertEqual(hb[14:26], struct.pack("<III", fa[7], fa[8], fa[9]))
                ha[14:26] = hb[14:26]
            self.assertEqual(ha, hb, "local header changed")
            size = fa[8] + (16 if flags & 8 else 0)
            self.assertEqual(a[la + head:la + head + size], b[lb + head:lb + head + size], "entry data changed")
        self.assertEqual(a[end_a + 4:end_a + 12], b[end_b + 4:end_b + 12])
        self.assertEqual(a[end_a + 20:], b[end_b + 20:end_b + 20 + len(a) - end_a - 20])

    def test_other_tools_zips(self):
        for name, zip_path in self.producers().items():
            with self.subTest(producer=name):
                exe = self.build("--zip", zip_path, out=name + ".exe")
                password = "secret" if "encrypted" in name else None
                self.assert_accepted(exe, password)
                self.compare(zip_path, exe)
                # An encrypted archive gets the password prompt without being asked.
                flags = sfxcheck.CFG_PASSWORD if password else 0
                self.assertEqual(sfxcheck.check(exe, stub(), flags=flags), [])
                self.assert_self_test(exe, *(["--password", password] if password else []))

    def test_descriptor_without_signature(self):
        # A streamed entry whose 12-byte descriptor has no signature: the stub
        # steps over 16 bytes after the data, so the signature is added and the
        # CRC and sizes are copied into the local header.
        import zlib
        data = b"hello, descriptor\n"
        crc = zlib.crc32(data)
        name = b"streamed.txt"
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 8, 0, 0, 0x5021, 0, 0, 0, len(name), 0) + name
        descriptor = struct.pack("<III", crc, len(data), len(data))
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 8, 0, 0, 0x5021, crc, len(data),
                              len(data), len(name), 0, 0, 0, 0, 0, 0) + name
        body = local + data + descriptor
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(body), 0)
        zip_path = self.path("descriptor.zip")
        write(zip_path, body + central + end)
        exe = self.build("--zip", zip_path)
        self.assert_accepted(exe)
        self.assert_self_test(exe)
        out = read(exe)
        at = out.find(b"PK\x03\x04")
        self.assertEqual(out[at + 14:at + 26], descriptor)
        start = at + 30 + len(name)
        self.assertEqual(out[start:start + len(data) + 16], data + b"PK\x07\x08" + descriptor)

    def test_prefixed_zip_and_rewrap(self):
        # A ZIP behind a prefix without adjusted offsets, and a
        # self-extractor wrapped again: the same entries come out.
        made = self.producers()
        prefixed = self.path("prefixed.zip")
        with open(prefixed, "wb") as f:
            f.write(b"\x7fjunk" * 300 + read(made["infozip"]))
        first = self.build("--zip", prefixed, out="first.exe")
        self.compare(made["infozip"], first)
        second = self.build("--zip", first, "--crc-whole-image", out="second.exe", stub_name="stub64")
        self.compare(made["infozip"], second)
        self.assertEqual(sfxcheck.check(second, stub("stub64"), crc="whole"), [])


def zip_with(path, entries, **kw):
    with zipfile.ZipFile(path, "w", **kw) as zf:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            zf.writestr(info, data)
    return path


class Refusals(BuilderTest):
    """Each refusal names its cause, and leaves no output and no temporary
    file behind; an existing output stays as it was."""

    def stub_variant(self, name, change):
        data = bytearray(read(stub()))
        change(data)
        path = self.path(name)
        write(path, data)
        return path

    def cases(self):
        marker = sfxcheck.MARKER
        pe = sfxcheck.Pe(read(stub()))
        table_end = pe.section_table + 40 * pe.number_of_sections

        def no_marker(d):
            at = bytes(d).find(marker)
            d[at] ^= 0xFF

        def fill_gap(d):
            d[table_end:table_end + 40] = b"\xAA" * 40

        def tight_headers(d):
            struct.pack_into("<I", d, pe.optional + 60, table_end + 20)

        def signed(d):
            directories = pe.optional + (96 if pe.magic == 0x10B else 112)
            struct.pack_into("<II", d, directories + 32, len(d), 512)

        zips = self.path("zips")
        os.makedirs(zips)
        ok = zipfile.ZIP_STORED

        def one(name, data=b"x", method=ok, **kw):
            return zip_with(os.path.join(zips, "%d.zip" % len(os.listdir(zips))), [(name, data, method)], **kw)

        zip64 = os.path.join(zips, "zip64.zip")
        with zipfile.ZipFile(zip64, "w") as zf:
            with zf.open("big", "w", force_zip64=True) as f:
                f.write(b"x")
        good = one("good.txt", b"good data" * 100, zipfile.ZIP_DEFLATED)
        raw = read(good)
        truncated = os.path.join(zips, "truncated.zip")
        write(truncated, raw[:len(raw) - 30])
        bad_central = os.path.join(zips, "bad-central.zip")
        cd = raw.rfind(b"PK\x01\x02")
        write(bad_central, raw[:cd] + b"PK\x01\x03" + raw[cd + 4:])
        bad_local = os.path.join(zips, "bad-local.zip")
        write(bad_local, b"XX" + raw[2:])
        sizes = os.path.join(zips, "sizes.zip")
        patched = bytearray(raw)
        struct.pack_into("<I", patched, 18, 5)  # local compressed size
        write(sizes, patched)

        sparse = self.path("sparse")
        os.makedirs(sparse)
        with open(os.path.join(sparse, "huge"), "wb") as f:
            f.truncate(4 << 30)
        sparse2 = self.path("sparse2")
        os.makedirs(sparse2)
        for n in ("a", "b"):
            with open(os.path.join(sparse2, n), "wb") as f:
                f.truncate(2200 << 20)
        colon = self.path("colon")
        os.makedirs(colon)
        open(os.path.join(colon, "a:b"), "w").close()
        loop = self.path("loop")
        os.makedirs(os.path.join(loop, "inner"))
        os.symlink("..", os.path.join(loop, "inner", "up"))
        fifo = self.path("fifo")
        os.makedirs(fifo)
        os.mkfifo(os.path.join(fifo, "pipe"))
        long_dir = self.path("long")
        os.makedirs(os.path.join(long_dir, "d" * 150))
        open(os.path.join(long_dir, "d" * 150, "f" * 51), "w").close()

        return [
            ("no marker", ["--stub", self.stub_variant("nomarker.exe", no_marker), self.tree], "0 times"),
            ("two markers", ["--stub", self.stub_variant("two.exe", lambda d: d.extend(marker + bytes(60))), self.tree],
             "2 times"),
            ("no free header space", ["--stub", self.stub_variant("gap.exe", fill_gap), self.tree], "not free"),
            ("headers too small", ["--stub", self.stub_variant("tight.exe", tight_headers), self.tree], "no room"),
            ("signed stub", ["--stub", self.stub_variant("signed.exe", signed), self.tree], "signed"),
            ("not a PE", ["--stub", good, self.tree], "not a Windows executable"),
            ("self-extractor as stub", ["--stub", self.build(self.tree, out="made.exe"), self.tree],
             "already has a _tarvok_ section"),
            ("folder entry with data", ["--zip", one("dir/", b"data")], "folder entry \"dir/\" holds data"),
            ("zip64", ["--zip", zip64], "ZIP64"),
            ("file over 4 GiB", [sparse], "over 4 GiB"),
            ("files over 4 GiB together", [sparse2], "more than 4 GiB"),
            ("bzip2 entry", ["--zip", one("b.txt", b"abc" * 100, zipfile.ZIP_BZIP2)], "method 12"),
            ("lzma entry", ["--zip", one("l.txt", b"abc" * 100, zipfile.ZIP_LZMA)], "method 14"),
            ("name of 201 bytes", ["--zip", one("n" * 201)], "201 bytes long"),
            ("path name over 200", [long_dir], "207 bytes long"),
            ("absolute name", ["--zip", one("/etc/passwd")], "is absolute"),
            ("backslash absolute", ["--zip", one("\\windows\\x")], "is absolute"),
            ("drive letter", ["--zip", one("C:x.txt")], "drive letter"),
            ("dot-dot", ["--zip", one("a/../../b.txt")], "\"..\" component"),
            ("dot-dot backslash", ["--zip", one("a\\..\\..\\b.txt")], "\"..\" component"),
            ("dot-dot space", ["--zip", one(".. /b.txt")], "dots and spaces only"),
            ("three dots", ["--zip", one("a/.../b.txt")], "dots and spaces only"),
            ("colon", ["--zip", one("ab:stream")], "\":\""),
            ("colon in a file name", [colon], "\":\""),
            ("device", ["--zip", one("con")], "device \"con\""),
            ("device with extension", ["--zip", one("dir/LPT1.txt")], "device \"LPT1.txt\""),
            ("folder string", ["--folder", "f" * 261, self.tree], "--folder: the text is 261 bytes long, at most 260"),
            ("prompt string", ["--prompt", "p" * 514, self.tree], "at most 513"),
            ("caption string", ["--caption", "c" * 65, self.tree], "at most 64"),
            ("info string", ["--info", "i" * 512, self.tree], "at most 511"),
            ("strings block", ["--folder", "f" * 260, "--prompt", "p" * 513, "--caption", "c" * 64,
                               "--info", "i" * 415, self.tree], "1257 bytes together, at most 1256"),
            ("truncated zip", ["--zip", truncated], "damaged"),
            ("bad central signature", ["--zip", bad_central], "damaged"),
            ("bad local signature", ["--zip", bad_local], "no local header"),
            ("local sizes disagree", ["--zip", sizes], "disagree"),
            ("not a zip", ["--zip", stub()], "end of central directory"),
            ("missing path", [self.path("nothing-here")], "No such file"),
            ("folder loop", [loop], "folder loop"),
            ("special file", [fifo], "not a regular file or folder"),
            ("duplicate names", [os.path.join(self.tree, "sub", "b.txt"), self.tree + "/sub/"], "two paths"),
            ("encrypt with zip", ["--zip", good, "--encrypt", "pw"], "--encrypt works when compressing"),
            ("empty password", ["--encrypt", "", self.tree], "password is empty"),
        ]

    def test_refusals(self):
        for name, args, message in self.cases():
            with self.subTest(name):
                out_dir = self.path("out-" + name.replace(" ", "-"))
                os.makedirs(out_dir)
                out = os.path.join(out_dir, "out.exe")
                if "--stub" not in args:
                    args = ["--stub", stub()] + args
                r = mksfx("-o", out, *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(os.listdir(out_dir), [])

    def test_existing_output_kept(self):
        out = self.path("keep.exe")
        write(out, b"previous")
        r = mksfx("--stub", stub(), "-o", out, "--folder", "f" * 300, self.tree)
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(read(out), b"previous")

    def test_names_near_the_rules_accepted(self):
        # Names that only look like refused ones, and one of exactly 200 bytes.
        accepted = ["n" * 200, "console.txt", "com0", "lpt10.txt", "a..b", "..a", "dir/.hidden", "x/con_/y",
                    "auxiliary/file", "./here.txt", "sp ace/t\u00e9st.txt"]
        zip_path = zip_with(self.path("near.zip"), [(n, b"x", zipfile.ZIP_STORED) for n in accepted])
        exe = self.build("--zip", zip_path)
        self.assertEqual(names(exe), accepted)
        self.assert_self_test(exe)


class Determinism(BuilderTest):
    """Same inputs and options give the same bytes; file times are the
    files' own, stored as DOS local time the way Info-ZIP zip stores them."""

    def test_build_twice(self):
        for stub_name in ("stub32", "stub64"):
            with self.subTest(stub=stub_name):
                first = self.build(self.tree, "--caption", "C", out="1.exe", stub_name=stub_name)
                os.utime(self.path("1.exe"), (0, 0))
                second = self.build(self.tree, "--caption", "C", out="2.exe", stub_name=stub_name)
                self.assertEqual(read(first), read(second))

    def test_dos_times_match_info_zip(self):
        os.utime(os.path.join(self.tree, "a.txt"), (0, 1700000001))  # odd second
        os.utime(os.path.join(self.tree, "zero.txt"), (0, 100000000))  # before 1980
        os.utime(os.path.join(self.tree, "sub", "b.txt"), (0, 1720000000))  # summer time
        for tz in ("UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9"):
            with self.subTest(tz=tz):
                env = dict(os.environ, TZ=tz)
                exe = self.path("t.exe")
                r = mksfx("--stub", stub(), "-o", exe, "-q", self.tree + "/", env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                ref = self.path("ref.zip")
                if os.path.exists(ref):
                    os.remove(ref)
                r = run([tool("zip"), "-q", "-r", "-X", ref, "."], cwd=self.tree, env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                mine = {i.filename: i.date_time for i in infos(exe)}
                theirs = {i.filename: i.date_time for i in infos(ref)}
                for name in ("a.txt", "zero.txt", "sub/b.txt", "rand.bin"):
                    self.assertEqual(mine[name], theirs[name], name)


class SelfTest(BuilderTest):
    """--test finds a changed byte in the image, an entry's data, the end
    record and the entry point; it passes the untouched file."""

    def flipped(self, exe, where, crc_mode):
        data = bytearray(read(exe))
        pe = sfxcheck.Pe(bytes(data))
        _, cfg = sfxcheck.read_config(bytes(data))
        names = {}
        for _, f in sfxcheck.central_records(bytes(data), sfxcheck.find_end_record(bytes(data))[0]):
            at = f[16]
            name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
            names[bytes(data[at + 30:at + 30 + name_len])] = at + 30 + name_len + extra_len
        if where == "code":
            data[pe.sections[0]["raw_offset"] + 5] ^= 0x01
        elif where == "header string":
            data[cfg["headerOffset"]] ^= 0x40
        elif where == "dos stub":
            data[0x50] ^= 0x01
        elif where == "stored data":
            data[names[b"rand.bin"] + 100] ^= 0x01
        elif where == "deflated data":
            data[names[b"a.txt"] + 100] ^= 0x01
        elif where == "end record":
            data[cfg["endRecordOffset"]] ^= 0x01
        elif where == "entry point":
            struct.pack_into("<I", data, pe.optional + 16, pe.entry_point + 1)
        path = self.path("flip-%s-%s.exe" % (where.replace(" ", "-"), crc_mode))
        write(path, data)
        return path

    CASES = [
        # (CRC mode, what changes, messages expected, messages not expected)
        ("skip", "code", ["image CRC"], []),
        ("skip", "header string", ["image CRC"], []),
        ("skip", "dos stub", ["PE checksum"], ["image CRC"]),
        ("whole", "dos stub", ["image CRC"], []),
        ("skip", "stored data", ['entry "rand.bin": CRC'], ["image CRC"]),
        ("skip", "deflated data", ['entry "a.txt"'], ["image CRC"]),
        ("skip", "end record", ["end record"], ["image CRC"]),
        ("skip", "entry point", ["entry point"], ["image CRC"]),
    ]

    def test_flips(self):
        exes = {"skip": self.build(self.tree + "/", out="skip.exe"),
                "whole": self.build(self.tree + "/", "--crc-whole-image", out="whole.exe")}
        for exe in exes.values():
            self.assert_self_test(exe)
        for mode, where, wanted, unwanted in self.CASES:
            with self.subTest(mode=mode, where=where):
                r = mksfx("--test", self.flipped(exes[mode], where, mode))
                self.assertEqual(r.returncode, 1)
                for text in wanted:
                    self.assertIn(text, r.stderr.decode())
                for text in unwanted:
                    self.assertNotIn(text, r.stderr.decode())

    def test_not_a_self_extractor(self):
        r = mksfx("--test", os.path.join(self.tree, "a.txt"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("no configuration block", r.stderr.decode())


class Robustness(BuilderTest):
    """Damaged input never makes the readers step outside their data: --test
    on damaged self-extractors and --zip on damaged ZIPs end with a clear
    exit code, never a crash or a sanitizer report."""

    def assert_clean_exit(self, r, allowed):
        err = r.stderr.decode(errors="replace")
        self.assertIn(r.returncode, allowed, err)
        for sign in ("Sanitizer", "runtime error", "Segmentation"):
            self.assertNotIn(sign, err)

    def damaged(self, data, rng):
        data = bytearray(data)
        kind = rng.randrange(3)
        if kind == 0:
            for _ in range(rng.randrange(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1:
            del data[rng.randrange(len(data)):]
        else:
            at = rng.randrange(len(data) - 4)
            struct.pack_into("<I", data, at, rng.choice([0, 0xFFFFFFFF, 0x7FFFFFFF, len(data), 0xFFFF]))
        return bytes(data)

    def test_damaged_inputs(self):
        rng = random.Random(7)
        exe = read(self.build(self.tree + "/", "--encrypt", "pw", "--level", "1"))
        zip_path = self.path("good.zip")
        r = run([tool("zip"), "-q", "-r", zip_path, "."], cwd=self.tree)
        self.assertEqual(r.returncode, 0)
        good_zip = read(zip_path)
        for i in range(60):
            with self.subTest(case=i):
                bad = self.path("bad.exe")
                write(bad, self.damaged(exe, rng))
                self.assert_clean_exit(mksfx("--test", "--password", "pw", bad), (0, 1))
                self.assert_clean_exit(mksfx("--list", bad), (0, 1))
                write(bad, self.damaged(good_zip, rng))
                out = self.path("wrapped.exe")
                r = mksfx("--stub", stub(), "-o", out, "-q", "--zip", bad)
                self.assert_clean_exit(r, (0, 1))
                if r.returncode == 0:
                    # Whatever was accepted is a sound self-extractor.
                    self.assertEqual(sfxcheck.check(out, stub(), flags=sfxcheck.check_flags(out)), [])


class Encryption(BuilderTest):
    """--encrypt makes entries that other tools decrypt with the password."""

    def test_encrypt(self):
        pw_file = self.path("pw")
        write(pw_file, b"from file\n")
        for args, password in ((["--encrypt", "s3cret"], "s3cret"), (["--encrypt-from-file", pw_file], "from file"),
                               (["--encrypt", "pw", "--level", "0"], "pw")):
            with self.subTest(args=args):
                exe = self.build(self.tree + "/", *args)
                self.assert_accepted(exe, password)
                self.assertEqual(sfxcheck.check(exe, stub(), flags=sfxcheck.CFG_PASSWORD), [])
                self.assert_self_test(exe, "--password", password)
                self.assertTrue(all(i.flag_bits & 1 for i in infos(exe) if not i.is_dir()))
                dest = self.path("x")
                shutil.rmtree(dest, ignore_errors=True)
                r = run([tool("unzip"), "-q", "-P", password, exe, "-d", dest])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(tree_files(dest), tree_files(self.tree))
                for wrong, message in ((["--password", "wrong"], "wrong password"), ([], "give --password")):
                    r = mksfx("--test", *wrong, exe)
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(message, r.stderr.decode())


class CommandLine(BuilderTest):
    def test_help_version_and_usage_errors(self):
        r = mksfx("--help")
        self.assertEqual(r.returncode, 0)
        for option in ("--zip", "--folder", "--prompt-buttons", "--caption-as-title", "--info", "--overwrite",
                       "--auto", "--password-prompt", "--encrypt-from-file", "--level", "--no-image-crc",
                       "--crc-whole-image", "--no-end-check", "--test", "--list", "DOS local time"):
            self.assertIn(option, r.stdout.decode())
        r = mksfx("--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"mksfx "))
        for args, message in ((["--bogus"], "unknown option"), (["-o"], "needs an argument"),
                              ([self.tree], "no output file"), (["-o", self.path("x.exe")], "nothing to put in"),
                              (["-o", self.path("x.exe"), "--zip", "a.zip", self.tree], "not both"),
                              (["--level", "10", "-o", self.path("x.exe"), self.tree], "--level"),
                              (["--prompt-buttons", "maybe"], "--prompt-buttons"),
                              (["--test"], "exactly one file")):
            with self.subTest(args=args):
                r = mksfx(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(self.path("x.exe")))

    def test_default_stub_beside_mksfx(self):
        # mksfx finds stub32.exe in its own folder.
        stub()
        exe = self.path("d.exe")
        r = mksfx("-o", exe, self.tree)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(sfxcheck.check(exe, os.path.join(os.path.dirname(MKSFX), "stub32.exe")), [])

    def test_output_excluded_from_inputs(self):
        # The previous output inside the packed folder is not packed again.
        out = os.path.join(self.tree, "setup.exe")
        for _ in range(2):
            r = mksfx("--stub", stub(), "-o", out, "-q", self.tree + "/")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertNotIn("setup.exe", names(out))


class Signing(BuilderTest):
    """The default CRC mode keeps the file signable: a signed
    self-extractor still passes --test; with the whole-image CRC it cannot."""

    def test_sign(self):
        openssl, signer = tool("openssl"), tool("osslsigncode")
        key, cert = self.path("key.pem"), self.path("cert.pem")
        r = run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                 "-days", "2", "-subj", "/CN=Tarvok test"])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        for args, passes in (([], True), (["--crc-whole-image"], False)):
            with self.subTest(args=args):
                exe = self.build(self.tree + "/", *args)
                signed = self.path("signed.exe")
                if os.path.exists(signed):
                    os.remove(signed)
                r = run([signer, "sign", "-certs", cert, "-key", key, "-in", exe, "-out", signed])
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                r = mksfx("--test", signed)
                self.assertEqual(r.returncode == 0, passes, r.stderr.decode())
                r = run([tool("unzip"), "-tq", signed])
                self.assertEqual(r.returncode, 0, r.stdout.decode())


if __name__ == "__main__":
    unittest.main()
