#!/usr/bin/env python3
"""Tests of the size report and budget check (tools/size/size_report.py)."""
import io
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "size"))
sys.path.insert(0, HERE)
import size_report  # noqa: E402
from compact_image_test import make_image  # noqa: E402

SCRIPT = os.path.join(ROOT, "tools", "size", "size_report.py")
OUT_DIR = os.environ.get("TARVOK_OUT_DIR", os.path.join(ROOT, "out"))

# A piece of a linker map as the stub's link writes it: discarded sections
# before the layout (not counted), long input section names on a line of
# their own, alignment fill, linker script statements, import library
# members and a compiler helper.
MAP = """\
Discarded input sections

 .text          0x00000000        0x0 objs/entry.cpp.obj
 .text$_Z6Unusedv
                0x00000000       0x40 ../../libtarvok_core.a(paths.cpp.obj)

Memory Configuration

Linker script and memory map

                0x00400000                        __image_base__ = 0x400000

.text           0x00401000     0x1000
 *(.text)
 .text          0x00401000      0x140 /usr/lib/gcc/libgcc.a(_divdi3.o)
                0x00401000                __divdi3
 .text$_Z12InflateCodesPK9HuffEntryS1_ii
                0x00401140      0x154 ../../libtarvok_core.a(inflate.cpp.obj)
                0x00401140                InflateCodes(HuffEntry const*, HuffEntry const*, int, int)
 .text$EntryPoint
                0x00401294       0x5c CMakeFiles/tarvok_stub.dir/objects.a(entry.cpp.obj)
 *(.rdata)
 .rdata         0x004012f0       0x64 CMakeFiles/tarvok_stub.dir/objects.a(entry.cpp.obj)
 *fill*         0x00401354        0xc
 .rdata         0x00401360      0x160 ../../libtarvok_core.a(inflate.cpp.obj)

.idata          0x00402000      0x400
 .idata$2       0x00402000       0x14 /usr/lib/libkernel32.a(libkernel32h.o)
                0x00402014        0x4 LONG 0x0
 .idata$4       0x00402018        0x4 /usr/lib/libkernel32.a(libkernel32s00184.o)
 .idata$5       0x0040201c        0x4 /usr/lib/libuser32.a(libuser32s00050.o)
 .idata$6       0x00402020       0x10 /usr/lib/libuser32.a(libuser32s00050.o)
 *(.data)
 .data          0x00402040       0x40 ../../libtarvok_core.a(config.cpp.obj)
 *(.bss)
 .bss           0x00402080     0x2020 ../../libtarvok_core.a(crc32.cpp.obj)
 COMMON         0x004040a0       0x10 ../../libtarvok_core.a(globals.cpp.obj)

.reloc          0x00405000      0x200
 *(.reloc)
 .reloc         0x00405000       0x84 dll stuff

/DISCARD/
 *(.eh_frame*)
 .eh_frame      0x00000000       0x58 /usr/lib/gcc/libgcc.a(_divdi3.o)
"""


class ReadMap(unittest.TestCase):
    def rows(self):
        sizes, fill = size_report.read_map(MAP)
        rows = {}
        for (_, owner, kind), n in sizes.items():
            rows.setdefault(owner, {})
            rows[owner][kind] = rows[owner].get(kind, 0) + n
        return rows, fill

    def test_objects_and_kinds(self):
        rows, fill = self.rows()
        self.assertEqual(rows["inflate.cpp.obj"], {"code": 0x154, "rodata": 0x160})
        self.assertEqual(rows["entry.cpp.obj"], {"code": 0x5c, "rodata": 0x64})
        self.assertEqual(rows["_divdi3.o (libgcc)"], {"code": 0x140})
        self.assertEqual(rows["config.cpp.obj"], {"data": 0x40})
        self.assertEqual(rows["crc32.cpp.obj"], {"bss": 0x2020})
        self.assertEqual(rows["globals.cpp.obj"], {"bss": 0x10})
        self.assertEqual(fill, {".text": 0xc})

    def test_imports_by_dll_and_linker_parts(self):
        rows, _ = self.rows()
        # The descriptor (.idata$2) and the name table (.idata$4).
        self.assertEqual(rows["imports: kernel32"], {"imports": 0x14 + 0x4})
        self.assertEqual(rows["imports: user32"], {"imports": 0x4 + 0x10})
        self.assertEqual(rows["linker script"], {"imports": 4})
        self.assertEqual(rows["base relocations"], {"relocs": 0x84})

    def test_discarded_sections_are_not_counted(self):
        rows, _ = self.rows()
        self.assertNotIn("paths.cpp.obj", rows)
        self.assertNotIn("eh_frame", str(rows))
        self.assertEqual(rows["_divdi3.o (libgcc)"], {"code": 0x140})

    def test_link_time_optimised_code(self):
        lto = MAP.replace("../../libtarvok_core.a(inflate.cpp.obj)", "/tmp/ccAb12.ltrans0.ltrans.o")
        sizes, _ = size_report.read_map(lto)
        owners = {owner for (_, owner, _) in sizes}
        self.assertIn(size_report.LTO_OWNER, owners)
        self.assertNotIn("inflate.cpp.obj", owners)
        # Its functions by size; other objects' functions are not listed.
        self.assertEqual(size_report.lto_functions(lto),
                         [(0x154, "_Z12InflateCodesPK9HuffEntryS1_ii")])

    def test_not_a_map(self):
        with self.assertRaises(size_report.ReportError):
            size_report.read_map("hello")


class Budget(unittest.TestCase):
    def run_report(self, *args):
        r = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def test_budget_pass_and_fail(self):
        with tempfile.TemporaryDirectory() as d:
            exe = os.path.join(d, "stub.exe")
            data = make_image()
            with open(exe, "wb") as f:
                f.write(data)
            with open(os.path.join(d, "stub.map"), "w") as f:
                f.write(MAP)
            rc, out = self.run_report("--budget", str(len(data)), exe)
            self.assertEqual(rc, 0, out)
            self.assertIn("inflate.cpp.obj", out)
            rc, out = self.run_report("--budget", str(len(data) - 1), exe)
            self.assertEqual(rc, 1, out)
            self.assertIn("OVER BUDGET", out)

    def test_missing_stub(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-stub-here.exe")
        self.assertEqual(self.run_report("--skip-missing", "--budget", "1", missing)[0], 77)
        self.assertEqual(self.run_report("--budget", "1", missing)[0], 2)

    def test_layout_of_built_stub(self):
        exe = os.path.join(OUT_DIR, "stub32.exe")
        if not os.path.exists(exe):
            self.skipTest("stub32.exe not built")
        with open(exe, "rb") as f:
            data = f.read()
        size_of_headers, used, sections = size_report.read_layout(data)
        # The file is the headers and the raw data of the sections, nothing
        # else.
        self.assertEqual(size_of_headers + sum(s[2] for s in sections), len(data))
        out = io.StringIO()
        self.assertEqual(size_report.report(exe, os.path.splitext(exe)[0] + ".map", out), len(data))
        if os.path.exists(os.path.splitext(exe)[0] + ".map"):
            self.assertIn("link-time optimised code", out.getvalue())
            self.assertIn("imports: kernel32", out.getvalue())
            self.assertIn("winres.cpp.obj", out.getvalue())
            # By function only when each function has a section of its own.
            with open(os.path.splitext(exe)[0] + ".map") as f:
                by_function = bool(size_report.lto_functions(f.read()))
            self.assertIn("Largest functions" if by_function else "TARVOK_STUB_FUNCTION_SECTIONS",
                          out.getvalue())


if __name__ == "__main__":
    unittest.main()
