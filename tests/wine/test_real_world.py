"""Real-world archives unzipped by the x86_64 stub: every accepted row of
tests/builder/real_world.py (Info-ZIP zip, 7-Zip, bsdtar, jar, fastjar and
Python's zipfile, made at test time) wrapped by `mksfx --zip` and run
unattended (-silent; the AES row through the dialog and its password
prompt). What comes out must be what Python's zipfile reads from the
archive, byte for byte, under the names the archive means (the Unicode
path field's), every folder made, and each file's time the archive's DOS
time taken as local time (in a zone nine hours east of UTC, so that a
time taken as UTC shows). The builder's table of the same rows checks
mksfx's and --test's verdicts (tests/builder/test_real_world.py)."""

import calendar
import sys
import unittest

import harness
from dialog_support import CLOSE, MSG_SUCCESS, DialogTest, mksfx
from harness import CTL, EXIT_UNZIPPED, windows_path

sys.path.append(str(harness.REPO / "tests" / "builder"))
import real_world  # noqa: E402

# The self-extractor's time zone: Wine takes it from TZ. Without summer
# time, since Windows turns a local time into UTC with the offset of the
# moment, not that of the date.
ZONE = {"TZ": "JST-9"}
ZONE_OFFSET = 9 * 3600


def local_dos_time(date_time):
    """The modification time of a file whose DOS time is DATE_TIME in ZONE."""
    return calendar.timegm(tuple(date_time) + (0, 0, 0)) - ZONE_OFFSET


class RealWorld(DialogTest):

    def unzip(self, exe, dest, password, files):
        """Runs EXE (of FILES files) unattended into DEST: silently, or
        through the dialog with PASSWORD typed at the prompt."""
        if password is None:
            log = dest.with_suffix(".log")
            line = f'"{windows_path(exe)}" -silent -log "{windows_path(log)}" {windows_path(dest)}'
            r = harness.run(exe, cmdline=line, timeout=30, wine_env=ZONE)
            self.assertFalse(r.timed_out, r.describe())
            self.assertEqual(r.seen, [], "a window appeared\n" + r.describe())
            self.assertEqual(r.exit_code, EXIT_UNZIPPED,
                             r.describe() + "\n" + (log.read_text(errors="replace") if log.exists() else ""))
            return
        script = ["--set-text", f"{CTL['FOLDER']}={windows_path(dest)}", "--press", "Unzip",
                  "--set-text", f"{CTL['PASSWORD']}={password}", "--press", "OK", "--press", "OK", *CLOSE]
        r = harness.run(exe, script=script, timeout=30, wine_env=ZONE)
        self.assertEqual([b["text"] for b in r.boxes], [MSG_SUCCESS.format(files)], r.describe())
        self.assertClosedByUser(r, EXIT_UNZIPPED)

    def test_unzipped_as_the_archive_says(self):
        src = real_world.source_tree(self.path("src"))
        for n, row in enumerate(real_world.ACCEPTED):
            with self.subTest(row.label):
                try:
                    archive = real_world.make(row, src, self.path(f"a{n}.zip"))
                except unittest.SkipTest as skip:
                    self.skipTest(str(skip))
                expected = real_world.reference(archive, row.password)
                wanted = {name: e for name, e in expected.items() if e.data is not None}
                exe = self.path(f"a{n}.exe")
                mksfx(exe, "--zip", archive)
                dest = self.path(f"out{n}")
                self.unzip(exe, dest, row.password, len(wanted))
                files = {p.relative_to(dest).as_posix(): p for p in dest.rglob("*") if p.is_file()}
                folders = {p.relative_to(dest).as_posix() for p in dest.rglob("*") if p.is_dir()}
                self.assertEqual(sorted(files), sorted(wanted))
                # Every folder entry is made, and no other folder than
                # those and the files' own.
                parents = {"/".join(name.split("/")[:k]) for name in wanted for k in range(1, name.count("/") + 1)}
                self.assertEqual(folders, {name for name, e in expected.items() if e.data is None} | parents)
                for name, entry in wanted.items():
                    self.assertEqual(files[name].read_bytes(), entry.data, name)
                    self.assertEqual(int(files[name].stat().st_mtime), local_dos_time(entry.date_time),
                                     f"{name}: the archive's time is {entry.date_time}")


if __name__ == "__main__":
    unittest.main()
