"""Hostile surroundings under Wine: libraries planted beside the
self-extractor, a drive that fills up during a run, a read-only file in the
way, and an unzip folder at the length limit with a long entry name. Each
run must end with a clear message, leave earlier files intact and write
nothing outside the chosen folder."""

import shutil
import struct
import subprocess
import unittest
import zipfile
from pathlib import Path

import harness
from dialog_support import (MSG_SUCCESS, DialogTest, _wine, python_zip, run,
                            wrap_zip)
from harness import (CTL, EXIT_FAILED, EXIT_STOPPED, EXIT_UNZIPPED, OUT, map_drive, press,
                     remove_drive, session_env, windows_path)

MSG_CANT_CREATE = "Can't create output file: {}"
MSG_DISK_FULL = "Error writing to {}.  Possible cause: disk full."

DECOYS = OUT / "decoy" / "64"
LOADER = OUT / "decoy" / "loader64.exe"

# Libraries that a planted copy beside the program could replace. The stub
# loads Shell32 itself; the rest are loaded on its behalf by the system
# libraries after the entry point (themes, the window manager's helpers,
# crypto and shell helpers).
PLANTED = ["shell32", "uxtheme", "dwmapi", "cryptbase", "winmm",
           "shlwapi", "propsys", "profapi", "userenv", "sspicli", "secur32", "wldp",
           "apphelp", "msctf", "textinputframework", "windows.storage"]

# Planted copies that Wine itself takes from the program's folder whatever
# the program does, so that no program can pass with them:
#   version: Wine's user32 imports it, resolved before any program code;
#   imm32:   Wine's user32 loads it while the process starts;
#   ole32:   Wine's imm32 delay-loads it while the first window is made,
#            and Wine's delay loads search the program's folder even after
#            SetDefaultDllDirectories (on Windows it is a known DLL);
#   comctl32: Wine's Shell32 delay-loads it for the Browse box, the same
#            way;
#   msimg32: the manifest asks for Common Controls 6, so the dialog is
#            themed, and Wine's uxtheme delay-loads msimg32, the same way.
# The control cases still load them the unsafe way, and the import table
# check below keeps the stub from importing any library but the system
# ones.
WINE_ONLY = ["version", "imm32", "ole32", "comctl32", "msimg32"]

# NTDLL is loaded into every process before the program, from the system
# folder, whatever the program's folder holds.
SYSTEM_IMPORTS = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL", "NTDLL.DLL"}


def overrides(names):
    base = session_env().get("WINEDLLOVERRIDES", "")
    return ";".join(x for x in (base, ",".join(names) + "=n,b") if x)


def plant(folder, names):
    if not DECOYS.is_dir() or not LOADER.exists():
        raise unittest.SkipTest("the decoy libraries are not built (win64 build)")
    for name in names:
        shutil.copy(DECOYS / f"{name}.dll", folder / f"{name}.dll")


def markers(folder):
    return sorted(p.name for p in Path(folder).glob("*.loaded"))


def run_with_overrides(exe, names, script=(), args=(), timeout=20):
    """Runs EXE through the driver with native-first overrides for NAMES."""
    return run(exe, args=args, script=script, timeout=timeout,
               wine_env={"WINEDLLOVERRIDES": overrides(names)})


def imports(path):
    """The names of the libraries in a PE file's import table, and the size
    of its delay-import directory."""
    data = Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 60)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    dirs = pe + 24 + (96 if magic == 0x10B else 112)
    count = struct.unpack_from("<H", data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(count)]

    def offset(rva):
        for vsize, vaddr, rsize, raw in sections:
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return raw + rva - vaddr
        raise AssertionError(f"RVA {rva:#x} outside every section of {path}")

    import_rva = struct.unpack_from("<I", data, dirs + 8)[0]
    delay_size = struct.unpack_from("<I", data, dirs + 13 * 8 + 4)[0]
    names = []
    at = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, at + 12)[0]
        if name_rva == 0:
            break
        start = offset(name_rva)
        names.append(bytes(data[start:data.index(b"\0", start)]).decode().upper())
        at += 20
    return names, delay_size


