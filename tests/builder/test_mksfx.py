"""End-to-end tests of the builder, mksfx, against tools that nobody here
wrote: Info-ZIP zip/unzip, 7-Zip, bsdtar, jar, Python's zipfile, objdump and
osslsigncode. Every self-extractor made here is also checked field by field
by sfxcheck, which reads the PE and the configuration block on its own.

Environment: MKSFX (the builder: out/mksfx, or out/mksfx.exe under Wine, see
builders.py) and TARVOK_OUT (the folder with stub32.exe and stub64.exe). The
same tables run against both builders; a case that cannot apply to the
builder for Windows says why and is skipped there.
"""
import os
import random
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
from builders import MKSFX, OUT, not_on_windows, tool  # noqa: E402
STUBS = {"stub32": os.path.join(OUT, "stub32.exe"), "stub64": os.path.join(OUT, "stub64.exe")}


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
    return builders.run(args, env=env)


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
        builders.require(self)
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
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))
        r = run([tool("7z", "7zz"), "t", "-p" + (password or "")] + [exe])
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace"))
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

        colon = self.path("colon")
        os.makedirs(colon)
        open(os.path.join(colon, "a:b"), "w").close()
        loop = self.path("loop")
        os.makedirs(os.path.join(loop, "inner"))
        os.symlink("..", os.path.join(loop, "inner", "up"))
        fifo = self.path("fifo")
        os.makedirs(fifo)
        os.mkfifo(os.path.join(fifo, "pipe"))
        # File names whose bytes are not UTF-8: Latin-1, and an overlong
        # encoding of "/".
        not_utf8 = {}
        for case, raw in (("latin1", b"caf\xe9.txt"), ("overlong", b"a\xc0\xafb")):
            not_utf8[case] = self.path("names-" + case)
            os.makedirs(not_utf8[case])
            open(os.path.join(os.fsencode(not_utf8[case]), raw), "w").close()
        long_dir = self.path("long")
        os.makedirs(os.path.join(long_dir, "d" * 150))
        open(os.path.join(long_dir, "d" * 150, "f" * 51), "w").close()
        # Names that Windows takes for one: by case, in a folder and in a ZIP.
        cased = self.path("cased")
        os.makedirs(cased)
        for name in ("README", "readme"):
            write(os.path.join(cased, name), name.encode())
        info = zipfile.ZipInfo

        def attributes(name, system, external):
            z = info(name)
            z.create_system, z.external_attr = system, external
            return z

        def entries(path, items):
            with zipfile.ZipFile(path, "w") as zf:
                for item in items:
                    zf.writestr(item if isinstance(item, info) else info(item), b"x")
            return path

        # An Info-ZIP Unicode path field (0x7075) for the stored name.
        def unicode_path(stored, name):
            z = info(stored)
            field = struct.pack("<BI", 1, zlib.crc32(stored.encode())) + name.encode()
            z.extra = struct.pack("<HH", 0x7075, len(field)) + field
            return z

        # A deflated entry whose data no longer matches its CRC: the records
        # are sound, so only a test of the finished file finds it.
        damaged = os.path.join(zips, "damaged-data.zip")
        body = bytearray(read(good))
        body[30 + len("good.txt") + 5] ^= 0x55
        write(damaged, body)
        symlinked = None
        if shutil.which("zip"):
            links = self.path("links")
            os.makedirs(links)
            write(os.path.join(links, "target.txt"), b"target")
            os.symlink("target.txt", os.path.join(links, "link.txt"))
            symlinked = os.path.join(zips, "symlink.zip")
            run(["zip", "-q", "-y", symlinked, "target.txt", "link.txt"], cwd=links)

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
            ("trailing dot", ["--zip", one("dir./b.txt")], "ends in a dot or a space (\"dir.\")"),
            ("trailing space", ["--zip", one("b.txt ")], "ends in a dot or a space"),
            ("colon", ["--zip", one("ab:stream")], "\":\""),
            ("colon in a file name", [colon], "\":\""),
            ("Latin-1 file name", [not_utf8["latin1"]], 'entry name "names-latin1/caf\\xE9.txt" is not valid UTF-8'),
            ("overlong UTF-8 file name", [not_utf8["overlong"]], "a\\xC0\\xAFb\" is not valid UTF-8"),
            ("device", ["--zip", one("con")], "device \"con\""),
            ("device with extension", ["--zip", one("dir/LPT1.txt")], "device \"LPT1.txt\""),
            ("device with a superscript digit", ["--zip", one("com\u00b2.txt")], "device \"com\u00b2.txt\""),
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
            ("names by case in a folder", [cased], 'entries "cased/README" and "cased/readme" would be one file'),
            ("names by case in a zip", ["--zip", entries(os.path.join(zips, "case.zip"), ["Read.Me", "READ.ME"])],
             'entries "Read.Me" and "READ.ME" would be one file'),
            ("non-ASCII names by case", ["--zip", entries(os.path.join(zips, "umlaut.zip"), ["ä.txt", "Ä.txt"])],
             "would be one file"),
            ("file and folder by case", ["--zip", entries(os.path.join(zips, "filefolder.zip"), ["docs", "Docs/a.txt"])],
             'entries "docs" and "Docs/" would be one name on Windows, a file and a folder'),
            ("name twice", ["--zip", entries(os.path.join(zips, "twice.zip"), ["same.txt", "same.txt"])],
             'entry "same.txt" is in the archive twice'),
            ("folder without its slash",
             ["--zip", entries(os.path.join(zips, "dirnoslash.zip"), [attributes("dir", 3, 0o40755 << 16 | 0x10)])],
             'entry "dir" is a folder whose name lacks the trailing "/"'),
            ("DOS folder without its slash",
             ["--zip", entries(os.path.join(zips, "dosdir.zip"), [attributes("dir", 0, 0x10)])], "lacks the trailing"),
            ("symbolic link from Python",
             ["--zip", entries(os.path.join(zips, "pylink.zip"), [attributes("l", 3, 0o120777 << 16)])],
             'entry "l" is a symbolic link'),
            ("symbolic link from zip -y", ["--zip", symlinked], 'entry "link.txt" is a symbolic link'),
            ("Unicode path field over 200 bytes",
             ["--zip", entries(os.path.join(zips, "longfield.zip"), [unicode_path("short.txt", "é" * 148)])],
             "(from its Unicode path field 0x7075) is 296 bytes long"),
            ("Unicode path field with a forbidden character",
             ["--zip", entries(os.path.join(zips, "fieldchar.zip"), [unicode_path("plain.txt", "what?.txt")])],
             'entry name "what?.txt" (from its Unicode path field 0x7075)'),
            ("damaged data", ["--zip", damaged], "fails its test, so it was not written"),
            ("encrypt with zip", ["--zip", good, "--encrypt", "pw"], "--encrypt works when compressing"),
            ("empty password", ["--encrypt", "", self.tree], "password is empty"),
            ("encryption without encrypt", ["--encryption", "aes128", self.tree], "--encryption goes with --encrypt"),
            ("unknown encryption", ["--encrypt", "pw", "--encryption", "aes512", self.tree], "expected aes256"),
        ]

    # Cases with no Windows form, and why.
    NOT_ON_WINDOWS = {
        "special file": "a FIFO is a POSIX file type; a Windows folder holds files and folders alone",
        "Latin-1 file name": "Windows file names are UTF-16 text, never bytes that are not UTF-8",
        "overlong UTF-8 file name": "Windows file names are UTF-16 text, never bytes that are not UTF-8",
        "names by case in a folder": "a Windows folder cannot hold two names that differ only in case",
    }

    def test_refusals(self):
        for name, args, message in self.cases():
            with self.subTest(name):
                if None in args:
                    self.skipTest("Info-ZIP zip is not installed")
                if name in self.NOT_ON_WINDOWS:
                    not_on_windows(self, self.NOT_ON_WINDOWS[name])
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


