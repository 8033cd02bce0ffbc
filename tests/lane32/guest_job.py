"""The job that the lane32 guest runs at boot (as /mnt/share/job.py).

It reads /mnt/share/plan.json, copies the cases' folders to C:\\lane32,
starts Xvfb and one wineserver, and runs each planned program through the
test driver (driver32.exe), one after the other. For each run it leaves in
/mnt/share/results/NAME/: the driver's JSON lines (driver.jsonl), Wine's
messages (wine.stderr), the case folder as the run left it (tree.tar,
bytes and times kept) and run.json: how long it took, the word size of the
program's process, and every file changed on the guest's disk outside
the case folders.

A run with a "floppy" entry gets drive A: as a removable drive with the
first diskette in it; at each later window the program shows, the next
diskette is put in (files and volume label), and then the file that the
driver's --wait-file step waits for is made, so the driver answers the
prompt only after the swap.

Python's standard library only: the guest has nothing more.
"""

import json
import os
import shutil
import subprocess
import sys
import time

SHARE = "/mnt/share"
PREFIX = "/root/.wine"
DRIVE_C = PREFIX + "/drive_c"
LANE = DRIVE_C + "/lane32"
FLOPPY = "/root/floppy"
DISPLAY = ":9"

# Files that Wine and the X server write during any run: the registry,
# the prefix's bookkeeping, the compiled keymap. They are left out of the
# list of changed files.
WINE_OWN = (PREFIX + "/system.reg", PREFIX + "/user.reg", PREFIX + "/userdef.reg",
            PREFIX + "/.update-timestamp")
X_OWN = "/var/lib/xkb/"


def log(*args):
    print(f"[{time.monotonic():8.1f}]", *args, flush=True)


def unix_path(windows):
    """The guest file of a C: path."""
    assert windows[:3].upper() == "C:\\", windows
    return DRIVE_C + "/" + windows[3:].replace("\\", "/")


def wine_env(tz):
    return dict(os.environ, HOME="/root", WINEPREFIX=PREFIX, WINEARCH="win32",
                WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=DISPLAY, TZ=tz)


def start_display():
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        if os.path.exists("/tmp/.X11-unix/X" + DISPLAY[1:]):
            return xvfb
        time.sleep(0.2)
    sys.exit("Xvfb did not start")


def elf_class(pid):
    """'32' or '64': the word size of a process's executable."""
    with open(f"/proc/{pid}/exe", "rb") as f:
        return {1: "32", 2: "64"}.get(f.read(5)[4], "?")