class DllPlanting(DialogTest):
    """Libraries planted beside the self-extractor are never loaded."""

    def loader(self, folder, names, safe=False):
        env = session_env()
        env["WINEDLLOVERRIDES"] = overrides(names)
        shutil.copy(LOADER, folder / "loader.exe")
        args = ["--safe"] if safe else []
        out, _ = _wine([env["WINE"], windows_path(folder / "loader.exe"), *args,
                        *(f"{n}.dll" for n in names)], env, 90, str(folder))
        return out.decode("latin-1").splitlines()

    def test_control_unsafe_search_loads_every_decoy(self):
        # Proves the planted copies work: a plain LoadLibraryA takes each
        # from the program's folder and leaves its marker.
        for name in PLANTED + WINE_ONLY:
            with self.subTest(name):
                folder = self.path(f"u-{name}")
                folder.mkdir()
                plant(folder, [name])
                lines = self.loader(folder, [name])
                self.assertIn(f"{name}.dll loaded {windows_path(folder / name)}.dll", lines)
                self.assertEqual(markers(folder), [f"{name}.dll.loaded"])
                self.assertIn("loader.exe", (folder / f"{name}.dll.loaded").read_text())

    def test_control_system_folder_search_skips_the_decoys(self):
        # The stub's own defence, in a program of ours: after
        # SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) the same
        # calls find the system copies.
        folder = self.path("safe")
        folder.mkdir()
        plant(folder, PLANTED)
        lines = self.loader(folder, PLANTED, safe=True)
        for name in PLANTED:
            self.assertTrue(any(line.startswith(f"{name}.dll ") and "\\system32\\" in line.lower()
                                or line == f"{name}.dll failed 126" for line in lines),
                            f"{name}: {lines}")
        self.assertEqual(markers(folder), [], lines)

    def test_stub_loads_no_planted_library(self):
        files = {"a.txt": b"planted libraries must stay unloaded\r\n" * 50,
                 "sub/b.txt": b"second file\r\n"}
        # (case, command-line arguments, script, extracts, message boxes and
        # exit code; None: the dialog stays open at the end, as it does
        # after a box)
        cases = [
            ("dialog, Close", [], press("Close"), False, [], EXIT_STOPPED),
            ("Browse, Cancel", [], press("Browse...", "Cancel"), False, None, None),
            ("Unzip through the dialog", [], ["--check", f"{CTL['OVERWRITE']}=1", *press("Unzip", "OK")],
             True, None, None),
            ("-auto", ["-auto"], ["--wait-close"], True, [], EXIT_UNZIPPED),
        ]
        for i, (case, args, script, extracts, boxes, code) in enumerate(cases):
            stays = boxes is None
            with self.subTest(case):
                folder = self.path(f"s{i}")
                folder.mkdir()
                out = folder / "out"
                exe = folder / "setup.exe"
                harness.make_sfx(exe, files=files, folder=windows_path(out))
                plant(folder, PLANTED)
                r = run_with_overrides(exe, PLANTED, script=script, args=args,
                                       timeout=10 if stays else 20)
                self.assertEqual(r.timed_out, stays, r.describe())
                if stays:
                    self.assertEqual([b["text"] for b in r.boxes],
                                     [MSG_SUCCESS.format(2)] if extracts else [], r.describe())
                    if "Browse" in case:
                        self.assertIn("Browse for Folder", [w["caption"] for w in r.seen],
                                      r.describe())
                else:
                    self.assertEqual(r.exit_code, code, r.describe())
                    self.assertEqual([b["text"] for b in r.boxes], boxes, r.describe())
                if "-auto" not in args:
                    # An -auto dialog can close between two looks of the
                    # driver; the files it unzipped show that it ran.
                    self.assertTrue(r.seen, "the self-extractor showed nothing\n" + r.describe())
                self.assertEqual(markers(folder), [], r.describe())
                if extracts:
                    for name, data in files.items():
                        self.assertEqual((out / name).read_bytes(), data, r.describe())

    def test_control_stub_without_system_folder_search(self):
        # The same stub with SetDefaultDllDirectories out of reach (its name
        # spoilt, so that GetProcAddress fails as on an old system): the
        # libraries that the system loads after the entry point now come
        # from the program's folder. Proves that the case above would see
        # the defence go.
        folder = self.path("spoilt")
        folder.mkdir()
        exe = folder / "setup.exe"
        img = harness.make_sfx(exe)
        name = b"SetDefaultDllDirectories"
        at = img.data.find(name)
        self.assertGreater(at, 0)
        img.data[at:at + len(name)] = name[:-1] + b"X"
        img.patch().write(exe)
        plant(folder, PLANTED)
        r = run_with_overrides(exe, PLANTED, script=press("Close"))
        self.assertEqual(r.exit_code, EXIT_STOPPED, r.describe())
        self.assertIn("uxtheme.dll.loaded", markers(folder), r.describe())

    def test_stub_imports_only_system_libraries(self):
        # Imports are resolved before the entry point, where no search
        # order set by the program helps: only libraries that Windows always
        # takes from the system folder may be imported, and none delayed.
        stubs = [p for p in (OUT / "stub64.exe", OUT / "stub32.exe") if p.exists()]
        if not stubs:
            raise unittest.SkipTest("no stub built")
        for stub in stubs:
            with self.subTest(stub.name):
                names, delay = imports(stub)
                self.assertTrue(set(names) <= SYSTEM_IMPORTS, names)
                self.assertEqual(delay, 0, "no delay-loaded imports")


