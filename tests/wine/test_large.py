"""An archive past 2 GiB unzipped by the x86_64 stub under Wine, through
the real Win32 file calls: one stored entry of 2.2 GB of zeros and a small
text file after it, so that the second local header, the central directory
and the end record lie past 0x7FFFFFFF (and below 4 GiB: plain 32-bit
fields, no ZIP64 record, which only unsigned offsets read right). `mksfx
--zip` puts it beside the .exe (OUT.zip). Unzipped silently and in the
dialog with -auto (whose meter, seen through the taskbar button's progress,
only rises, to the last stretch of the run), and refused when the end record's recorded offset is one
byte off.

The ZIP is written with a hole where the zeros are (sparse where the file
system allows), but the copy that mksfx writes and the unzipped file are
real: the case needs about 4.5 GB free and removes its big files at the
end, whatever TARVOK_WINE_KEEP_WORK says."""

import shutil
import struct
import subprocess
import zipfile
import zlib

from harness import (CFG_ARCHIVE_BESIDE, EXIT_FAILED, EXIT_UNZIPPED, MSG_DAMAGED, Image, WineTest,
                     mksfx_path, private_copy, run, stub_copy, wine, windows_path)

ZEROS = 2_200_000_000
SMALL = b"After the hole: this file's local header lies past 2 GiB.\r\n"
# A DOS date and time (2024-05-17 12:30:44) for both entries.
DOS_TIME, DOS_DATE = (12 << 11) | (30 << 5) | 22, (44 << 9) | (5 << 5) | 17
NEEDED_FREE = 5 << 30
TASKBAR_KEY = r"HKLM\Software\Classes\CLSID\{56FDF344-FD6D-11d0-958A-006097C9A090}\InprocServer32"
WINES_TASKBAR = r"C:\windows\system32\explorerframe.dll"


def zeros_crc(size, chunk=1 << 24):
    crc, block = 0, bytes(chunk)
    while size:
        n = min(size, chunk)
        crc = zlib.crc32(block if n == chunk else block[:n], crc)
        size -= n
    return crc


def write_large_zip(path):
    """ZEROS zero bytes stored as zeros.bin, then after.txt; the zeros are
    skipped over, not written. Returns the end record's offset."""
    entries = [(b"zeros.bin", zeros_crc(ZEROS), ZEROS, None), (b"after.txt", zlib.crc32(SMALL), len(SMALL), SMALL)]
    records = b""
    with open(path, "wb") as f:
        for name, crc, size, data in entries:
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, DOS_TIME, DOS_DATE, crc, size, size,
                                len(name), 0) + name)
            if data is None:
                f.seek(size, 1)
            else:
                f.write(data)
            records += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, DOS_TIME, DOS_DATE, crc,
                                   size, size, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
        directory = f.tell()
        f.write(records)
        end = f.tell()
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(records), directory, 0))
    return end