def find_program(name):
    """The pid of the Wine process running the Windows program NAME."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode("latin-1")
        except OSError:
            continue
        if argv0.replace("\\", "/").lower().endswith("/" + name.lower()):
            return pid
    return None


def changed_files(stamp):
    """Files of the guest's disk changed since the file STAMP was made,
    apart from the case folders, the diskette, Wine's and X's own. The
    other mounts (the share, /tmp, /proc and the like) are not searched."""
    found = subprocess.run(["find", "/", "-xdev", "-newer", stamp, "!", "-type", "d"],
                           capture_output=True, text=True).stdout.split("\n")
    return sorted(p for p in found
                  if p and p != stamp and not p.startswith((LANE + "/", FLOPPY + "/", X_OWN))
                  and p not in WINE_OWN)


def insert_disk(env, letter, disk):
    """Puts a diskette in drive LETTER: its files, its label, and the drive
    defined anew so that Wine reads the label again."""
    shutil.rmtree(FLOPPY, ignore_errors=True)
    shutil.copytree(disk["folder"], FLOPPY)
    with open(FLOPPY + "/.windows-label", "w") as f:
        f.write(disk["label"] + "\n")
    subprocess.run(["wine", "C:\\lane32\\tools\\floppy_drive.exe", letter, FLOPPY], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)


def run_one(job, env, results):
    name = job["name"]
    out = os.path.join(results, name)
    os.makedirs(out, exist_ok=True)
    floppy = job.get("floppy")
    if floppy:
        disks = [dict(d, folder=unix_path(d["folder"])) for d in floppy["disks"]]
        insert_disk(env, floppy["letter"], disks[0])
    # Wine's error messages go to wine.stderr: they tell why a program
    # showed nothing, should that happen.
    run_env = dict(env, WINEDEBUG="err+all,fixme-all", **job.get("env", {}))
    cmd = ["wine", "C:\\lane32\\tools\\driver32.exe", "--timeout", str(job["timeout"])]
    if job.get("settle"):
        cmd += ["--settle", str(job["settle"])]
    cmd += ["--cmdline", job["cmdline"], *job["script"], "--", job["program"]]
    stamp = f"/root/{name}.stamp"
    open(stamp, "w").close()
    t0 = time.monotonic()
    jsonl = f"/tmp/{name}.jsonl"
    with open(jsonl, "wb") as stdout, open(os.path.join(out, "wine.stderr"), "wb") as stderr:
        proc = subprocess.Popen(cmd, env=run_env, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=stderr, cwd=LANE)
        program = job["program"].replace("\\", "/").rsplit("/", 1)[-1]
        word_size, seen, deadline = None, 0, t0 + job["timeout"] + 120
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                log(name, "the driver did not end; killed")
                break
            if word_size is None:
                pid = find_program(program)
                if pid:
                    try:
                        word_size = elf_class(pid)
                    except OSError:
                        pass
            if floppy:
                with open(jsonl, "rb") as f:
                    events = [json.loads(line) for line in f.read().splitlines()
                              if line.startswith(b"{") and b'"seen"' in line]
                # Window 0 is the main dialog; window n asks for disk n + 1.
                for n in range(seen, len(events)):
                    if 1 <= n < len(disks):
                        insert_disk(env, floppy["letter"], disks[n])
                        open(unix_path(floppy["inserted"].format(n + 1)), "w").close()
                seen = len(events)
            time.sleep(0.2)
        proc.wait()
    elapsed = time.monotonic() - t0
    t1 = time.monotonic()
    shutil.copy(jsonl, os.path.join(out, "driver.jsonl"))
    if floppy:
        subprocess.run(["wine", "C:\\lane32\\tools\\floppy_drive.exe", floppy["letter"]],
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    changed = changed_files(stamp)
    # The case folder as the run left it, times kept, in one file: the share
    # is slow at many small files.
    case = unix_path(job["folder"])
    subprocess.run(["tar", "-C", case, "-cf", os.path.join(out, "tree.tar"), "."], check=True)
    with open(os.path.join(out, "run.json"), "w") as f:
        json.dump({"seconds": round(elapsed, 1), "word_size": word_size,
                   "changed": changed}, f, indent=1)
    log(name, f"{elapsed:.1f} s, collected in {time.monotonic() - t1:.1f} s, {word_size}-bit")


def processor_features():
    """Which of the instructions that the stub's codecs use when they are
    there the guest's processor has (/proc/cpuinfo's names): the log then
    says which forms of AES, SHA-1 and the CRC the runs took."""
    with open("/proc/cpuinfo") as f:
        flags = next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    return " ".join(f"{name}={'yes' if name in flags else 'no'}"
                    for name in ("aes", "sha_ni", "pclmulqdq", "ssse3", "xsave"))


def main():
    with open(SHARE + "/plan.json") as f:
        plan = json.load(f)
    env = wine_env(plan["tz"])
    os.environ["TZ"] = plan["tz"]
    time.tzset()
    results = SHARE + "/results"
    os.makedirs(results, exist_ok=True)
    # The cases' folders on the guest's own disk: the programs read and
    # write there, not through the share.
    shutil.rmtree(LANE, ignore_errors=True)
    subprocess.run(["cp", "-a", SHARE + "/lane32", LANE], check=True)
    start_display()
    # The first search for changed files reads the whole disk: done now,
    # beside Wine's start, it finds the disk in the cache later.
    warm = subprocess.Popen(["find", "/", "-xdev"], stdout=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    t0 = time.monotonic()
    subprocess.run(["wineboot"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    warm.wait()
    log("Wine started in", round(time.monotonic() - t0, 1), "s")
    log("processor:", processor_features())
    for job in plan["runs"]:
        try:
            run_one(job, env, results)
        except Exception as e:  # one run's failure is that run's result
            log(job["name"], "failed:", repr(e))
            with open(os.path.join(results, job["name"], "lane.error"), "w") as f:
                f.write(repr(e))
    subprocess.run(["wineserver", "-k"], env=env)
    subprocess.run(["sync"])


if __name__ == "__main__":
    main()
