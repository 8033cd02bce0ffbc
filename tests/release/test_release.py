"""The Linux release (the linux_release target of the release preset, which
scripts/test.sh makes): out/tarvok-sfx-VERSION-linux-ARCH.tar.gz and
out/tarvok-sfx_VERSION_ARCH.deb. Each is used the way the README tells a
user to: the archive unpacked in a folder of its own, the Debian package
installed with apt and removed again. In both, the installed builder is the
optimised one, and without --stub it makes a self-extractor of the sample
folder from the installed i686 stub that it and Info-ZIP unzip accept, with
the sample's files.

The version's other places (README, CHANGELOG, the stub's product name,
mksfx --version) are checked against the project's version too.

Environment: TARVOK_OUT (the products), TARVOK_VERSION (the project's) and
TARVOK_MKSFX (the test build's builder).
"""
import gzip
import os
import platform
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

OUT = os.environ.get("TARVOK_OUT", "")
VERSION = os.environ.get("TARVOK_VERSION", "")
MKSFX = os.environ.get("TARVOK_MKSFX", "")
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(REPO, "samples", "hello")
PACKAGE = "tarvok-sfx"
VERSION_LINE = "mksfx (Tarvok Self-Extractor) %s\n" % VERSION

# The install layout, relative to the prefix: what both packages hold.
LAYOUT = {
    "bin/mksfx",
    "share/tarvok-sfx/stub32.exe",
    "share/tarvok-sfx/stub64.exe",
    "share/man/man1/mksfx.1.gz",
    "share/doc/tarvok-sfx/README.md",
    "share/doc/tarvok-sfx/CHANGELOG.md",
}
# Libraries of a sanitizer build, which no user has.
SANITIZER_LIBRARIES = ("libasan", "libubsan", "liblsan", "libtsan")
# The machine field of an i686 PE image (IMAGE_FILE_MACHINE_I386).
PE_MACHINE_I386 = 0x14C
# apt waits this long for a package manager that another process runs.
APT_LOCK_WAIT_SECONDS = 600


def run(args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def deb_architecture():
    return run(["dpkg", "--print-architecture"], check=True).stdout.strip()


def release_file(name, make="the linux_release target of the release preset"):
    path = os.path.join(OUT, name)
    if not os.path.isfile(path):
        raise unittest.SkipTest("%s is missing: build %s" % (path, make))
    return path


def needed_libraries(program):
    """The shared libraries PROGRAM loads, by path, from ldd."""
    r = run(["ldd", program], check=True)
    return [m.group(1) for m in re.finditer(r"=> (/\S+)", r.stdout)]


def owning_package(library):
    """The Debian package that holds LIBRARY (the name as ldd gives it, in
    /lib or /usr/lib: both are one folder, and dpkg knows one of them)."""
    for path in (library, "/usr" + library, library[len("/usr"):] if library.startswith("/usr/") else None):
        if path:
            r = run(["dpkg-query", "-S", path])
            if r.returncode == 0:
                return r.stdout.split(":")[0]
    raise AssertionError("no package holds %s" % library)


def pe_machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe_offset:pe_offset + 4] == b"PE\0\0", path
    return struct.unpack_from("<H", data, pe_offset + 4)[0]


def sample_files():
    files = {}
    for folder, _, names in os.walk(SAMPLE):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, SAMPLE).replace(os.sep, "/")] = f.read()
    return files


