"""Real-world archives through mksfx: each row of real_world.py is made by
its producer at test time and wrapped with --zip. An accepted archive must
also pass --test (the stub's own core over every entry) and be listed by
--list under the names the self-extractor writes, with every entry as the
archive had it; a refused one must be refused by the entry's name and the
cause, leaving nothing behind. tests/wine/test_real_world.py unzips the
accepted rows under Wine.

Environment: as test_mksfx.py (MKSFX, TARVOK_OUT); the same table runs
against out/mksfx.exe under Wine.
"""
import os
import re
import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_world  # noqa: E402
from test_mksfx import BuilderTest, mksfx, stub  # noqa: E402


def entries(path):
    """What mksfx keeps of each entry: name bytes, flags, method, CRC,
    sizes and DOS time."""
    with zipfile.ZipFile(path) as zf:
        return [(real_world.stored_name(i), i.flag_bits, i.compress_type, i.CRC, i.compress_size, i.file_size,
                 i.date_time) for i in zf.infolist()]


class RealWorldTest(BuilderTest):
    def setUp(self):
        super().setUp()
        self.src = real_world.source_tree(Path(self.dir) / "src")

    def wrap(self, row, n, *options):
        """(archive, output, mksfx's result) for ROW, made as the Nth."""
        archive = real_world.make(row, self.src, Path(self.path("in%02d.zip" % n)))
        out_dir = Path(self.path("out%02d" % n))
        out_dir.mkdir(exist_ok=True)
        out = out_dir / "out.exe"
        return archive, out, mksfx("--stub", stub("stub64"), "-o", str(out), *options, "--zip", str(archive))


class Accepted(RealWorldTest):
    """mksfx's verdict, --test's and --list's agree: the archive is
    wrapped, checked entry by entry, and listed whole."""

    def test_accepted_rows(self):
        for n, row in enumerate(real_world.ACCEPTED):
            with self.subTest(row.label):
                archive, exe, r = self.wrap(row, n)
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                self.assertEqual(entries(exe), entries(archive))
                password = ["--password", row.password] if row.password else []
                r = mksfx("--test", *password, str(exe))
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                self.assertIn("OK (%d entries)" % len(entries(archive)), r.stdout.decode())
                r = mksfx("--list", str(exe))
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
                listed = r.stdout.decode("utf-8")
                with zipfile.ZipFile(archive) as zf:
                    for info in zf.infolist():
                        self.assertIn(" " + real_world.listed_name(info) + "\n", listed)
                if row.password:
                    r = mksfx("--test", str(exe))
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("give --password", r.stderr.decode())


class Refused(RealWorldTest):
    """Entries that the self-extractor cannot write as the archive means
    them are refused by name, with the cause, and no output is left."""

    def test_refused_rows(self):
        for n, row in enumerate(real_world.REFUSED):
            with self.subTest(row.label):
                _, exe, r = self.wrap(row, n)
                err = r.stderr.decode("utf-8", errors="replace")
                self.assertEqual(r.returncode, 1, err)
                for pattern in row.refusal:
                    self.assertRegex(err, pattern)
                self.assertEqual(os.listdir(exe.parent), [])


class UnicodePathField(RealWorldTest):
    """An Info-ZIP Unicode path field names its entry: --list shows that
    name, and --run takes it and not the stored one, which the
    self-extractor never writes."""

    def test_field_names_the_entry(self):
        row = next(r for r in real_world.ACCEPTED if r.make is real_world.python_with_unicode_path)
        old, new = real_world.OLD_NAME, real_world.NEW_NAME
        for n, (program, accepted) in enumerate(((new, True), (old, False))):
            with self.subTest(run=program):
                _, exe, r = self.wrap(row, n, "--run", program)
                err = r.stderr.decode(errors="replace")
                if not accepted:
                    self.assertEqual(r.returncode, 1, err)
                    self.assertIn('PROGRAM "%s" is not a file of the archive' % old, err)
                    self.assertEqual(os.listdir(exe.parent), [])
                    continue
                self.assertEqual(r.returncode, 0, err)
                r = mksfx("--list", str(exe))
                listed = r.stdout.decode()
                self.assertIn('run: "%s"' % program, listed)
                self.assertIn(" %s\n" % new, listed)
                self.assertIsNone(re.search(r" %s$" % re.escape(old), listed, re.M), listed)


if __name__ == "__main__":
    unittest.main()
