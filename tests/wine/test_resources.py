"""The stub's Windows resources as Windows (here Wine) reads them, through
its own interfaces (out/resprobe64.exe): the manifest makes a valid
activation context with every setting, version.dll finds the version
fields, and LoadImage decodes the PNG icon. Checked on both stubs (the
64-bit probe reads the i686 product's file as data) and on a
self-extractor made from the x86_64 stub, whose resources must survive the
builder."""

import struct

from harness import OUT, WineTest, make_sfx, private_copy, stub_copy, windows_path, wine

SUPPORTED_OS = [  # Vista, 7, 8, 8.1, 10/11
    "e2011457-1546-43c5-a5fe-008deee3d3f0",
    "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
    "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
    "1f676c76-80e1-4239-95bb-83d0f6d0da78",
    "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",
]


def guid_bytes(text):
    """The in-memory (little-endian fields) form of a GUID, as hex."""
    a, b, c, d, e = text.split("-")
    swap = lambda h: bytes.fromhex(h)[::-1].hex()  # noqa: E731
    return swap(a) + swap(b) + swap(c) + d + e


def probe(mode, exe):
    proc = wine([str(private_copy("resprobe64.exe", lambda d: d[:2] == b"MZ")), mode,
                 windows_path(exe)], timeout=60, check=False)
    values = {}
    for line in proc.stdout.decode("utf-8", "replace").splitlines():
        key, sep, value = line.strip().partition("=")
        if sep:
            values[key] = value
    return values


# ACTCTX_REQUESTED_RUN_LEVEL values
RUN_LEVEL_AS_INVOKER = "1"
RUN_LEVEL_REQUIRE_ADMIN = "3"

# mode -> expected values (None: the key must be present, any value)
EXPECTED = {
    "manifest": {
        "actctx": "ok",
        "run_level": RUN_LEVEL_AS_INVOKER,  # the stub's; --elevate: RUN_LEVEL_REQUIRE_ADMIN
        "ui_access": "0",
        "dpiAware": "true/pm",
        "dpiAwareness": "PerMonitorV2, PerMonitor",
        "longPathAware": "true",
        "comctl32_redirected": "1",  # Common Controls 6 from the side-by-side store
    },
    "version": {
        "file_type": "1",            # VFT_APP
        "translation": "040904b0",
        "ProductName": "Tarvok Self-Extractor",
        "FileDescription": "Tarvok Self-Extractor",
        "ProductVersion": None,
        "OriginalFilename": None,
    },
    "icon": {
        "icon_size": "32x32",
        "pixel_corner": "ffffff",    # transparent: the white below shows
        "pixel_box": "58a8d8",       # COLORREF 0x00BBGGRR of the box colour
        "pixel_arrow": "d26e1e",     # the arrow
    },
}


class ResourceTable(WineTest):
    def images(self):
        """(label, path, original file name, run level) of each image to
        probe."""
        found = [("stub64", stub_copy(), "stub64.exe", RUN_LEVEL_AS_INVOKER)]
        if (OUT / "stub32.exe").exists():
            found.append(("stub32", private_copy("stub32.exe", lambda d: d[:2] == b"MZ"), "stub32.exe",
                          RUN_LEVEL_AS_INVOKER))
        sfx = make_sfx(self.path("made.exe")).write(self.path("made.exe"))
        found.append(("self-extractor", sfx, "stub64.exe", RUN_LEVEL_AS_INVOKER))
        # --elevate rewrites the run level in the manifest's own bytes.
        elevated = make_sfx(self.path("elevated.exe"), extra=["--elevate"]).write(self.path("elevated.exe"))
        found.append(("elevated self-extractor", elevated, "stub64.exe", RUN_LEVEL_REQUIRE_ADMIN))
        return found

    def test_resources_read_through_windows(self):
        for label, exe, original, run_level in self.images():
            for mode, expected in EXPECTED.items():
                with self.subTest(image=label, mode=mode):
                    got = probe(mode, exe)
                    if mode == "manifest":
                        expected = dict(expected, run_level=run_level)
                    for key, value in expected.items():
                        self.assertIn(key, got, got)
                        if value is not None:
                            self.assertEqual(got[key], value, key)
                    if mode == "manifest":
                        for guid in SUPPORTED_OS:
                            self.assertIn(guid_bytes(guid), got["compatibility"], guid)
                    if mode == "version":
                        self.assertEqual(got["OriginalFilename"], original)
                        fixed = got["file_version"]
                        self.assertEqual(fixed, got["product_version_fixed"])
                        self.assertEqual(fixed, ".".join((got["ProductVersion"].split(".") + ["0"] * 4)[:4]))

    def test_probe_tells_an_image_without_resources(self):
        # The probe's own check: the stub with its resource data directory
        # cleared gives errors, not the values above.
        data = bytearray(stub_copy().read_bytes())
        opt = struct.unpack_from("<I", data, 0x3C)[0] + 24
        dirs = opt + (112 if struct.unpack_from("<H", data, opt)[0] == 0x20B else 96)
        data[dirs + 16:dirs + 24] = bytes(8)
        plain = self.path("plain.exe")
        plain.write_bytes(bytes(data))
        self.assertNotEqual(probe("manifest", plain).get("actctx"), "ok")
        self.assertNotIn("ProductName", probe("version", plain))
        self.assertNotIn("icon_size", probe("icon", plain))


if __name__ == "__main__":
    import unittest
    unittest.main()