class Large(WineTest):

    def tearDown(self):
        # Real gigabytes: never kept.
        for name in ("payload.zip", "large.zip", "out"):
            p = self.path(name)
            shutil.rmtree(p, ignore_errors=True) if p.is_dir() else p.unlink(missing_ok=True)
        super().tearDown()

    def assertUnzipped(self, out):
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["after.txt", "zeros.bin"])
        self.assertEqual((out / "after.txt").read_bytes(), SMALL)
        big = out / "zeros.bin"
        self.assertEqual(big.stat().st_size, ZEROS)
        with open(big, "rb") as f:
            for at in (0, (1 << 31) - (1 << 15), ZEROS - (1 << 16)):
                f.seek(at)
                self.assertEqual(f.read(1 << 16), bytes(1 << 16), f"zeros.bin at {at}")

    def test_past_2_gib(self):
        free = shutil.disk_usage(self.dir).free
        if free < NEEDED_FREE:
            self.skipTest(f"{free >> 20} MiB free here, {NEEDED_FREE >> 20} MiB needed")
        payload, exe, beside, out = (self.path(n) for n in ("payload.zip", "large.exe", "large.zip", "out"))
        end = write_large_zip(payload)
        with zipfile.ZipFile(payload) as zf:
            self.assertEqual([(i.filename, i.file_size) for i in zf.infolist()],
                             [("zeros.bin", ZEROS), ("after.txt", len(SMALL))])
            self.assertGreater(zf.getinfo("after.txt").header_offset, 0x7FFFFFFF)

        built = subprocess.run([str(mksfx_path()), "--stub", str(stub_copy()), "-o", str(exe), "--zip", str(payload)],
                               capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)
        payload.unlink()
        self.assertEqual(beside.stat().st_size, end + 22)
        image = Image(exe.read_bytes())
        self.assertLess(len(image.data), 1 << 20)
        self.assertTrue(image.config("flags") & CFG_ARCHIVE_BESIDE)
        self.assertEqual((image.config("endRecordOffsetHigh"), image.config("endRecordOffset")), (0, end))

        recorder = private_copy("taskbarrecorder64.dll", lambda d: d[:2] == b"MZ")
        wine(["reg", "add", TASKBAR_KEY, "/ve", "/d", windows_path(recorder), "/f"])
        self.addCleanup(wine, ["reg", "add", TASKBAR_KEY, "/ve", "/d", WINES_TASKBAR, "/f"], check=False)
        taskbar = self.path("taskbar.log")
        log = self.path("run.log")
        silent = f'"{windows_path(exe)}" -silent -log "{windows_path(log)}" {windows_path(out)}'
        moved = Image(image.data).patch(endRecordOffset=end - 1).data

        # what, the .exe's bytes, command line, driver script, exit code, unzipped
        table = [
            ("silent", image.data, silent, [], EXIT_UNZIPPED, True),
            ("dialog, -auto", image.data, f'"{windows_path(exe)}" -auto {windows_path(out)}', ["--wait-close"],
             EXIT_UNZIPPED, True),
            ("end record one byte off", moved, silent, [], EXIT_FAILED, False),
        ]
        for what, data, cmdline, script, code, unzipped in table:
            with self.subTest(what):
                exe.write_bytes(bytes(data))
                log.unlink(missing_ok=True)
                taskbar.unlink(missing_ok=True)
                shutil.rmtree(out, ignore_errors=True)
                r = run(exe, cmdline=cmdline, script=script, env={"TARVOK_TASKBAR_LOG": windows_path(taskbar)},
                        timeout=300)
                logged = log.read_text(encoding="utf-8", errors="replace") if log.exists() else ""
                self.assertFalse(r.timed_out, r.describe())
                self.assertEqual(r.boxes, [], r.describe())
                self.assertEqual(r.exit_code, code, r.describe() + "\n" + logged)
                if unzipped:
                    self.assertUnzipped(out)
                else:
                    self.assertIn(MSG_DAMAGED, logged)
                    self.assertFalse(out.exists() and any(out.iterdir()), "files were written")
                calls = taskbar.read_text().splitlines() if taskbar.exists() else []
                if script:
                    self.assertEqual(len(r.dialogs), 1, r.describe())
                    self.assertMainDialog(r.dialogs[0], r)
                    # The meter's percentages, never going back, up to the
                    # last stretch of the run; then the button is cleared.
                    values = [c.split()[1:] for c in calls if c.startswith("value")]
                    self.assertTrue(values and all(t == "100" for _, t in values), calls)
                    percents = [int(p) for p, _ in values]
                    self.assertEqual(percents, sorted(percents), calls)
                    self.assertGreaterEqual(percents[-1], 95, calls)
                    self.assertLessEqual(percents[-1], 100, calls)
                    self.assertEqual(calls[-1], "state 0", calls)
                else:
                    self.assertEqual(r.seen, [], r.describe())
                    self.assertEqual(calls, [])
                shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    import unittest
    unittest.main()
