"""Signed self-extractors under Wine. Signing appends a certificate table
after the archive and changes the PE checksum and the security directory:
a file signed by mksfx --sign-with, or by osslsigncode afterwards, starts,
passes its image CRC, end record and entry point checks, and unzips the
same files, bytes and times as Info-ZIP unzip gives. A file made with the
whole-image CRC and signed afterwards is refused at start-up, which shows
that the image check runs on signed files too.

The archive is far larger than the part of the _tarvok_ section that is
loaded (the header strings): the stub reads the archive from its file."""

import os
import random
import shutil
import subprocess
import unittest

from dialog_support import DialogTest, mksfx, run, tree, unzip_reference
from harness import EXIT_FAILED, EXIT_UNZIPPED, HEADER_CORRUPT, map_drive, press, remove_drive

# Drive letter of this table's work folders: "-auto FOLDER" must not see
# the minus signs of the host path.
DRIVE = "s"

# An even number of seconds: a DOS time holds it exactly.
FIXED_MTIME = 1600000000


def fixture_folder(root):
    """An incompressible file of several MB, a compressible one, an empty
    one and a nested one."""
    files = {
        "noise.bin": random.Random(5).randbytes(3 << 20),
        "text/lines.txt": b"".join(b"signed line %06d\r\n" % i for i in range(20000)),
        "empty.txt": b"",
        "deep/er/small.txt": b"small\r\n",
    }
    for name, data in files.items():
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    for p in sorted(root.rglob("*")):
        os.utime(p, (FIXED_MTIME, FIXED_MTIME))
    return files


class Signed(DialogTest):
    # name, mksfx options, signed by (None, "mksfx" or "osslsigncode"),
    # whether it unzips (else: refused with the header-corrupt box)
    TABLE = [
        ("unsigned", [], None, True),
        ("signed by mksfx", [], "mksfx", True),
        ("signed by mksfx, no image CRC", ["--no-image-crc"], "mksfx", True),
        ("signed by mksfx, no end check", ["--no-end-check"], "mksfx", True),
        ("signed afterwards", [], "osslsigncode", True),
        ("whole-image CRC, signed afterwards", ["--crc-whole-image"], "osslsigncode", False),
    ]

    def setUp(self):
        super().setUp()
        self.openssl, self.signer = shutil.which("openssl"), shutil.which("osslsigncode")
        if not self.openssl or not self.signer:
            raise unittest.SkipTest("openssl and osslsigncode are needed")
        self.key, self.cert = self.path("key.pem"), self.path("cert.pem")
        subprocess.run([self.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(self.key),
                        "-out", str(self.cert), "-days", "2", "-subj", "/CN=Tarvok Wine test"],
                       check=True, capture_output=True)

    def tearDown(self):
        remove_drive(DRIVE)
        super().tearDown()

    def make(self, i, src, options, signed_by):
        exe = self.path(f"s{i}.exe")
        if signed_by == "mksfx":
            mksfx(exe, *options, "--sign-with", self.cert, self.key, f"{src}/")
        else:
            mksfx(exe, *options, f"{src}/")
        if signed_by == "osslsigncode":
            plain = self.path(f"plain{i}.exe")
            exe.rename(plain)
            subprocess.run([self.signer, "sign", "-certs", str(self.cert), "-key", str(self.key),
                            "-in", str(plain), "-out", str(exe)], check=True, capture_output=True)
        if signed_by:
            subprocess.run([self.signer, "verify", "-CAfile", str(self.cert), "-in", str(exe)],
                           check=True, capture_output=True)
        return exe

    def test_table(self):
        src = self.path("src")
        files = fixture_folder(src)
        map_drive(DRIVE, self.dir)
        for i, (name, options, signed_by, unzips) in enumerate(self.TABLE):
            with self.subTest(name):
                exe = self.make(i, src, options, signed_by)
                r = run(exe, cmdline=f"{DRIVE.upper()}:\\s{i}.exe -auto {DRIVE.upper()}:\\out{i}",
                        script=["--wait-close"] if unzips else press("OK"), timeout=60)
                if not unzips:
                    self.assertOnlyBox(r, HEADER_CORRUPT, "error", code=EXIT_FAILED)
                    self.assertFalse(self.path(f"out{i}").exists())
                    continue
                self.assertClosedByItself(r, EXIT_UNZIPPED)
                self.assertFalse(r.boxes, r.describe())
                ours = tree(self.path(f"out{i}"))
                theirs = tree(unzip_reference(exe, self.path(f"ref{i}")))
                for rel, data in files.items():
                    self.assertEqual(ours[rel][0], data, rel)
                self.assertEqual({k: v[0] for k, v in ours.items()}, {k: v[0] for k, v in theirs.items()})
                self.assertEqual({k: v[1] for k, v in ours.items() if v[0] is not None},
                                 {k: v[1] for k, v in theirs.items() if v[0] is not None})
