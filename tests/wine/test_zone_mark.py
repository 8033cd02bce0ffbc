"""Mark-of-the-Web under Wine: a self-extractor whose own Zone.Identifier
stream names the internet zone writes the same zone onto every file it
unzips; --no-zone-mark turns that off. Wine keeps a stream as a Unix file
named "NAME:Zone.Identifier" beside its file (it has no alternate data
streams), so the self-extractor's mark is planted that way and the files'
marks are read that way: what is tested is that the stub reads its own
stream and writes each file's, by the names Windows gives them."""

from harness import EXIT_UNZIPPED, WineTest, make_sfx, run, windows_path

FILES = {"hello.txt": b"Hello from the self-extractor.\r\n", "docs/readme.txt": b"A file in a folder.\r\n"}
STREAM = ":Zone.Identifier"
OWN = b"[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/app.exe\r\n"


class ZoneMark(WineTest):

    def test_mark_passed_on(self):
        for extra, marked in (([], True), (["--no-zone-mark"], False)):
            with self.subTest(extra=extra):
                out = self.path("out-" + str(marked))
                exe = make_sfx(self.path(f"m{marked}.exe"), files=FILES, extra=extra).write(
                    self.path(f"m{marked}.exe"))
                exe.with_name(exe.name + STREAM).write_bytes(OWN)
                r = run(exe, ["-auto", windows_path(out)], script=["--wait-close"], timeout=30)
                self.assertFalse(r.timed_out, r.describe())
                self.assertEqual(r.exit_code, EXIT_UNZIPPED, r.describe())
                for name, data in FILES.items():
                    self.assertEqual((out / name).read_bytes(), data)
                    mark = out / (name + STREAM)
                    if marked:
                        self.assertEqual(mark.read_bytes(), b"[ZoneTransfer]\r\nZoneId=3\r\n", name)
                    else:
                        self.assertFalse(mark.exists(), name)
                self.assertFalse((out / ("docs" + STREAM)).exists(), "a folder got a mark")


if __name__ == "__main__":
    import unittest
    unittest.main()