class WrittenNames(BuilderTest):
    """The builder lists, checks and runs an entry by the name the stub
    writes, the Unicode path field's name (0x7075) when its CRC matches the
    stored name; and it tests the finished file before it takes its name.
    (The code pages: test_payloads.OemNames.)"""

    def zip_of(self, name, infos_and_data):
        path = self.path(name)
        with zipfile.ZipFile(path, "w") as zf:
            for z, data in infos_and_data:
                zf.writestr(z, data)
        return path

    @staticmethod
    def unicode_path(stored, name, crc_of=None):
        z = zipfile.ZipInfo(stored)
        crc = zlib.crc32((crc_of or stored).encode())
        field = struct.pack("<BI", 1, crc) + name.encode()
        z.extra = struct.pack("<HH", 0x7075, len(field)) + field
        return z

    def listed(self, exe):
        r = mksfx("--list", exe)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r.stdout.decode()

    def test_unicode_path_field_names_the_file(self):
        renamed = self.zip_of("renamed.zip", [(self.unicode_path("readme.txt", "setup.exe"), b"MZ program"),
                                              (self.unicode_path("stale.txt", "ignored.exe", crc_of="other"), b"s")])
        exe = self.build("--zip", renamed, "--run", "setup.exe")
        text = self.listed(exe)
        # A field made for another name is not the stub's: the stored name holds.
        self.assertIn(" setup.exe\n", text)
        self.assertIn(" stale.txt\n", text)
        self.assertNotIn("readme.txt", text)
        self.assert_self_test(exe)
        for program in ("readme.txt", "ignored.exe"):
            with self.subTest(program):
                r = mksfx("--stub", stub(), "-o", self.path("no.exe"), "--zip", renamed, "--run", program)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn('PROGRAM "%s"' % program, r.stderr.decode())
        # Windows finds the program whatever the case of its letters.
        self.build("--zip", renamed, "--run", "SETUP.EXE", out="upper.exe")

    def test_no_verify_writes_what_the_test_would_refuse(self):
        good = self.zip_of("good.zip", [(zipfile.ZipInfo("good.txt"), b"good data" * 100)])
        body = bytearray(read(good))
        body[30 + len("good.txt") + 5] ^= 0x55
        write(good, body)
        exe = self.build("--zip", good, "--no-verify")
        r = mksfx("--test", exe)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("good.txt", r.stderr.decode())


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
        elif where == "loaded size":
            last = pe.sections[-1]
            struct.pack_into("<I", data, last["at"] + 8, last["raw_size"] + 1)
        elif where == "certificate table":
            # A signature whose table would overlap the archive.
            struct.pack_into("<II", data, pe.certificate_entry, cfg["archiveStart"], 64)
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
        ("skip", "loaded size", ["VirtualSize"], []),
        ("skip", "certificate table", ["certificate table: at offset"], ["image CRC"]),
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
    """--encryption traditional makes entries that other tools, Info-ZIP
    unzip among them, decrypt with the password (zip AES, the default, is
    tested in test_payloads.py)."""

    def test_encrypt(self):
        pw_file = self.path("pw")
        write(pw_file, b"from file\n")
        old = ["--encryption", "traditional"]
        for args, password in ((["--encrypt", "s3cret"] + old, "s3cret"),
                               (["--encrypt-from-file", pw_file] + old, "from file"),
                               (["--encrypt", "pw", "--level", "0"] + old, "pw")):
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
                       "--crc-whole-image", "--no-end-check", "--test", "--list", "DOS local time",
                       "--sign-with CERT KEY", "--sign-pass-file", "--quiet", "not valid UTF-8",
                       "Exit codes of the self-extractor", "--run \"PROGRAM [ARGUMENTS]\"", "--temp", "--elevate"):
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

    def test_default_stub(self):
        # Without --stub, mksfx takes stub32.exe from its own folder, else
        # from ../share/tarvok-sfx/ (the install layout), and names the first
        # place when neither has one. A copy of the builder in bin/ of each
        # layout: the stubs placed (a stub64.exe named stub32.exe tells
        # which place won) and the stub it must take (None: refused).
        stub32, stub64 = stub("stub32"), stub("stub64")
        installed = os.path.join("share", "tarvok-sfx", "stub32.exe")
        cases = [
            ("beside", {"bin/stub32.exe": stub32}, stub32),
            ("installed", {installed: stub32}, stub32),
            ("beside first", {"bin/stub32.exe": stub64, installed: stub32}, stub64),
            ("none", {}, None),
        ]
        for name, placed, expected in cases:
            with self.subTest(name):
                root = self.path("layout-" + name.replace(" ", "-"))
                builder = os.path.join(root, "bin", os.path.basename(MKSFX))
                os.makedirs(os.path.dirname(builder))
                shutil.copy(MKSFX, builder)
                for place, source in placed.items():
                    os.makedirs(os.path.dirname(os.path.join(root, place)), exist_ok=True)
                    shutil.copy(source, os.path.join(root, place))
                exe = os.path.join(root, "d.exe")
                r = builders.run(["-o", exe, self.tree], program=builder)
                if expected is None:
                    self.assertEqual(r.returncode, 1)
                    self.assertRegex(r.stderr.decode(), r"bin[/\\]stub32\.exe: ")
                    self.assertFalse(os.path.exists(exe))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(sfxcheck.check(exe, expected), [])

    def test_output_excluded_from_inputs(self):
        # The previous output inside the packed folder is not packed again.
        out = os.path.join(self.tree, "setup.exe")
        for _ in range(2):
            r = mksfx("--stub", stub(), "-o", out, "-q", self.tree + "/")
            self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertNotIn("setup.exe", names(out))