class WriteFaults(DialogTest):
    """A drive that fills up during a run, and a read-only file in the
    way."""

    DRIVE = "k"

    def small_drive(self, size):
        mount = self.path("small")
        mount.mkdir()
        proc = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs",
                               str(mount)], capture_output=True, text=True)
        if proc.returncode != 0:
            raise unittest.SkipTest(f"cannot mount a small tmpfs: {proc.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(mount)], capture_output=True)
        map_drive(self.DRIVE, mount)
        self.addCleanup(remove_drive, self.DRIVE)
        return mount

    def test_disk_full(self):
        rnd = bytes((i * 1103515245 + 12345) >> 16 & 0xFF for i in range(300000))
        first = b"the first file is complete before the disk fills\r\n" * 160
        # (case, entries in archive order, entry that meets the full disk,
        # entries complete before it, zip method)
        cases = [
            ("second of three, deflated",
             [("a.txt", first), ("b.bin", rnd), ("c.txt", b"never reached\r\n")],
             "b.bin", ["a.txt"], zipfile.ZIP_DEFLATED),
            ("second of two, stored",
             [("a.txt", first), ("big/b.bin", rnd)], "big/b.bin", ["a.txt"],
             zipfile.ZIP_STORED),
            ("the very first entry", [("only.bin", rnd)], "only.bin", [],
             zipfile.ZIP_DEFLATED),
            ("after several small files",
             [(f"f{i}.txt", first[:1000 + i]) for i in range(5)] + [("z.bin", rnd)],
             "z.bin", [f"f{i}.txt" for i in range(5)], zipfile.ZIP_DEFLATED),
        ]
        for i, (case, entries, failing, before, method) in enumerate(cases):
            with self.subTest(case):
                mount = self.small_drive("128k")
                try:
                    exe = self.path(f"full{i}.exe")
                    zpath = python_zip(self.path(f"full{i}.zip"), entries, method)
                    wrap_zip(zpath, exe, "--folder", "K:\\out")
                    r = run(exe, script=["--check", f"{CTL['OVERWRITE']}=1", *press("Unzip", "OK")])
                    target = "K:\\out\\" + failing.replace("/", "\\")
                    self.assertBoxes(r, [(MSG_DISK_FULL.format(target), "error", ["OK"])])
                    self.assertClosedByItself(r, EXIT_FAILED)
                    data = dict(entries)
                    for name in before:
                        self.assertEqual((mount / "out" / name).read_bytes(), data[name], name)
                    after = [n for n, _ in entries][[n for n, _ in entries].index(failing) + 1:]
                    for name in after:
                        self.assertFalse((mount / "out" / name).exists(), name)
                    # Nothing beside the folder.
                    self.assertEqual(sorted(p.name for p in mount.iterdir()), ["out"])
                    # The file was closed: the filesystem can be unmounted.
                finally:
                    remove_drive(self.DRIVE)
                    proc = subprocess.run(["umount", str(mount)], capture_output=True,
                                          text=True)
                    self.assertEqual(proc.returncode, 0, f"busy after the run: {proc.stderr}")
                    mount.rmdir()

    def test_read_only_existing_file(self):
        # (case, overwrite by the builder or by the check box)
        cases = [("builder --overwrite", ["--overwrite"], []),
                 ("check box", [], ["--check", f"{CTL['OVERWRITE']}=1"])]
        for i, (case, options, check) in enumerate(cases):
            with self.subTest(case):
                out = self.path(f"ro{i}") / "out"
                out.mkdir(parents=True)
                locked = out / "b.txt"
                locked.write_bytes(b"must survive\r\n")
                locked.chmod(0o444)
                # The tests run as root, whom the mode bits do not stop: the
                # file is made immutable as well.
                if subprocess.run(["chattr", "+i", str(locked)],
                                  capture_output=True).returncode != 0:
                    raise unittest.SkipTest("cannot make a file immutable here")
                self.addCleanup(subprocess.run, ["chattr", "-i", str(locked)],
                                capture_output=True)
                zpath = python_zip(self.path(f"ro{i}.zip"),
                                   [("a.txt", b"written first\r\n"),
                                    ("b.txt", b"replacement\r\n")])
                exe = self.path(f"ro{i}.exe")
                wrap_zip(zpath, exe, "--folder", windows_path(out), *options)
                r = run(exe, script=[*check, *press("Unzip", "OK")])
                self.assertBoxes(r, [(MSG_CANT_CREATE.format(windows_path(locked)), "error",
                                      ["OK"])])
                self.assertClosedByItself(r, EXIT_FAILED)
                self.assertEqual(locked.read_bytes(), b"must survive\r\n")
                self.assertEqual((out / "a.txt").read_bytes(), b"written first\r\n")


class LongPaths(DialogTest):
    """An unzip folder of 260 characters and a 200-byte entry name: paths of
    up to 461 characters, past the 260 that Windows takes without the \\?\
    prefix, all unzipped."""

    DRIVE = "l"

    def test_long_folder_and_name(self):
        name200 = "n" * 196 + ".txt"
        nested200 = "d" * 99 + "/" + "e" * 96 + ".txt"
        # (case, folder length, entry after "first.txt")
        cases = [
            ("260-character folder, 200-byte name", 260, name200),
            ("260-character folder, 200-byte name in a folder", 260, nested200),
            ("250-character folder, 200-byte name", 250, name200),
            ("50-character folder, 200-byte name in a folder", 50, nested200),
            ("240-character folder, short name", 240, "s.txt"),
        ]
        for i, (case, length, entry) in enumerate(cases):
            with self.subTest(case):
                root = self.path(f"l{i}")
                root.mkdir()
                map_drive(self.DRIVE, root)
                self.addCleanup(remove_drive, self.DRIVE)
                # L:\ and folders of 99 characters, LENGTH in all.
                folder = ("L:\\" + "\\".join(["x" * 99] * 3))[:length]
                self.assertEqual(len(folder), length)
                host_folder = root.joinpath(*folder[3:].split("\\"))
                exe = self.path(f"long{i}.exe")
                entries = [("first.txt", b"short\r\n"), (entry, b"long name\r\n")]
                zpath = python_zip(self.path(f"long{i}.zip"), entries)
                wrap_zip(zpath, exe, "--folder", folder, "--overwrite")
                r = run(exe, script=press("Unzip", "OK"), timeout=10)
                self.assertFalse(r.errors, r.describe())
                self.assertBoxes(r, [(MSG_SUCCESS.format(2), "none", ["OK"])])
                for name, data in entries:
                    self.assertEqual((host_folder / name).read_bytes(), data)
                # Nothing outside the folder.
                written = sorted(str(p.relative_to(host_folder)) for p in root.rglob("*")
                                 if p.is_file())
                self.assertEqual(written, sorted(n for n, _ in entries), r.describe())
                remove_drive(self.DRIVE)