class InstalledBuilder:
    """Checks of a builder installed under a prefix, as a user runs it."""

    def check_installed(self, prefix, work):
        mksfx = os.path.join(prefix, "bin", "mksfx")
        # The optimised build, not the tests' sanitizer build.
        libraries = needed_libraries(mksfx)
        self.assertTrue(libraries)
        for library in libraries:
            self.assertFalse(os.path.basename(library).startswith(SANITIZER_LIBRARIES), library)

        r = run([mksfx, "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, VERSION_LINE))
        r = run([mksfx, "--help"])
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Usage: mksfx"), r.stdout[:80])

        # The stubs are the ones built.
        for name in ("stub32.exe", "stub64.exe"):
            with open(os.path.join(prefix, "share", "tarvok-sfx", name), "rb") as f, \
                    open(os.path.join(OUT, name), "rb") as built:
                self.assertEqual(f.read(), built.read(), name + " is not the one built")

        # Without --stub, from a folder that holds no stub: the installed
        # i686 stub is taken.
        exe = os.path.join(work, "hello.exe")
        r = run([mksfx, "-o", exe, SAMPLE + "/"], cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(pe_machine(exe), PE_MACHINE_I386)
        r = run([mksfx, "--test", exe])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(": OK (", r.stdout)
        if shutil.which("unzip"):
            r = run(["unzip", "-t", exe])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual({i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}, sample_files())


class Archive(InstalledBuilder, unittest.TestCase):
    def test_unpacked_archive(self):
        name = "%s-%s-linux-%s" % (PACKAGE, VERSION, platform.machine())
        archive = release_file(name + ".tar.gz")
        work = tempfile.mkdtemp(prefix="tarvok-release-")
        self.addCleanup(shutil.rmtree, work)
        with tarfile.open(archive) as t:
            members = t.getmembers()
            # One folder, named as the archive, holding the layout.
            self.assertEqual({m.name.split("/")[0] for m in members}, {name})
            self.assertEqual({m.name[len(name) + 1:] for m in members if m.isfile()}, LAYOUT)
            self.assertEqual({m.name for m in members if not (m.isfile() or m.isdir())}, set())
            t.extractall(work)
        prefix = os.path.join(work, name)
        with gzip.open(os.path.join(prefix, "share", "man", "man1", "mksfx.1.gz"), "rt") as f:
            manual = f.read()
        self.assertRegex(manual, r'\.TH MKSFX "1" "[^"]*" "Tarvok Self-Extractor %s"' % re.escape(VERSION))
        self.assertIn("\n.SH FILES\n", manual)
        # Anywhere the archive is unpacked: the stub is found relative to
        # the program.
        moved = os.path.join(work, "elsewhere", "tarvok")
        os.makedirs(os.path.dirname(moved))
        os.rename(prefix, moved)
        os.makedirs(os.path.join(work, "run"))
        self.check_installed(moved, os.path.join(work, "run"))


class DebianPackage(InstalledBuilder, unittest.TestCase):
    def setUp(self):
        self.deb = release_file("%s_%s_%s.deb" % (PACKAGE, VERSION, deb_architecture()))

    def field(self, name):
        return run(["dpkg-deb", "--field", self.deb, name], check=True).stdout.strip()

    def test_control_and_contents(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), deb_architecture())
        listing = run(["dpkg-deb", "--contents", self.deb], check=True).stdout
        files = {line.split()[-1][len("./usr/"):] for line in listing.splitlines() if line.startswith("-")}
        self.assertEqual(files, LAYOUT)
        # Every library the packaged builder loads comes from a package
        # that the Depends line names, so that apt installs it where it is
        # missing.
        depends = {d.strip().split()[0] for d in self.field("Depends").split(",")}
        unpacked = tempfile.mkdtemp(prefix="tarvok-release-")
        self.addCleanup(shutil.rmtree, unpacked)
        run(["dpkg-deb", "--extract", self.deb, unpacked], check=True)
        for library in needed_libraries(os.path.join(unpacked, "usr", "bin", "mksfx")):
            self.assertIn(owning_package(library), depends, library)

    def test_installed_with_apt(self):
        if os.geteuid() != 0 or not shutil.which("apt-get"):
            self.skipTest("installing the package needs root and apt-get")
        if run(["dpkg-query", "-W", PACKAGE]).returncode == 0:
            self.skipTest("%s is installed already; left as it is" % PACKAGE)
        apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=%d" % APT_LOCK_WAIT_SECONDS]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            r = run(apt + ["install", os.path.abspath(self.deb)], env=env)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            work = tempfile.mkdtemp(prefix="tarvok-release-")
            self.addCleanup(shutil.rmtree, work)
            self.check_installed("/usr", work)
        finally:
            r = run(apt + ["purge", PACKAGE], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotEqual(run(["dpkg-query", "-W", PACKAGE]).returncode, 0)
        self.assertFalse(os.path.exists("/usr/share/tarvok-sfx"))


class Version(unittest.TestCase):
    """The places that name the version outside the build."""

    def read(self, *parts):
        with open(os.path.join(REPO, *parts), encoding="utf-8") as f:
            return f.read()

    def test_version_everywhere(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")
        r = run([MKSFX, "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, VERSION_LINE))
        readme = self.read("README.md")
        for name in ("%s_%s_amd64.deb" % (PACKAGE, VERSION), "%s-%s-linux-x86_64.tar.gz" % (PACKAGE, VERSION),
                     "%s-%s-windows.zip" % (PACKAGE, VERSION)):
            self.assertTrue(name in readme, "README.md does not name " + name)
        # Every file name of a release in the README is this version's.
        for found in re.findall(r"tarvok-sfx[-_](\d+\.\d+\.\d+)", readme):
            self.assertEqual(found, VERSION)
        self.assertRegex(self.read("CHANGELOG.md"), r"\n## \[%s\] - \d{4}-\d{2}-\d{2}\n" % re.escape(VERSION))
        # The stub's texts name the product with the major and minor number.
        major_minor = ".".join(VERSION.split(".")[:2])
        names = re.findall(r"Tarvok Self-Extractor (\d+(?:\.\d+)*)", self.read("ui", "resources", "messages.txt"))
        self.assertTrue(names)
        self.assertEqual(set(names), {major_minor})


if __name__ == "__main__":
    sys.exit(unittest.main())