class Installer(BuilderTest):
    """--run, --temp and --elevate: the command as header string 2 with
    its flag bits, the manifest's run level, and the refusals."""

    def setUp(self):
        super().setUp()
        self.app = os.path.join(self.dir, "app")
        for name in ("setup.exe", "bin/inst all.msi", "go.CMD", "old.bat", "readme.txt", "bin/empty/"):
            path = os.path.join(self.app, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if not name.endswith("/"):
                write(path, name.encode())

    # options -> flags and header string 2
    ACCEPTED = [
        (["--run", "setup.exe"], sfxcheck.CFG_RUN, b"setup.exe"),
        (["--run", "SETUP.EXE /S"], sfxcheck.CFG_RUN, b"SETUP.EXE /S"),
        (["--run", 'setup.exe  /dir "C:\\Program Files\\X" 100%'], sfxcheck.CFG_RUN,
         b'setup.exe /dir "C:\\Program Files\\X" 100%'),
        (["--run", '"bin/inst all.msi" /qn'], sfxcheck.CFG_RUN, b'"bin\\inst all.msi" /qn'),
        (["--run", "go.cmd"], sfxcheck.CFG_RUN, b"go.cmd"),
        (["--run", "old.bat x", "--temp"], sfxcheck.CFG_RUN | sfxcheck.CFG_TEMP, b"old.bat x"),
        (["--run", "setup.exe", "--folder", "C:\\X"], sfxcheck.CFG_RUN, b"setup.exe"),
    ]

    def test_accepted(self):
        for args, flags, command in self.ACCEPTED:
            with self.subTest(args=args):
                exe = self.build(self.app + "/", *args)
                folder = args[args.index("--folder") + 1].encode() if "--folder" in args else b""
                strings = (folder, command, b"", b"", b"")
                self.assertEqual(sfxcheck.check(exe, stub(), flags=flags, strings=strings), [])
                self.assert_self_test(exe)
                r = mksfx("--list", exe)
                self.assertIn('run: "%s"' % command.decode(), r.stdout.decode())
                self.assertEqual("new temporary folder" in r.stdout.decode(), "--temp" in args)

    def test_elevate(self):
        # The run level changes in place; image CRC, checksum and --test
        # hold either way, for both stubs and all CRC modes.
        for stub_name in ("stub32", "stub64"):
            for crc, args in (("skip", []), ("whole", ["--crc-whole-image"]), ("none", ["--no-image-crc"])):
                with self.subTest(stub=stub_name, crc=crc):
                    exe = self.build(self.app + "/", "--elevate", *args, stub_name=stub_name,
                                     out="e-%s-%s.exe" % (stub_name, crc))
                    self.assertEqual(sfxcheck.check(exe, stub(stub_name), crc=crc, elevate=True), [])
                    self.assert_accepted(exe)
                    self.assert_self_test(exe)
                    r = mksfx("--list", exe)
                    self.assertIn("administrator", r.stdout.decode())
        plain = self.build(self.app + "/", "--run", "setup.exe", out="plain.exe")
        self.assertNotIn("administrator", mksfx("--list", plain).stdout.decode())

    def test_refused(self):
        # options, exit status, message
        cases = [
            (["--run", "missing.exe"], 1, 'PROGRAM "missing.exe" is not a file of the archive'),
            (["--run", "bin/inst all.msi"], 1, 'PROGRAM "bin/inst" must end in .exe'),
            (["--run", "readme.txt"], 1, "must end in .exe, .bat, .cmd or .msi"),
            (["--run", "../setup.exe"], 1, '"..\" component'),
            (["--run", "..\\setup.exe"], 1, '"..\" component'),
            (["--run", "/setup.exe"], 1, "is absolute"),
            (["--run", "C:\\setup.exe"], 1, "drive letter"),
            (["--run", "bin/empty/"], 1, "names a folder"),
            (["--run", '"setup.exe'], 1, "quote after PROGRAM is missing"),
            (["--run", '"setup.exe"/S'], 1, "a blank must follow"),
            (["--run", "setup.exe " + "a" * 251], 1, "at most 260 fit"),
            (["--run", "setup.exe /D=C:\\Größe"], 1, "--run: the command must be ASCII"),
            (["--run", ""], 2, "--run: give the PROGRAM"),
            (["--temp"], 2, "--temp goes with --run"),
            (["--run", "setup.exe", "--elevate"], 2, "--elevate with --run needs --temp"),
            (["--run", "setup.exe", "--span", "1440k"], 2, "do not go with a spanned set"),
            (["--elevate", "--stub", self.build(self.app + "/", "--elevate", out="elevated.exe")], 1,
             "already has a _tarvok_ section"),
        ]
        for args, status, message in cases:
            with self.subTest(args=[a[:30] for a in args]):
                out_dir = self.path("refused")
                shutil.rmtree(out_dir, ignore_errors=True)
                os.makedirs(out_dir)
                if "--stub" not in args:
                    args = ["--stub", stub()] + args
                r = mksfx("-o", os.path.join(out_dir, "out.exe"), *args, self.app + "/")
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(os.listdir(out_dir), [])

    def test_stub_without_run_level(self):
        # A stub whose manifest lacks the padded run level cannot be elevated.
        data = read(stub()).replace(sfxcheck.AS_INVOKER, b'level="asInvoker"' + b"\t" * 11)
        write(self.path("old-stub.exe"), data)
        r = mksfx("--stub", self.path("old-stub.exe"), "-o", self.path("o.exe"), "--elevate", self.app)
        self.assertEqual(r.returncode, 1)
        self.assertIn("run level is not found exactly once", r.stderr.decode())


class Signing(BuilderTest):
    """The default CRC mode keeps the file signable: a signed
    self-extractor still passes --test; with the whole-image CRC it cannot.
    --sign-with signs the finished file through osslsigncode, and when it
    cannot, writes nothing: no output, no temporary file, and a previous
    output stays as it was."""

    def setUp(self):
        super().setUp()
        self.openssl, self.signer = tool("openssl"), tool("osslsigncode")
        self.key, self.cert = self.certificate("test")

    def certificate(self, name, password=None):
        """A throw-away self-signed certificate and its key (PEM)."""
        key, cert = self.path(name + "-key.pem"), self.path(name + "-cert.pem")
        args = [self.openssl, "req", "-x509", "-newkey", "rsa:2048", "-keyout", key, "-out", cert,
                "-days", "2", "-subj", "/CN=Tarvok test " + name]
        args += ["-passout", "pass:" + password] if password else ["-nodes"]
        r = run(args)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return key, cert

    def assert_verified(self, exe):
        r = run([self.signer, "verify", "-CAfile", self.cert, "-in", exe])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())

    def test_sign(self):
        for args, passes in (([], True), (["--crc-whole-image"], False)):
            with self.subTest(args=args):
                exe = self.build(self.tree + "/", *args)
                signed = self.path("signed.exe")
                if os.path.exists(signed):
                    os.remove(signed)
                r = run([self.signer, "sign", "-certs", self.cert, "-key", self.key, "-in", exe, "-out", signed])
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                r = mksfx("--test", signed)
                self.assertEqual(r.returncode == 0, passes, r.stderr.decode())
                r = run([tool("unzip"), "-tq", signed])
                self.assertEqual(r.returncode, 0, r.stdout.decode())

    # The cases that need a real signature made by the builder.
    REAL_SIGNER = "no Windows build of osslsigncode here; the Wine table mksfx_exe runs a stand-in"

    def test_sign_with(self):
        # Both stubs, without an image CRC, and a wrapped ZIP with a comment
        # (the end record is no longer the file's last bytes once signed).
        not_on_windows(self, self.REAL_SIGNER)
        wrapped = zip_with(self.path("c.zip"), [("a.txt", b"abc" * 1000, zipfile.ZIP_DEFLATED)])
        with zipfile.ZipFile(wrapped, "a") as zf:
            zf.comment = b"wrapped comment"
        cases = [("stub32", [self.tree + "/"], "skip"), ("stub64", [self.tree + "/"], "skip"),
                 ("stub32", [self.tree + "/", "--no-image-crc"], "none"), ("stub32", ["--zip", wrapped], "skip"),
                 ("stub32", [self.tree + "/", "--elevate"], "skip")]
        for i, (stub_name, args, crc) in enumerate(cases):
            with self.subTest(stub=stub_name, args=args[1:]):
                out = "s%d.exe" % i
                r = mksfx("--stub", stub(stub_name), "-o", self.path(out), "--sign-with", self.cert, self.key, *args)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout.decode(), "%s: written and signed\n" % self.path(out))
                exe = self.path(out)
                self.assertTrue(os.access(exe, os.X_OK))
                self.assert_verified(exe)
                self.assertTrue(sfxcheck.Pe(read(exe)).certificate_size > 0)
                self.assertEqual(sfxcheck.check(exe, stub(stub_name), crc=crc, elevate="--elevate" in args), [])
                self.assert_accepted(exe)
                self.assert_self_test(exe)
                r = mksfx("--list", exe)
                self.assertIn("signed: certificate table of", r.stdout.decode())
                if args[0] != "--zip":
                    dest = self.path("x%d" % i)
                    r = run([tool("unzip"), "-q", exe, "-d", dest])
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    self.assertEqual(tree_files(dest), tree_files(self.tree))
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".")], [], "temporary file left")

    def test_reproducible_with_source_date_epoch(self):
        not_on_windows(self, self.REAL_SIGNER)
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        outputs = []
        for name in ("r1.exe", "r2.exe"):
            r = mksfx("--stub", stub(), "-o", self.path(name), "-q", "--sign-with", self.cert, self.key,
                      self.tree, env=env)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            outputs.append(read(self.path(name)))
        self.assertEqual(outputs[0], outputs[1])

    def test_key_with_password(self):
        not_on_windows(self, self.REAL_SIGNER)
        key, cert = self.certificate("locked", password="open sesame")
        for password, ok in (("open sesame", True), ("wrong", False)):
            with self.subTest(password=password):
                pass_file = self.path("pass.txt")
                write(pass_file, password.encode() + b"\n")
                out = self.path("locked-%s.exe" % password.replace(" ", "-"))
                r = mksfx("--stub", stub(), "-o", out, "--sign-with", cert, key, "--sign-pass-file", pass_file,
                          self.tree)
                self.assertEqual(r.returncode == 0, ok, r.stderr.decode())
                self.assertEqual(os.path.exists(out), ok)
                if ok:
                    r = run([self.signer, "verify", "-CAfile", cert, "-in", out])
                    self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())

    def test_failures_write_nothing(self):
        other_key, _ = self.certificate("other")
        path = os.environ.get("PATH", "")
        fails, fails_env = builders.fake_signer(self.path("fails"), 3, "cannot sign today")
        silent, silent_env = builders.fake_signer(self.path("silent"), 0)
        cases = [
            # name, PATH, its environment, --sign-with arguments, messages
            ("no osslsigncode", self.path("empty-bin"), {}, [self.cert, self.key], ["osslsigncode is not on PATH"]),
            ("key of another certificate", path, {}, [self.cert, other_key], ["osslsigncode failed"]),
            ("missing certificate", path, {}, [self.path("nothing.pem"), self.key], ["No such file"]),
            ("signer fails", fails, fails_env, [self.cert, self.key],
             ["exit status 3", "osslsigncode: cannot sign today"]),
            ("signer writes nothing", silent, silent_env, [self.cert, self.key], ["osslsigncode failed"]),
        ]
        for name, search_path, signer_env, sign_args, messages in cases:
            with self.subTest(name):
                if name == "key of another certificate":
                    not_on_windows(self, self.REAL_SIGNER)
                out_dir = self.path("out-" + name.replace(" ", "-"))
                os.makedirs(out_dir)
                out = os.path.join(out_dir, "out.exe")
                write(out, b"previous")
                r = mksfx("--stub", stub(), "-o", out, "--sign-with", *sign_args, self.tree,
                          env=dict(os.environ, PATH=search_path, **signer_env))
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                for message in messages:
                    self.assertIn(message, r.stderr.decode())
                self.assertEqual(os.listdir(out_dir), ["out.exe"])
                self.assertEqual(read(out), b"previous")

    def test_usage_errors(self):
        out = self.path("u.exe")
        for args, message in (([self.tree, "--sign-with", self.cert], "two arguments"),
                              (["--sign-with", self.cert, "--level", "1", self.tree], "two arguments"),
                              (["--crc-whole-image", "--sign-with", self.cert, self.key, self.tree], "--crc-whole-image"),
                              (["--span", "1440k", "--sign-with", self.cert, self.key, self.tree], "spanned set"),
                              (["--sign-pass-file", self.cert, self.tree], "goes with --sign-with")):
            with self.subTest(args=args):
                r = mksfx("--stub", stub(), "-o", out, *args)
                self.assertEqual(r.returncode, 2, r.stderr.decode())
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(out))


