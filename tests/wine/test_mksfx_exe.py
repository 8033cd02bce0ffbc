"""The builder for Windows (out/mksfx.exe) under Wine, beside the Linux
builder (out/mksfx): from the same folder, time zone and SOURCE_DATE_EPOCH
the two write the same bytes; the Windows one reads Unicode names under a
path past MAX_PATH, leaves no temporary file when Ctrl-C stops it, checks
self-extractors made on Linux as the Linux builder does, and runs the signer
that it finds on PATH with every argument as given.

The builder's option and refusal tables run against mksfx.exe too, from
tests/builder (the ctest tests wine.builder.*).
"""

import os
import random
import shutil
import subprocess
import unittest
import zipfile

import harness
from harness import OUT, WineTest, windows_path

EPOCH = "1700000000"
# Wine reads Unix file names in the locale's character set.
UTF8 = {"LC_ALL": "C.UTF-8"}
# What Windows' own handler of Ctrl-C ends a console program with.
STATUS_CONTROL_C_EXIT = 0xC000013A


def product(name):
    path = OUT / name
    if not path.exists():
        raise unittest.SkipTest(f"out/{name} is not built")
    return path


def windows_builder():
    return harness.private_copy("mksfx.exe", lambda d: d[:2] == b"MZ")


def lines(data):
    return data.replace(b"\r\n", b"\n").decode("utf-8")


def run_linux(args, env=None, cwd=None):
    r = subprocess.run([str(product("mksfx")), *map(str, args)], capture_output=True, cwd=cwd,
                       env=dict(os.environ, **UTF8, **(env or {})))
    return r.returncode, lines(r.stdout), lines(r.stderr)


def run_windows(args, env=None, cwd=None, timeout=300):
    r = harness.wine([str(windows_builder()), *map(str, args)], check=False, timeout=timeout, cwd=cwd,
                     env=dict(UTF8, **(env or {})))
    return r.returncode, lines(r.stdout), lines(r.stderr)


def make_tree(root):
    """Compressible and random data, an empty file and folder, nested
    folders, names outside ASCII (one outside the Basic Multilingual Plane,
    a surrogate pair in UTF-16), and file times: an odd second, one before
    1980, one in summer."""
    files = {
        "readme.txt": b"Read me.\r\n" * 50,
        "docs/manual.txt": "".join(f"line {i} of the manual\n" for i in range(3000)).encode(),
        "data/noise.bin": random.Random(5).randbytes(150000),
        "data/zero.bin": b"",
        "caf\u00e9/na\u00efve.txt": b"accents\n",
        "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt": b"kana\n",
        "emoji \U0001F600.txt": b"smile\n",
    }
    for i, (name, data) in enumerate(sorted(files.items())):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        os.utime(path, (0, 1700000001 + 86400 * 200 * i))
    (root / "empty").mkdir()
    os.utime(root / "data" / "zero.bin", (0, 100000000))
    return files


