#!/usr/bin/env python3
"""Checks that every #include between the product's folders points the
allowed way, so that the layering cannot rot:

    stub (start-up and program)  ->  ui  ->  extract  ->  codecs  ->  platform

The records that every subsystem shares (the abort mechanism and the exit
codes, the configuration block, the start-up globals, the record
signatures, the message table and the packed templates) sit just above
platform, in
`SHARED`: any layer may use them, and they use platform alone. A file may
include its own layer and every layer below it; nothing else.

usage: layers.py [SOURCE_DIR]     check the tree (default: this repository)
       layers.py --self-test      show that a planted wrong include fails
"""
import re
import sys
import tempfile
from pathlib import Path

# Lowest first. A folder rule covers every file below it unless a more
# specific entry names the file.
LAYERS = ["platform", "shared", "codecs", "extract", "ui", "stub"]
SHARED = {
    "stub/abort.h", "stub/exit_code.h", "stub/config.h", "stub/globals.h", "stub/signatures.h",
    "stub/resources/messages.h", "stub/resources/unpack.h",
}
FOLDERS = {"platform": "platform", "codecs": "codecs", "extract": "extract", "ui": "ui",
           "stub": "stub"}
# Generated headers that live in the build folder, by the layer that owns
# them.
GENERATED = {"message_ids.h": "shared", "packed_resources.h": "stub"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(rel):
    """The layer of a path relative to the source root, or None (outside)."""
    if rel in SHARED:
        return "shared"
    if rel in GENERATED:
        return GENERATED[rel]
    top = rel.split("/", 1)[0]
    return FOLDERS.get(top)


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
                if LAYERS.index(theirs) > LAYERS.index(mine):
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(f"{rel}:{line}: {mine} may not include {target} ({theirs})")
    return problems


def self_test():
    """A tree with one include of each wrong kind must fail on each."""
    planted = {
        "extract/a.cpp": '#include "ui/progress.h"\n',       # core knows the dialog
        "codecs/b.cpp": '#include "extract/input.h"\n',      # codec reaches up
        "platform/c.cpp": '#include "stub/globals.h"\n',     # platform above shared
        "stub/abort.h": '#include "codecs/crc32.h"\n',       # shared reaches up
        "ui/d.cpp": '#include "stub/startup.h"\n',           # start-up is the top
        "ui/ok.cpp": '#include "extract/paths.h"\n#include "stub/config.h"\n',
        "stub/ok.cpp": '#include "ui/main_dialog.h"\n',
    }
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        for rel, text in planted.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(text)
        found = {p.split(":", 1)[0] for p in check(root)}
    expected = {"extract/a.cpp", "codecs/b.cpp", "platform/c.cpp", "stub/abort.h", "ui/d.cpp"}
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
