#!/usr/bin/env python3
"""Where the bytes of the stub go, and whether it keeps to its budget.

    tools/size/size_report.py out/stub32.exe

prints the file's layout (headers, each section's data up to its last
non-zero byte, and the padding to the end of its file block) and a table of
what every object file brings in, from the link map that the stub's link
writes beside it (out/stub32.map): code, read-only data, initialised data,
the Windows resources and zero-filled data, and the import tables of each
DLL. Zero-filled data costs no file bytes; it is listed for the memory it
takes. The stub is linked with link-time optimisation, so most code shows
as one row; the largest of its functions are listed after the table.

    tools/size/size_report.py --budget 49152 out/stub32.exe

also fails (exit status 1) when the file is larger than the budget. With
--skip-missing, a stub that has not been built is reported as skipped (exit
status 77) instead of failing.
"""
import argparse
import collections
import os
import re
import struct
import sys

SECTION_HEADER_SIZE = 40


class ReportError(Exception):
    pass


def read_layout(data):
    """The headers' size and each section's name, virtual size and raw size."""
    if data[:2] != b"MZ":
        raise ReportError("not an MZ image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ReportError("no PE signature")
    count, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    size_of_headers, = struct.unpack_from("<I", data, opt + 60)
    table = opt + opt_size
    sections = []
    for i in range(count):
        h = table + i * SECTION_HEADER_SIZE
        name = data[h:h + 8].rstrip(b"\0").decode("latin-1")
        vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, h + 8)
        sections.append((name, vsize, raw_size, raw_at))
    used = table + count * SECTION_HEADER_SIZE
    return size_of_headers, used, sections