class SameBytes(WineTest):
    """One folder, both builders: the same self-extractor byte for byte,
    the same messages and the same listing, in two time zones."""

    def test_both_builders(self):
        tree = self.path("tree")
        make_tree(tree)
        wrapped = self.path("in.zip")
        with zipfile.ZipFile(wrapped, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", b"wrapped " * 100)
            z.writestr("sub/", b"")
            z.comment = b"a comment"
        stub32, stub64 = product("stub32.exe"), product("stub64.exe")
        cases = [
            ("stub32, defaults", ["--stub", stub32, f"{tree}/"]),
            ("stub64, every text and flag", ["--stub", stub64, "--caption", "Setup", "--caption-as-title",
                                             "--prompt", "Go?", "--prompt-buttons", "okcancel",
                                             "--folder", "C:\\Tarvok", "--info", "Made here", "--overwrite",
                                             "--auto", "--level", "1", "--crc-whole-image", tree]),
            ("stored, files named one by one", ["--stub", stub32, "--level", "0", "--no-image-crc",
                                                "--no-end-check", tree / "data", tree / "readme.txt"]),
            ("wrapped ZIP", ["--stub", stub32, "--zip", wrapped]),
        ]
        for tz in ("UTC", "JST-9"):
            env = {"TZ": tz, "SOURCE_DATE_EPOCH": EPOCH}
            for i, (name, args) in enumerate(cases):
                with self.subTest(name, tz=tz):
                    made = {}
                    for builder, run in (("linux", run_linux), ("windows", run_windows)):
                        out = self.path(f"{builder}-{tz}-{i}.exe")
                        code, stdout, stderr = run(["-o", out, *args], env=env)
                        self.assertEqual((code, stderr), (0, ""), builder)
                        self.assertEqual(stdout, f"{out}: written\n")
                        listing = run(["--list", out], env=env)
                        made[builder] = (out.read_bytes(), listing[0], listing[1].replace(str(out), "OUT"))
                    self.assertEqual(made["linux"][1:], made["windows"][1:])
                    self.assertTrue(made["linux"][0] == made["windows"][0], "the self-extractors differ")


class LongUnicodePaths(WineTest):
    """A folder of Unicode names more than 300 characters deep, and the
    self-extractor written beside it: other tools read every name and file
    back, and the Linux builder makes the same bytes from it."""

    def test_unicode_names_past_max_path(self):
        deep = self.dir
        while len(windows_path(deep)) < 300:
            deep = deep / ("a folder with a long name " + "x" * 14)
        src = deep / "src"
        files = make_tree(src)
        out = deep / "out.exe"
        self.assertGreater(len(windows_path(out)), 300)
        code, stdout, stderr = run_windows(["--stub", product("stub32.exe"), "-o", out, f"{src}/"],
                                           env={"TZ": "UTC"})
        self.assertEqual((code, stderr), (0, ""))
        with zipfile.ZipFile(out) as z:
            for name, data in files.items():
                info = z.getinfo(name)
                self.assertEqual(z.read(info), data, name)
                self.assertEqual(bool(info.flag_bits & 0x800), not name.isascii(), name)
            self.assertIn("empty/", z.namelist())
        for reader in (["unzip", "-t", out], ["7z", "t", out]):
            with self.subTest(reader=reader[0]):
                if not shutil.which(reader[0]):
                    self.skipTest(f"{reader[0]} is not installed")
                r = subprocess.run(reader, capture_output=True, env=dict(os.environ, **UTF8))
                self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))
        linux_out = self.path("linux.exe")
        code, _, stderr = run_linux(["--stub", product("stub32.exe"), "-o", linux_out, f"{src}/"], env={"TZ": "UTC"})
        self.assertEqual((code, stderr), (0, ""))
        self.assertTrue(linux_out.read_bytes() == out.read_bytes(), "the Linux builder made other bytes")


class CtrlC(WineTest):
    """Ctrl-C in the middle of a build: the process ends as Ctrl-C ends it,
    the temporary files are gone and the previous output is untouched."""

    def test_ctrl_c_leaves_no_temporary_file(self):
        interrupt = product("interrupt64.exe")
        src = self.path("big")
        src.mkdir()
        # Random data, which deflate works hardest on: long enough a build
        # for the event to come while it writes.
        (src / "noise.bin").write_bytes(random.Random(9).randbytes(64 << 20))
        # Also with OUT.zip beside OUT.exe: two temporary files at once.
        for layout, extra in (("inside", []), ("beside", ["--archive-beside"])):
            with self.subTest(layout):
                out_dir = self.path("out-" + layout)
                out_dir.mkdir()
                (out_dir / "out.exe").write_bytes(b"previous")
                r = harness.wine([interrupt, windows_path(out_dir), "--", windows_path(windows_builder()), "--stub",
                                  windows_path(product("stub32.exe")), "-o", windows_path(out_dir / "out.exe"),
                                  *extra, windows_path(src)], timeout=300, check=False)
                report = lines(r.stdout).split("\n")
                self.assertIn("sent", report, lines(r.stdout) + lines(r.stderr))
                self.assertIn(f"exit {STATUS_CONTROL_C_EXIT}", report, lines(r.stdout) + lines(r.stderr))
                self.assertEqual(os.listdir(out_dir), ["out.exe"])
                self.assertEqual((out_dir / "out.exe").read_bytes(), b"previous")