def on_terminal(args, env=None):
    """Runs ARGS with stderr on a pseudo-terminal; returns the exit status,
    stdout and everything written to the terminal."""
    import pty
    master, slave = pty.openpty()
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave, env=env)
    os.close(slave)
    seen = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the program has ended
            break
        if not chunk:
            break
        seen.append(chunk)
    os.close(master)
    # Line ends as on POSIX (a Windows builder ends its lines with CR LF).
    stdout = proc.stdout.read().replace(b"\r\n", b"\n")
    proc.stdout.close()
    return proc.wait(), stdout, b"".join(seen)


class ProgressLine(BuilderTest):
    """While building, files and bytes done are drawn on one line of stderr
    when it is a terminal: redrawn in place, a few times a second, ending with
    the totals. Nothing is drawn when stderr is not a terminal, or with
    --quiet."""

    FILES = 301

    def big_input(self):
        root = self.path("big")
        os.makedirs(os.path.join(root, "small"))
        write(os.path.join(root, "big.bin"), random.Random(3).randbytes(16 << 20))
        for i in range(self.FILES - 1):
            write(os.path.join(root, "small", "f%03d.txt" % i), b"small file %d\n" % i * 50)
        zip_path = self.path("big.zip")
        r = run([tool("zip"), "-q", "-r", "-1", zip_path, "."], cwd=root)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return root, zip_path

    def test_terminal_and_not(self):
        root, zip_path = self.big_input()
        # Files and bytes: the input files, or the archive's entries (with
        # zip's folder entry) and their stored data.
        totals = {"files": (self.FILES, sum(len(d) for d in tree_files(root).values())),
                  "zip": (len(infos(zip_path)), sum(i.compress_size for i in infos(zip_path)))}
        for mode, args in (("files", [root + "/"]), ("zip", ["--zip", zip_path])):
            with self.subTest(mode=mode, stderr="terminal"):
                not_on_windows(self, "Wine shows a Windows console on a terminal through a renderer of its "
                                     "own, which redraws the screen in escape sequences")
                out = self.path("t-%s.exe" % mode)
                status, stdout, seen = on_terminal(builders.command(["--stub", stub(), "-o", out] + args),
                                                   env=builders.wine_env(None) if builders.WINDOWS else None)
                self.assertEqual(status, 0, seen.decode(errors="replace"))
                self.assertEqual(stdout.decode(), "%s: written\n" % out)
                text = seen.decode()
                lines = [line.strip() for line in text.replace("\r\n", "\n").split("\r") if line.strip()]
                self.assertTrue(lines, text)
                self.assertTrue(all(line.startswith("mksfx: ") for line in lines), text)
                count, size = totals[mode]
                final = "mksfx: %d of %d files, %.1f MB of %.1f MB (100%%)" % (count, count, size / 1e6, size / 1e6)
                self.assertEqual(lines[-1], final)
                # Redrawn in place, not once per file.
                self.assertLess(len(lines), self.FILES // 2, text)
                self.assertTrue(text.endswith("\r\n") or text.endswith("\n"), repr(text[-20:]))
                self.assert_self_test(out)
            with self.subTest(mode=mode, stderr="pipe"):
                r = mksfx("--stub", stub(), "-o", self.path("p-%s.exe" % mode), *args)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stderr, b"")
            for quiet in ("-q", "--quiet"):
                with self.subTest(mode=mode, stderr="terminal", quiet=quiet):
                    out = self.path("q-%s.exe" % mode)
                    status, stdout, seen = on_terminal(builders.command(["--stub", stub(), "-o", out, quiet] + args),
                                                       env=builders.wine_env(None) if builders.WINDOWS else None)
                    self.assertEqual(status, 0, seen.decode(errors="replace"))
                    self.assertEqual((stdout, seen), (b"", b""))


