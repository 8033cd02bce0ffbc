"""The builder that the tables run: out/mksfx on this machine, or the
builder for Windows, out/mksfx.exe, under Wine. MKSFX names it; a name that
ends in ".exe" runs in the Wine session that TARVOK_WINE_SESSION names
(tests/wine/session.sh).

Both take the same arguments. Host paths reach mksfx.exe unchanged: Wine's
drive Z: is the root of this file system, and a path that starts with "/"
names a place on the current drive, which is Z: while the current folder is
outside the Wine prefix (as the tests' folders are). Windows programs end
their lines with CR LF; run() gives them back with LF, so that one table
reads both builders.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

MKSFX = os.environ.get("MKSFX", "")
OUT = os.environ.get("TARVOK_OUT", "")
WINDOWS = MKSFX.lower().endswith(".exe")
SESSION = os.environ.get("TARVOK_WINE_SESSION", "")


def tool(*names):
    """The first of NAMES that is on PATH; the test is skipped without one."""
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    raise unittest.SkipTest("%s is not installed" % " / ".join(names))


def available():
    """Why the builder cannot run here, or None."""
    if not os.path.isfile(MKSFX):
        return "MKSFX does not name a built builder: %r" % MKSFX
    if WINDOWS and not os.path.isfile(os.path.join(SESSION, "env")):
        return "no Wine session in %r (tests/wine/session.sh start)" % SESSION
    return None


def require(test):
    """Stops TEST when the builder cannot run: a skip for the builder for
    Windows (Wine or the win64 build may be missing), a failure for the
    host's."""
    missing = available()
    if missing and WINDOWS:
        test.skipTest(missing)
    if missing:
        test.fail(missing)


def session_env():
    """The environment of the Wine session, from its env file."""
    env = dict(os.environ)
    with open(os.path.join(SESSION, "env")) as f:
        for line in f:
            if line.startswith("export "):
                key, _, value = line[len("export "):].strip().partition("=")
                env[key] = value.strip("'")
    return env


def windows_path(path):
    """The Windows name of a host path: Wine maps the root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(env):
    """The Wine process's environment for a builder run with ENV: the
    session's in a UTF-8 locale, with what ENV changes. A changed PATH goes
    to WINEPATH, which Wine puts in front of the Windows PATH; the Unix PATH
    stays, for Wine's own use."""
    result = session_env()
    # Wine reads Unix file names in the locale's character set.
    result["LC_ALL"] = "C.UTF-8"
    for key, value in (env or {}).items():
        if os.environ.get(key) == value:
            continue
        if key == "PATH":
            result["WINEPATH"] = ";".join(windows_path(p) for p in value.split(":") if p)
        else:
            result[key] = value
    return result


def command(args, program=None):
    """The command line that runs the builder (or PROGRAM, a copy of it)
    with ARGS."""
    program = program or MKSFX
    if not WINDOWS:
        return [program] + list(args)
    return [session_env()["WINE"], program] + list(args)


def run(args, env=None, cwd=None, program=None):
    """Runs the builder (or PROGRAM, a copy of it); a CompletedProcess with
    stdout and stderr as bytes."""
    if not WINDOWS:
        return subprocess.run(command(args, program), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=cwd)
    # Output into files, not pipes: a Wine service started on the way would
    # inherit a pipe and keep it open after the builder has ended.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(command(args, program), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              env=wine_env(env), cwd=cwd, timeout=600)
        out.seek(0)
        err.seek(0)
        proc.stdout = out.read().replace(b"\r\n", b"\n")
        proc.stderr = err.read().replace(b"\r\n", b"\n")
    return proc


def fake_signer(folder, exit_code, message=""):
    """A folder holding an osslsigncode that ends with EXIT_CODE after
    printing MESSAGE on stderr, and the environment it needs: a shell script
    here, the stand-in Windows program (out/fakesign64.exe) under Wine."""
    os.makedirs(folder)
    if not WINDOWS:
        path = os.path.join(folder, "osslsigncode")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + ("echo '%s' >&2\n" % message if message else "") + "exit %d\n" % exit_code)
        os.chmod(path, 0o755)
        return folder, {}
    stand_in = os.path.join(OUT, "fakesign64.exe")
    if not os.path.isfile(stand_in):
        raise unittest.SkipTest("out/fakesign64.exe is not built (win64 build)")
    shutil.copy(stand_in, os.path.join(folder, "osslsigncode.exe"))
    return folder, {"TARVOK_FAKESIGN_EXIT": str(exit_code), "TARVOK_FAKESIGN_SAY": message}


def not_on_windows(test, reason):
    """Skips the current case (or subtest) under the builder for Windows,
    saying why it cannot apply there."""
    if WINDOWS:
        test.skipTest("not on Windows: " + reason)