class ChecksLinuxOutput(WineTest):
    """mksfx.exe --test on self-extractors made by the Linux builder: the
    same verdict and the same words as the Linux builder's --test, sound or
    damaged, encrypted, and over a spanned set (whose diskettes it links
    into a scratch drive one at a time)."""

    def test_test_mode(self):
        tree = self.path("tree")
        make_tree(tree)
        stub = product("stub32.exe")
        plain, encrypted = self.path("plain.exe"), self.path("encrypted.exe")
        for out, extra in ((plain, []), (encrypted, ["--encrypt", "pw"])):
            code, _, stderr = run_linux(["--stub", stub, "-o", out, *extra, tree])
            self.assertEqual((code, stderr), (0, ""))
        damaged = self.path("damaged.exe")
        data = bytearray(plain.read_bytes())
        data[data.index(b"data/noise.bin") + 1000] ^= 0x10  # inside the stored noise, past its local header
        damaged.write_bytes(data)
        code, _, stderr = run_linux(["--stub", stub, "--span", "64k", "-o", self.path("set/SETUP.EXE"), tree])
        self.assertEqual((code, stderr), (0, ""))
        cases = [
            ("sound", [plain], 0),
            ("encrypted", ["--password", "pw", encrypted], 0),
            ("wrong password", ["--password", "no", encrypted], 1),
            ("damaged", [damaged], 1),
            ("spanned set", [self.path("set/disk1/SETUP.EXE")], 0),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                linux = run_linux(["--test", *args])
                windows = run_windows(["--test", *args])
                self.assertEqual(linux[0], expected, linux)
                self.assertEqual(windows, linux)


class SignerOnPath(WineTest):
    """--sign-with runs osslsigncode.exe found on PATH (a stand-in here,
    out/fakesign64.exe, which records its arguments and copies -in to
    -out): every argument arrives as given, spaces and all, the signed file
    is renamed into place and nothing temporary is left."""

    def test_sign_with(self):
        signer_dir = self.path("signer bin")
        signer_dir.mkdir()
        shutil.copy(product("fakesign64.exe"), signer_dir / "osslsigncode.exe")
        cert, key = self.path("my cert.pem"), self.path("my key.pem")
        cert.write_text("certificate\n")
        key.write_text("key\n")
        tree = self.path("tree")
        make_tree(tree)
        out_dir = self.path("out dir")
        out_dir.mkdir()
        out, log = out_dir / "signed.exe", self.path("args.txt")
        env = {"WINEPATH": windows_path(signer_dir), "TARVOK_FAKESIGN_LOG": windows_path(log),
               "SOURCE_DATE_EPOCH": EPOCH}
        stub = product("stub32.exe")
        code, stdout, stderr = run_windows(["--stub", stub, "-o", out, "--sign-with", cert, key, tree], env=env)
        self.assertEqual((code, stderr), (0, ""))
        self.assertEqual(stdout, f"{out}: written and signed\n")
        args = log.read_text(encoding="utf-8").split("\n")[:-1]
        self.assertEqual(args[:7], ["sign", "-certs", str(cert), "-key", str(key), "-time", EPOCH])
        self.assertEqual([args[7], args[9]], ["-in", "-out"])
        self.assertTrue(args[8].startswith(f"{out_dir}/.signed.exe."), args[8])
        self.assertTrue(args[10].startswith(f"{out_dir}/.signed.exe.") and args[10].endswith("/signed"), args[10])
        self.assertEqual(os.listdir(out_dir), ["signed.exe"])
        unsigned = self.path("unsigned.exe")
        code, _, stderr = run_windows(["--stub", stub, "-o", unsigned, tree])
        self.assertEqual((code, stderr), (0, ""))
        self.assertTrue(out.read_bytes() == unsigned.read_bytes(), "the stand-in's copy is not the build")


if __name__ == "__main__":
    unittest.main()
