#!/usr/bin/env python3
"""Checks that every #include between the product's folders points the
allowed way, so that the layering cannot rot. Lowest first:

    platform  <-  base  <-  codecs  <-  extract  <-  ui  <-  startup  <-  program

`base` holds the records every layer shares (the abort and the exit codes,
the configuration block and file layout, the start-up globals, the record
signatures, the message table's access); `startup` is the portable start-up;
the programs are the stub (`stub/`, Windows) and the host run (`hostrun/`),
which nothing in the product includes. A file may include its own layer
and every layer below it; nothing else. The builder and the other tools
(`tools/`) stand above the product: they may include any of it but the
stub program's own files.

usage: layers.py [SOURCE_DIR]     check the tree (default: this repository)
       layers.py --self-test      show that a planted wrong include fails
"""
import re
import sys
import tempfile
from pathlib import Path

# Lowest first: a folder's files may include their own layer and those
# below it.
LAYERS = ["platform", "base", "codecs", "extract", "ui", "startup", "program", "tools"]
FOLDERS = {"platform": "platform", "base": "base", "codecs": "codecs", "extract": "extract", "ui": "ui",
           "startup": "startup", "stub": "program", "hostrun": "program", "tools": "tools"}
# What no other folder may include even from above: the stub program's own
# files.
PRIVATE = {"stub"}
# Generated headers that live in the build folder, by the layer that owns
# them.
GENERATED = {"message_ids.h": "base", "packed_resources.h": "ui"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(rel):
    """The layer of a path relative to the source root, or None (outside)."""
    if rel in GENERATED:
        return GENERATED[rel]
    return FOLDERS.get(rel.split("/", 1)[0])


def check(root):
    """The list of wrong includes under `root`, as printable lines."""
    problems = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c"):
                continue
            rel = path.relative_to(root).as_posix()
            mine = layer_of(rel)
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in INCLUDE.finditer(text):
                target = m.group(1)
                theirs = layer_of(target)
                if theirs is None:
                    continue  # a header outside the product's folders
                top = target.split("/", 1)[0]
                wrong = LAYERS.index(theirs) > LAYERS.index(mine)
                wrong |= top in PRIVATE and rel.split("/", 1)[0] != top
                if wrong:
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(f"{rel}:{line}: {mine} may not include {target} ({theirs})")
    return problems


def self_test():
    """A tree with one include of each wrong kind must fail on each."""
    planted = {
        "extract/a.cpp": '#include "ui/run_progress.h"\n',   # core knows the dialog
        "codecs/b.cpp": '#include "extract/input.h"\n',      # codec reaches up
        "platform/c.cpp": '#include "base/globals.h"\n',     # platform above the shared records
        "base/abort.h": '#include "codecs/crc32.h"\n',       # shared records reach up
        "ui/d.cpp": '#include "startup/startup.h"\n',        # start-up is above the dialogs
        "startup/e.cpp": '#include "hostrun/hostrun.h"\n',   # a program is nobody's part
        "tools/f.cpp": '#include "stub/entry.h"\n',          # the stub's own files are its own
        "ui/ok.cpp": '#include "extract/paths.h"\n#include "base/config.h"\n',
        "stub/ok.cpp": '#include "ui/main_dialog.h"\n#include "stub/other.h"\n',
        "hostrun/ok.cpp": '#include "startup/startup.h"\n',
        "tools/ok.cpp": '#include "base/config.h"\n#include "hostrun/hostrun.h"\n',
    }
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        for rel, text in planted.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        found = {p.split(":", 1)[0] for p in check(root)}
    expected = {"extract/a.cpp", "codecs/b.cpp", "platform/c.cpp", "base/abort.h", "ui/d.cpp", "startup/e.cpp",
                "tools/f.cpp"}
    if found != expected:
        print(f"self-test: reported {sorted(found)}, expected {sorted(expected)}")
        return 1
    print(f"self-test: all {len(expected)} planted includes reported, the allowed ones passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2]
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layering "
              f"({' -> '.join(reversed(LAYERS))})")
        return 1
    print("includes follow the layering: " + " -> ".join(reversed(LAYERS)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