# An input section line of the map: either all on one line, or the name on
# a line of its own and the address, size and file on the next.
_INPUT = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
_NAME_ONLY = re.compile(r"^ (\S+)$")
_CONTINUED = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
_OUTPUT = re.compile(r"^(\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
_FILL = re.compile(r"^ \*fill\*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)")
_STATEMENT = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(LONG|SHORT|BYTE|QUAD)\b")


def kind_of(section):
    if section.startswith(".idata"):
        return "imports"
    if section.startswith(".text"):
        return "code"
    if section.startswith((".rdata", ".rodata", ".xdata", ".pdata")):
        return "rodata"
    if section.startswith(".data"):
        return "data"
    if section.startswith(".bss") or section == "COMMON":
        return "bss"
    if section.startswith((".rsrc", ".tvres")):
        return "resources"
    if section.startswith(".tvlcfg"):  # the load configuration record
        return "rodata"
    if section.startswith(".reloc"):
        return "relocs"
    return "other"


def owner_of(path):
    """A short name for an input file: the object (and its archive for a
    library member), or the DLL for an import library member."""
    if path == "dll stuff":  # the linker's own: the base relocations
        return "base relocations"
    if re.search(r"\.ltrans\d*\.ltrans\.o$", path):
        return LTO_OWNER
    m = re.search(r"lib(\w+)\.a\((.+)\)$", path)
    if m and re.match(r"lib\w+[sth]\d*\.o$|d\d+\.o$", m.group(2)):
        return "imports: " + m.group(1)
    if m and m.group(1).startswith("tarvok"):
        return m.group(2)
    if m:
        return "%s (lib%s)" % (m.group(2), m.group(1))
    m = re.search(r"\(([^()]+)\)$", path)
    return m.group(1) if m else os.path.basename(path)


LTO_OWNER = "link-time optimised code"


def lto_functions(text):
    """(size, symbol) of each function of the link-time optimised code,
    largest first: its input sections are .text$SYMBOL."""
    found = []
    lines = text[max(text.find("Linker script and memory map"), 0):].splitlines()
    for i, line in enumerate(lines):
        m = _INPUT.match(line)
        if m:
            name, size, path = m.group(1), int(m.group(3), 16), m.group(4)
        else:
            m = _NAME_ONLY.match(line)
            n = _CONTINUED.match(lines[i + 1]) if m and i + 1 < len(lines) else None
            if not n:
                continue
            name, size, path = m.group(1), int(n.group(2), 16), n.group(3)
        if name.startswith(".text$") and size and owner_of(path.strip()) == LTO_OWNER:
            found.append((size, name[len(".text$"):]))
    return sorted(found, key=lambda f: (-f[0], f[1]))


def read_map(text):
    """Sizes by (output section, owner, kind), and the fill inside sections."""
    start = text.find("Linker script and memory map")
    if start < 0:
        raise ReportError("not a linker map")
    sizes = collections.defaultdict(int)
    fill = collections.defaultdict(int)
    output = None
    pending = None
    for line in text[start:].splitlines():
        m = _STATEMENT.match(line)
        if m:
            if output:
                sizes[(output, "linker script", "imports" if output == ".idata" else "other")] += int(m.group(2), 16)
            pending = None
            continue
        if pending is not None:
            m = _CONTINUED.match(line)
            if m:
                size = int(m.group(2), 16)
                if size and output:
                    sizes[(output, owner_of(m.group(3).strip()), kind_of(pending))] += size
            pending = None
            continue
        m = _OUTPUT.match(line)
        if m and not line.startswith(" "):
            output = m.group(1)
            continue
        if line and not line.startswith(" "):
            output = None  # a discarded or empty output section
            continue
        m = _FILL.match(line)
        if m:
            if output:
                fill[output] += int(m.group(2), 16)
            continue
        m = _INPUT.match(line)
        if m:
            size = int(m.group(3), 16)
            if size and output:
                sizes[(output, owner_of(m.group(4).strip()), kind_of(m.group(1)))] += size
            continue
        m = _NAME_ONLY.match(line)
        if m and not line.startswith(" *"):
            pending = m.group(1)
    return sizes, fill


def report(exe, map_path, out):
    with open(exe, "rb") as f:
        data = f.read()
    size_of_headers, headers_used, sections = read_layout(data)
    total = len(data)
    out.write("%s: %d bytes\n\n" % (exe, total))
    out.write("  %-10s %8s %8s %8s\n" % ("part", "file", "content", "padding"))
    out.write("  %-10s %8d %8d %8d\n" % ("headers", size_of_headers, headers_used,
                                         size_of_headers - headers_used))
    for name, vsize, raw_size, raw_at in sections:
        # Up to the last non-zero byte: the rest of the file block is room.
        content = min(vsize, len(data[raw_at:raw_at + raw_size].rstrip(b"\0")))
        out.write("  %-10s %8d %8d %8d   (in memory %d)\n" % (name, raw_size, content,
                                                             raw_size - content, vsize))
    if not map_path or not os.path.exists(map_path):
        out.write("\n(no link map beside the stub: no breakdown by object file)\n")
        return total
    with open(map_path, encoding="latin-1") as f:
        text = f.read()
    sizes, fill = read_map(text)

    kinds = ["code", "rodata", "data", "imports", "resources", "relocs", "other", "bss"]
    rows = collections.defaultdict(lambda: collections.defaultdict(int))
    for (_, owner, kind), size in sizes.items():
        rows[owner][kind] += size
    in_file = [k for k in kinds if k != "bss"]
    sums = collections.defaultdict(int)
    for r in rows.values():
        for k in kinds:
            sums[k] += r[k]
    shown = [k for k in kinds if sums[k]]
    out.write("\nBy object file (bytes; bss takes memory, not file space):\n\n")
    out.write("  %-30s" % "object" + "".join("%10s" % k for k in shown) + "%8s\n" % "file")
    order = sorted(rows, key=lambda o: (-sum(rows[o][k] for k in in_file), o))
    for owner in order:
        r = rows[owner]
        out.write("  %-30s" % owner[:30] + "".join("%10s" % (r[k] or "") for k in shown) +
                  "%8d\n" % sum(r[k] for k in in_file))
    out.write("  %-30s" % "total" + "".join("%10d" % sums[k] for k in shown) +
              "%8d\n" % sum(sums[k] for k in in_file))
    if fill:
        out.write("  alignment fill inside sections: %s\n" %
                  ", ".join("%s %d" % (s, n) for s, n in sorted(fill.items())))
    functions = lto_functions(text)
    if functions:
        out.write("\nLargest functions of the link-time optimised code (of %d):\n\n" % len(functions))
        for size, name in functions[:15]:
            out.write("  %6d  %s\n" % (size, name))
    else:
        # The product's code is one section: each function in a section of
        # its own would be padded to 4 bytes.
        out.write("\nThe link-time optimised code is one section; configure with "
                  "-DTARVOK_STUB_FUNCTION_SECTIONS=ON to list it by function.\n")
    return total


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("exe", help="the stub (out/stub32.exe)")
    ap.add_argument("--map", help="the link map (default: the stub's name with .map)")
    ap.add_argument("--budget", type=int, help="fail above this many bytes")
    ap.add_argument("--skip-missing", action="store_true",
                    help="exit 77 (skipped) when the stub has not been built")
    args = ap.parse_args(argv[1:])
    if not os.path.exists(args.exe):
        if args.skip_missing:
            print("%s not built: size not checked" % args.exe)
            return 77
        print("%s: no such file" % args.exe, file=sys.stderr)
        return 2
    map_path = args.map or os.path.splitext(args.exe)[0] + ".map"
    try:
        total = report(args.exe, map_path, sys.stdout)
    except ReportError as e:
        print("%s: %s" % (args.exe, e), file=sys.stderr)
        return 2
    if args.budget is not None:
        if total > args.budget:
            print("\nOVER BUDGET: %d bytes, %d more than the %d allowed" %
                  (total, total - args.budget, args.budget))
            return 1
        print("\nwithin budget: %d of %d bytes (%d to spare)" % (total, args.budget, args.budget - total))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
