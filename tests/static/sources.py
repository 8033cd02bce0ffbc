#!/usr/bin/env python3
"""Writes the compilation database that the static checks read: the product
sources and the host tools as the host build compiles them (deduplicated),
plus the Windows-only sources, which the host build does not compile, as
clang would compile them for x86_64-w64-mingw32. Prints one line per file:
"host PATH" or "windows PATH".

usage: sources.py SOURCE_DIR HOST_BUILD_DIR OUT_DIR
"""
import json
import shlex
import subprocess
import sys
from pathlib import Path

# What is checked: the product's sources, the host run and the two host tools
# built on them.
SCOPE = ("base", "codecs", "extract", "ui", "startup", "stub", "hostrun", "platform", "tools/mksfx", "tools/unsfx")


def mingw_cxx_includes():
    """The C++ library's header folders of the x86_64 mingw-w64 compiler,
    which clang does not find on its own; none without that compiler."""
    try:
        r = subprocess.run(["x86_64-w64-mingw32-g++", "-xc++", "-E", "-v", "-"], input="",
                           capture_output=True, text=True)
    except OSError:
        return []
    return [line.strip() for line in r.stderr.splitlines() if "/include/c++" in line and line.startswith(" ")]


def in_scope(src, path):
    try:
        rel = path.relative_to(src)
    except ValueError:
        return False  # generated files live in the build folder
    return any(rel.parts[:len(p.split("/"))] == tuple(p.split("/")) for p in SCOPE)


def main():
    src, build, out = (Path(a).resolve() for a in sys.argv[1:4])
    host = []
    seen = set()
    for entry in json.load(open(build / "compile_commands.json")):
        path = Path(entry["directory"], entry["file"]).resolve()
        if path in seen or not in_scope(src, path):
            continue
        seen.add(path)
        host.append(dict(entry, file=str(path)))
    windows = []
    cxx_includes = mingw_cxx_includes()
    for path in sorted(p.resolve() for folder in SCOPE for p in (src / folder).rglob("*.cpp")):
        # Tools build on the host, apart from the Windows side of the
        # builder's seam (os_windows.cpp): another tool missing from the
        # database is new since the last configure, not a Windows file.
        if path in seen or not in_scope(src, path) or path.is_relative_to(build) or \
                (path.relative_to(src).parts[0] == "tools" and not path.name.endswith("_windows.cpp")):
            continue
        # The stub's own flags that matter to the front end; the mingw
        # headers come with the target.
        args = ["clang++", "--target=x86_64-w64-mingw32", "-std=c++17", "-fno-exceptions",
                "-fno-rtti", "-Wall", "-Wextra", "-Werror", "-D_WIN32", "-D_WIN64",
                "-I" + str(src), "-I" + str(build / "generated_ids"), "-c", str(path)]
        if path.relative_to(src).parts[0] == "tools":
            # The builder's side uses the C++ library, and exceptions.
            args.remove("-fno-exceptions")
            args[1:1] = ["-isystem" + d for d in cxx_includes]
        windows.append({"directory": str(src), "file": str(path),
                        "command": " ".join(shlex.quote(a) for a in args)})
    for name, entries in (("host", host), ("windows", windows)):
        d = out / name
        d.mkdir(parents=True, exist_ok=True)
        with open(d / "compile_commands.json", "w") as f:
            json.dump(entries, f, indent=1)
    for name, entries in (("host", host), ("windows", windows)):
        for e in entries:
            print(name, e["file"])


if __name__ == "__main__":
    main()
