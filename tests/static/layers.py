#!/usr/bin/env python3
"""Checks that every #include between the product's folders points the
allowed way, so that the layering cannot rot. The rule is the table of
ARCHITECTURE.md (between its "layers" markers), lowest layer first: a file
may include its own layer and every layer below it, nothing else, and no
other folder may include a "(private)" folder's files. The table of which
layers' headers each layer includes (between the "includes" markers) must
be what the tree does, so that the picture a reader draws from the page
is the tree's.

usage: layers.py [SOURCE_DIR]     check the tree (default: this repository)
       layers.py --self-test      show that a planted wrong include fails
       layers.py --includes       print the includes table as the tree has it
"""
import re
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# Generated headers that live in the build folder, by the layer that owns
# them.
GENERATED = {"message_ids.h": "base", "packed_resources.h": "ui"}


def table_rows(text, name):
    """The rows (lists of cells) of the table between the named markers."""
    m = re.search(r"<!-- %s\b[^>]*-->(.*?)<!-- /%s -->" % (name, name), text, re.S)
    if not m:
        raise SystemExit(f"ARCHITECTURE.md: no table between <!-- {name} --> markers")
    rows = []
    for line in m.group(1).strip().splitlines()[2:]:  # past the header and the rule
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows


def read_rules(architecture):
    """(LAYERS lowest first, FOLDERS folder -> layer, PRIVATE folders) from
    the layers table."""
    layers, folders, private = [], {}, set()
    for cells in table_rows(architecture, "layers"):
        folder = cells[0].strip("`/")
        layer = cells[1].split()[0]
        if layer not in layers:
            layers.append(layer)
        folders[folder] = layer
        if "(private)" in cells[1]:
            private.add(folder)
    return layers, folders, private


LAYERS, FOLDERS, PRIVATE = read_rules((ROOT / "ARCHITECTURE.md").read_text(encoding="utf-8"))

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(rel):
    """The layer of a path relative to the source root, or None (outside)."""
    if rel in GENERATED:
        return GENERATED[rel]
    return FOLDERS.get(rel.split("/", 1)[0])


def sources(root):
    """Every C and C++ file of the product's folders, with its layer."""
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp", ".c"):
                rel = path.relative_to(root).as_posix()
                yield path, rel, layer_of(rel)


def check(root):
    """The list of wrong includes under `root`, as printable lines."""
    problems = []
    for path, rel, mine in sources(root):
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


def includes(root):
    """layer -> the layers whose headers its files include."""
    used = {}
    for path, rel, mine in sources(root):
        text = path.read_text(encoding="utf-8", errors="replace")
        for target in INCLUDE.findall(text):
            theirs = layer_of(target)
            if theirs is not None:
                used.setdefault(mine, set()).add(theirs)
    return used


def includes_table(used):
    lines = ["| Files of | include headers of |", "|---|---|"]
    for layer in LAYERS:
        if layer in used:
            lines.append(f"| {layer} | {', '.join(sorted(used[layer]))} |")
    return lines


def check_includes_table(root):
    """Problems when the page's includes table is not the tree's."""
    written = {cells[0]: set(c.strip() for c in cells[1].split(","))
               for cells in table_rows((root / "ARCHITECTURE.md").read_text(encoding="utf-8"), "includes")}
    actual = includes(root)
    if written == actual:
        return []
    return ["ARCHITECTURE.md: the includes table is not the tree's; the tree has:"] + includes_table(actual)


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
    if argv[1:] == ["--includes"]:
        print("\n".join(includes_table(includes(ROOT))))
        return 0
    root = Path(argv[1]) if len(argv) > 1 else ROOT
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layering "
              f"({' -> '.join(reversed(LAYERS))})")
    table = check_includes_table(root)
    print("\n".join(table))
    if problems or table:
        return 1
    print("includes follow the layering: " + " -> ".join(reversed(LAYERS)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