def raw_names(path):
    """(name bytes, local flags, central flags) of every entry, read from
    the records themselves."""
    data = read(path)
    end, _ = sfxcheck.find_end_record(data)
    found = []
    for at, f in sfxcheck.central_records(data, end):
        name = data[at + 46:at + 46 + f[10]]
        local = f[16]
        local_name_len = struct.unpack_from("<H", data, local + 26)[0]
        assert data[local + 30:local + 30 + local_name_len] == name
        found.append((name, struct.unpack_from("<H", data, local + 6)[0], f[3]))
    return found


class UnicodeNames(BuilderTest):
    """A non-ASCII file name is stored as UTF-8 with flag bit 11 in both its
    headers, and other tools read it back exactly; ASCII names stay
    unflagged; --zip keeps names and flags as they are; --list shows UTF-8
    names as text and other bytes outside ASCII as \\xNN."""

    NAMES = ["caf\u00e9.txt", "\u00dcml\u00e4ute/na\u00efve r\u00e9sum\u00e9.txt", "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt",
             "\u4e2d\u6587.txt", "plain.txt", "\u7a7a/"]

    def unicode_tree(self):
        root = os.path.join(os.fsencode(self.dir), b"uni")
        for i, name in enumerate(self.NAMES):
            path = os.path.join(root, name.encode("utf-8"))
            if name.endswith("/"):
                os.makedirs(path)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write(path, ("file %d: %s\n" % (i, name)).encode("utf-8") * 40)
        return root

    @staticmethod
    def byte_tree(root):
        found = {}
        for folder, dirs, files in os.walk(root):
            for d in dirs:
                if not os.listdir(os.path.join(folder, d)):
                    found[os.path.relpath(os.path.join(folder, d), root) + b"/"] = None
            for f in files:
                found[os.path.relpath(os.path.join(folder, f), root)] = read(os.path.join(folder, f))
        return found

    def test_names_read_back(self):
        root = self.unicode_tree()
        exe = self.build(os.fsdecode(root) + "/")
        self.assertEqual(sfxcheck.check(exe, stub()), [])
        self.assert_accepted(exe)
        self.assert_self_test(exe)
        expected = sorted(n.encode("utf-8") for n in self.NAMES)
        for name, local_flags, central_flags in raw_names(exe):
            with self.subTest(name=name):
                self.assertEqual(local_flags, central_flags)
                self.assertEqual(bool(local_flags & 0x800), not name.isascii())
        self.assertEqual([n for n, _, _ in raw_names(exe)], expected)
        self.assertEqual(names(exe), sorted(self.NAMES, key=lambda n: n.encode("utf-8")))
        utf8 = dict(os.environ, LC_ALL="C.UTF-8")
        want = self.byte_tree(root)
        for reader, args in (("unzip", [tool("unzip"), "-q", exe, "-d"]),
                             ("7z", [tool("7z", "7zz"), "x", "-tzip", "-bd", "-y", exe, "-o"])):
            with self.subTest(reader=reader):
                dest = os.path.join(self.dir, "x-" + reader)
                args = args[:-1] + [args[-1] + dest] if reader == "7z" else args + [dest]
                r = run(args, env=utf8)
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                self.assertEqual(self.byte_tree(os.fsencode(dest)), want)
        r = mksfx("--list", exe)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        for name in self.NAMES:
            self.assertIn(" " + name + "\n", r.stdout.decode("utf-8"))

    def test_ascii_names_unflagged(self):
        exe = self.build(self.tree + "/")
        found = raw_names(exe)
        self.assertEqual([(f, c) for _, f, c in found], [(0, 0)] * len(found))

    def test_zip_keeps_names_and_flags(self):
        # A UTF-8 name flagged by Python's zipfile, and a name in a code page
        # (byte 0xE9) without the flag.
        zip_path = zip_with(self.path("in.zip"), [("na\u00efve.txt", b"one", zipfile.ZIP_STORED),
                                                  ("caf?.txt", b"two", zipfile.ZIP_STORED)])
        data = bytearray(read(zip_path))
        for at in [i for i in range(len(data)) if data.startswith(b"caf?.txt", i)]:
            data[at + 3] = 0xE9
        write(zip_path, data)
        exe = self.build("--zip", zip_path)
        self.assertEqual(raw_names(exe), raw_names(zip_path))
        self.assertEqual([(n, f & 0x800) for n, f, _ in raw_names(exe)],
                         [("na\u00efve.txt".encode("utf-8"), 0x800), (b"caf\xe9.txt", 0)])
        self.assert_self_test(exe)
        listing = mksfx("--list", exe).stdout.decode("utf-8")
        self.assertIn(" na\u00efve.txt\n", listing)
        # Without the flag the name is listed as the stub reads it: in the
        # ANSI code page (1252, a Western European Windows's).
        self.assertIn(" caf\u00e9.txt\n", listing)


if __name__ == "__main__":
    unittest.main()
