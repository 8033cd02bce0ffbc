"""The release archive for Windows users, out/tarvok-sfx-VERSION-windows.zip
(the windows_release target of the x86_64 build): the builder for Windows
and both stubs exactly as built, a README written for Windows users, and a
builder that needs no DLL beyond the ones every Windows has.

Environment: TARVOK_OUT (the products) and TARVOK_VERSION (the project's).
"""
import os
import shutil
import subprocess
import unittest
import zipfile

OUT = os.environ.get("TARVOK_OUT", "")
VERSION = os.environ.get("TARVOK_VERSION", "")

# What the builder may import: DLLs of Windows itself (msvcrt.dll is the
# system's C runtime). A C++ runtime, libgcc, winpthread or zlib DLL here
# would be missing on a user's machine.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "shell32.dll", "advapi32.dll", "user32.dll"}


def objdump():
    path = shutil.which("x86_64-w64-mingw32-objdump")
    if not path:
        raise unittest.SkipTest("x86_64-w64-mingw32-objdump is not installed")
    return path


class WindowsRelease(unittest.TestCase):
    def test_archive_holds_the_products(self):
        archive = os.path.join(OUT, "tarvok-sfx-%s-windows.zip" % VERSION)
        if not os.path.isfile(archive):
            self.skipTest("%s is missing: build the windows_release target of the win64 preset" % archive)
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), ["README.txt", "mksfx.exe", "stub32.exe", "stub64.exe"])
            for name in ("mksfx.exe", "stub32.exe", "stub64.exe"):
                with open(os.path.join(OUT, name), "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name + " is not the one built")
            readme = z.read("README.txt").decode("ascii")
        # A text for Notepad: CR LF line ends, the version, how to run and
        # how to sign.
        self.assertNotIn("\n", readme.replace("\r\n", ""))
        for text in (VERSION, "mksfx -o app.exe", "--sign-with", "signtool sign", "Ctrl-C"):
            self.assertIn(text, readme)

    def test_builder_needs_only_system_dlls(self):
        builder = os.path.join(OUT, "mksfx.exe")
        if not os.path.isfile(builder):
            self.skipTest("out/mksfx.exe is missing: build the win64 preset")
        r = subprocess.run([objdump(), "-p", builder], capture_output=True, text=True, check=True)
        self.assertIn("file format pei-x86-64", r.stdout)
        imports = {line.split("DLL Name:")[1].strip().lower() for line in r.stdout.splitlines() if "DLL Name:" in line}
        self.assertTrue(imports)
        self.assertLessEqual(imports, SYSTEM_DLLS)
        # A console program, so that Ctrl-C and the output reach it.
        self.assertIn("(Windows CUI)", r.stdout)


if __name__ == "__main__":
    unittest.main()
