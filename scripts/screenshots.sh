#!/usr/bin/env bash
# Screen shots of the self-extractor for the README, taken under Wine on a
# display of their own (Xvfb), each cropped to its window:
#
#   main-100.png   the main dialog at 100 % scaling (96 dots per inch)
#   main-150.png   the same dialog at 150 % scaling (144 dots per inch)
#   password.png   the password prompt of an encrypted self-extractor
#   meter.png      the main dialog with its meter half way through a run
#
#   scripts/screenshots.sh [OUTDIR]      (default: docs/screenshots)
#
# It needs the builder and the x86_64 stub and test driver: out/mksfx,
# out/stub64.exe, out/driver64.exe (TARVOK_OUT_DIR names another output
# folder), plus wine64, Xvfb and ImageMagick (scripts/deps.sh installs
# them). The self-extractors are built from small files made here.
#
# The driver runs each self-extractor and waits, at the window to be shot,
# until this script has taken the picture (its --wait-file step). The meter
# is held half way by an overwrite question for the second of two files,
# moved out of the way of the dialog before the picture is taken.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
outdir=$(realpath -m "${1:-$repo/docs/screenshots}")
out=$(realpath -m "${TARVOK_OUT_DIR:-$repo/out}")

for need in mksfx stub64.exe driver64.exe; do
  if [[ ! -e $out/$need ]]; then
    echo "screenshots.sh: $out/$need is not built" >&2
    exit 1
  fi
done
for tool in import convert python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshots.sh: $tool not found (scripts/deps.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvok-shots.XXXXXX")
session=$work/session
cleanup() {
  "$repo/tests/wine/session.sh" stop "$session" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$repo/tests/wine/session.sh" start "$session" >/dev/null
eval "$("$repo/tests/wine/session.sh" env "$session")"
mkdir -p "$outdir"

python3 - "$outdir" "$work" "$out" <<'PY'
import json
import os
import random
import subprocess
import sys
import time
from pathlib import Path

outdir, work, out = (Path(a) for a in sys.argv[1:4])
WINE = os.environ["WINE"]
PASSWORD_FIELD = 402


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine(*args):
    subprocess.run([WINE, *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def mksfx(exe, *args):
    subprocess.run([str(out / "mksfx"), "--stub", str(out / "stub64.exe"), "-o", str(exe),
                    *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def files(folder, contents):
    for name, data in contents.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return str(folder) + "/"


def shoot(name, rect):
    """The display cropped to RECT (left, top, right, bottom) as OUTDIR/NAME."""
    screen = work / "screen.png"
    subprocess.run(["import", "-window", "root", str(screen)], check=True)
    left, top, right, bottom = rect
    subprocess.run(["convert", str(screen), "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                    "+repage", str(outdir / name)], check=True)
    print(f"{outdir / name}: {right - left}x{bottom - top}")


def run(exe, script, timeout=90):
    """Runs EXE through the driver with SCRIPT. A step ("shot", NAME, WHICH)
    in it becomes a --wait-file step: when the driver reaches it, the
    picture NAME is taken of the window that took the step (WHICH "self")
    or of the main dialog (WHICH "dialog"), and the driver goes on."""
    argv, waits = [], {}
    for step in script:
        if isinstance(step, tuple):
            go = work / f"go-{step[1]}"  # each picture is taken once
            waits[windows_path(go)] = (go, step[1], step[2])
            argv += ["--wait-file", windows_path(go)]
        else:
            argv.append(step)
    cmd = [WINE, str(out / "driver64.exe"), "--timeout", str(timeout), *argv, "--",
           windows_path(exe)]
    rects, taken = {}, set()
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, cwd=str(exe.parent)) as proc:
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").strip()
            if not line.startswith("{"):
                continue
            event = json.loads(line)
            kind = event["event"]
            if kind in ("dialog", "box"):
                rects[event["seq"]] = event["rect"]
            elif kind == "action" and event["action"] == "wait-file":
                go, name, which = waits[event["path"]]
                # Let the last changes (a moved box, typed text) be painted.
                time.sleep(1.0)
                shoot(name, rects[1 if which == "dialog" else event["seq"]])
                taken.add(name)
                go.touch()
            elif kind in ("error", "timeout"):
                print(f"screenshots.sh: {exe.name}: {line}", file=sys.stderr)
        proc.wait()
    missing = {w[1] for w in waits.values()} - taken
    if missing:
        sys.exit(f"screenshots.sh: not taken: {', '.join(sorted(missing))}")


src = work / "src"
hello = work / "hello" / "hello-setup.exe"
hello.parent.mkdir()
mksfx(hello, "--folder", "C:\\Hello", files(src / "hello", {
    "README.txt": b"Hello from the self-extractor.\r\n",
    "docs/manual.txt": b"A manual.\r\n" * 50}))

# The main dialog, at 100 % and then at 150 % scaling. Wine takes the
# scaling from LogPixels when a program starts.
desktop = "HKCU\\Control Panel\\Desktop"
for dpi, name in ((96, "main-100.png"), (144, "main-150.png")):
    wine("reg", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
    run(hello, [("shot", name, "self"), "--close"])
wine("reg", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")

# The password prompt, with a password typed (shown masked).
secret = work / "secret" / "secret-setup.exe"
secret.parent.mkdir()
mksfx(secret, "--encrypt", "Open Sesame", files(src / "secret", {
    "plans.txt": b"Top secret plans.\r\n"}))
run(secret, ["--press", "Unzip",
             "--set-text", f"{PASSWORD_FIELD}=Open Sesame", ("shot", "password.png", "self"),
             "--press", "Cancel", "--again", "--close"])

# The meter half way: two stored files of 1 MiB (an archive that large
# shows the meter at once), the second one already in the unzip folder, so
# that its overwrite question holds the run.
rnd = random.Random(2)
big = work / "big" / "data-setup.exe"
big.parent.mkdir()
mksfx(big, "--level", "0", files(src / "big", {
    "data1.bin": rnd.randbytes(1 << 20), "data2.bin": rnd.randbytes(1 << 20)}))
# The folder is on the prefix's drive C:, so that no host path shows.
dest = Path(os.environ["WINEPREFIX"]) / "drive_c" / "Data"
dest.mkdir()
(dest / "data2.bin").write_bytes(b"in the way\r\n")
run(big, ["--set-text", "106=C:\\Data", "--press", "Unzip",
          "--move", "0,0", ("shot", "meter.png", "dialog"), "--press", "Cancel"])
PY
