#!/usr/bin/env python3
"""The stub images' hardening flags, base relocations, imports, load
configuration and Windows resources, read by tools from elsewhere: the MinGW
objdump, the pefile library, Python's XML parser and zlib.

Each check runs on every stub that has been built (out/stub32.exe, the
product, and out/stub64.exe); with neither, the test is skipped (exit 77).
The relocation check also reads the same link at another image base
(out/stub32-rebase.exe, out/stub64-rebase.exe), which the Windows builds
make beside each stub.

    TARVOK_OUT_DIR=out TARVOK_VERSION=0.1.0 stub_pe_test.py
"""
import os
import re
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

try:
    import pefile
except ImportError:  # the Debian package, when another interpreter runs the test
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT_DIR = os.environ.get("TARVOK_OUT_DIR", os.path.join(ROOT, "out"))
VERSION = os.environ.get("TARVOK_VERSION", "")

STUBS = [(name, os.path.join(OUT_DIR, name), tool)
         for name, tool in (("stub32.exe", "i686-w64-mingw32-objdump"),
                            ("stub64.exe", "x86_64-w64-mingw32-objdump"))
         if os.path.exists(os.path.join(OUT_DIR, name))]

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800

# The file header's Characteristics and the optional header's
# DllCharacteristics each stub must have, every bit of them.
FILE_FLAGS = ["EXECUTABLE_IMAGE", "LINE_NUMS_STRIPPED", "LOCAL_SYMS_STRIPPED", "DEBUG_STRIPPED",
              "REMOVABLE_RUN_FROM_SWAP", "NET_RUN_FROM_SWAP"]
HARDENING = ["DYNAMIC_BASE", "NX_COMPAT", "NO_SEH", "TERMINAL_SERVER_AWARE"]
EXPECTED_FLAGS = {
    "stub32.exe": (FILE_FLAGS + ["32BIT_MACHINE"], HARDENING),
    "stub64.exe": (FILE_FLAGS + ["LARGE_ADDRESS_AWARE"], HARDENING + ["HIGH_ENTROPY_VA"]),
}
# The one kind of base relocation each machine's image needs (type 0 only
# pads a block to a multiple of 4 bytes).
RELOCATION_TYPES = {0x10B: (3, 4), 0x20B: (10, 8)}  # magic: (HIGHLOW or DIR64, field size)

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {  # Vista, 7, 8, 8.1, 10/11
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def resources(pe):
    """{(type, id): (language, data)} of a three-level resource tree."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for lang in name.directory.entries:
                entry = lang.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                found[(kind.id, name.id)] = (lang.id, data)
    return found


class StubImage(unittest.TestCase):
    def each_stub(self):
        for name, path, objdump in STUBS:
            with self.subTest(stub=name):
                yield name, path, objdump, pefile.PE(path)

    def test_imports_are_the_system_dlls(self):
        for name, path, objdump, pe in self.each_stub():
            listing = subprocess.run([objdump, "-p", path], check=True,
                                     capture_output=True, text=True).stdout
            dlls = sorted(d.upper() for d in re.findall(r"DLL Name: (\S+)", listing))
            self.assertEqual(dlls, ["ADVAPI32.DLL", "GDI32.DLL", "KERNEL32.DLL", "NTDLL.DLL", "USER32.DLL"])
            # Every import is by name, and each descriptor has its name
            # table, in the file, the same as its address table before the
            # loader binds that: the form every reader of imports expects.
            thunk = 8 if pe.OPTIONAL_HEADER.Magic == 0x20B else 4
            for d in pe.DIRECTORY_ENTRY_IMPORT:
                self.assertTrue(d.imports)
                self.assertTrue(all(i.name and not i.import_by_ordinal for i in d.imports), d.dll)
                names, addresses = d.struct.OriginalFirstThunk, d.struct.FirstThunk
                self.assertNotEqual(names, 0, d.dll)
                size = (len(d.imports) + 1) * thunk
                section = pe.get_section_by_rva(names)
                self.assertLessEqual(names + size, section.VirtualAddress + section.SizeOfRawData, d.dll)
                self.assertEqual(pe.get_data(names, size), pe.get_data(addresses, size), d.dll)

    def test_hardening_flags(self):
        for name, path, objdump, pe in self.each_stub():
            file_flags, dll_flags = EXPECTED_FLAGS[name]
            self.assertEqual(pe.FILE_HEADER.Characteristics,
                             sum(pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_" + f] for f in file_flags))
            self.assertEqual(pe.OPTIONAL_HEADER.DllCharacteristics,
                             sum(pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + f] for f in dll_flags))
            # NO_SEH holds: the stub has no exception handler. The i686
            # code never touches the head of the handler chain (fs:0), and
            # the x86_64 image has no exception directory (its handlers
            # would be listed there).
            if pe.OPTIONAL_HEADER.Magic == 0x10B:
                code = subprocess.run([objdump, "-d", "-j", ".text", path], check=True,
                                      capture_output=True, text=True).stdout
                # A handler is registered by moving the chain's head to or
                # from fs:0 (read-only data in .text that disassembles as an
                # access relative to a register is no such move).
                self.assertIsNone(re.search(r"\b(mov|push|pop)[lw]?\s+(%fs:0x0\b|.*,%fs:0x0$)", code, re.M),
                                  "a handler registered through fs:0")
            exceptions = pe.OPTIONAL_HEADER.DATA_DIRECTORY[3]
            self.assertEqual((exceptions.VirtualAddress, exceptions.Size), (0, 0))

    def test_relocations_cover_every_absolute_address(self):
        # The same link at another base differs from the stub only in the
        # absolute addresses. Rebasing the stub through its relocation table
        # must give that image byte for byte: an address the table misses,
        # or an entry on anything but an address, leaves a difference.
        for name, path, objdump, pe in self.each_stub():
            other_path = os.path.join(OUT_DIR, name.replace(".exe", "-rebase.exe"))
            self.assertTrue(os.path.exists(other_path), other_path + " not built")
            other = pefile.PE(other_path, fast_load=True)
            kind, width = RELOCATION_TYPES[pe.OPTIONAL_HEADER.Magic]
            base, other_base = pe.OPTIONAL_HEADER.ImageBase, other.OPTIONAL_HEADER.ImageBase
            self.assertNotEqual(base, other_base)
            directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
            reloc = pe.get_section_by_rva(directory.VirtualAddress)
            self.assertEqual(reloc.Name.rstrip(b"\0"), b".reloc")
            table = pe.get_data(directory.VirtualAddress, directory.Size)
            data = bytearray(pe.__data__)
            fields = 0
            at = 0
            while at < len(table):
                page, size = struct.unpack_from("<II", table, at)
                self.assertEqual(page % 0x1000, 0)
                self.assertTrue(size >= 8 and size % 4 == 0 and at + size <= len(table), size)
                for i in range(at + 8, at + size, 2):
                    entry, = struct.unpack_from("<H", table, i)
                    if entry >> 12 == 0:
                        continue
                    self.assertEqual(entry >> 12, kind)
                    rva = page + (entry & 0xFFF)
                    # Only the file's bytes can hold an address to relocate.
                    section = pe.get_section_by_rva(rva)
                    self.assertIsNotNone(section, hex(rva))
                    self.assertLessEqual(rva + width, section.VirtualAddress + section.SizeOfRawData, hex(rva))
                    offset = pe.get_offset_from_rva(rva)
                    value = int.from_bytes(data[offset:offset + width], "little")
                    value = (value - base + other_base) % (1 << 8 * width)
                    data[offset:offset + width] = value.to_bytes(width, "little")
                    fields += 1
                at += size
            self.assertEqual(at, len(table))
            self.assertGreater(fields, 0)
            # Apart from the ImageBase and CheckSum fields.
            opt = pe.OPTIONAL_HEADER.get_file_offset()
            base_at = opt + (24 if width == 8 else 28)
            for field, length in ((base_at, width), (opt + 64, 4)):
                data[field:field + length] = other.__data__[field:field + length]
            self.assertEqual(len(data), len(other.__data__))
            differ = [hex(i) for i in range(len(data)) if data[i] != other.__data__[i]]
            self.assertEqual(differ[:16], [], "%d bytes differ" % len(differ))

    def test_load_configuration_sets_system32_search_only(self):
        for name, path, objdump, pe in self.each_stub():
            listing = subprocess.run([objdump, "-p", path], check=True,
                                     capture_output=True, text=True).stdout
            m = re.search(r"^Entry a ([0-9a-f]{8,16}) ([0-9a-f]{8}) Load Configuration Directory", listing, re.M)
            self.assertIsNotNone(m)
            rva, size = int(m.group(1), 16), int(m.group(2), 16)
            self.assertNotEqual(rva, 0)
            wide = pe.OPTIONAL_HEADER.Magic == 0x20B
            # Field offsets of the system's record: DependentLoadFlags,
            # SecurityCookie, SEHandlerTable.
            flags_at, cookie_at, seh_at = (78, 88, 96) if wide else (54, 60, 64)
            record = pe.get_data(rva, size)
            self.assertEqual(struct.unpack_from("<I", record, 0)[0], size, "Size field = directory size")
            self.assertEqual(size, seh_at, "the record ends after SecurityCookie")
            self.assertEqual(struct.unpack_from("<H", record, flags_at)[0], LOAD_LIBRARY_SEARCH_SYSTEM32)
            self.assertEqual(record[cookie_at:seh_at], bytes(seh_at - cookie_at), "no security cookie")
            self.assertEqual(record[4:flags_at], bytes(flags_at - 4), "every other field zero")
            # The record shares the writable section with the imports and the
            # resources (that section has room in its last file block); the
            # loader only reads it. Its bytes must be in the file.
            section = pe.get_section_by_rva(rva)
            self.assertIsNotNone(section)
            self.assertLessEqual(rva + size, section.VirtualAddress + section.SizeOfRawData,
                                 "the record lies in the section's file data")

    def test_resources_share_an_existing_section(self):
        for name, path, objdump, pe in self.each_stub():
            names = [s.Name.rstrip(b"\0") for s in pe.sections]
            self.assertNotIn(b".rsrc", names)
            self.assertEqual(sorted(resources(pe)), [(RT_ICON, 1), (RT_GROUP_ICON, 1),
                                                     (RT_VERSION, 1), (RT_MANIFEST, 1)])

    def test_manifest(self):
        for name, path, objdump, pe in self.each_stub():
            text = resources(pe)[(RT_MANIFEST, 1)][1]
            self.assertNotIn(b"<!--", text)
            self.assertIsNone(re.search(rb">\s+<|^\s|\s$", text), "whitespace between elements")
            root = ET.fromstring(text)
            self.assertEqual(root.tag, "{%s}assembly" % ASM_V1)
            self.assertEqual(root.get("manifestVersion"), "1.0")
            level = root.find("{0}trustInfo/{0}security/{0}requestedPrivileges/"
                              "{0}requestedExecutionLevel".format("{%s}" % ASM_V3))
            # No uiAccess attribute: its default, false.
            self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", None))
            ids = {e.get("Id") for e in root.findall("{0}compatibility/{0}application/{0}supportedOS"
                                                      .format("{%s}" % COMPAT))}
            self.assertEqual(ids, SUPPORTED_OS)
            identity = root.find("{0}dependency/{0}dependentAssembly/{0}assemblyIdentity"
                                 .format("{%s}" % ASM_V1))
            self.assertEqual(dict(identity.attrib), {
                "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})
            settings = root.find("{0}application/{0}windowsSettings".format("{%s}" % ASM_V3))
            self.assertEqual(settings.find("{%s}dpiAware" % WS2005).text, "true/pm")
            self.assertEqual(settings.find("{%s}dpiAwareness" % WS2016).text, "PerMonitorV2, PerMonitor")
            self.assertEqual(settings.find("{%s}longPathAware" % WS2016).text, "true")

    def test_version_information(self):
        for name, path, objdump, pe in self.each_stub():
            self.assertEqual(resources(pe)[(RT_VERSION, 1)][0], 0x0409)
            fixed = pe.VS_FIXEDFILEINFO[0]
            self.assertEqual(fixed.Signature, 0xFEEF04BD)
            self.assertEqual(fixed.FileType, 1)  # an application
            strings, translations = {}, []
            for info in pe.FileInfo[0]:
                if info.Key == b"StringFileInfo":
                    for table in info.StringTable:
                        self.assertEqual(table.LangID, b"040904B0")
                        strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
                elif info.Key == b"VarFileInfo":
                    for var in info.Var:
                        translations += list(var.entry.values())
            self.assertEqual(strings["ProductName"], "Tarvok Self-Extractor")
            self.assertEqual(strings["FileDescription"], "Tarvok Self-Extractor")
            self.assertEqual(strings["OriginalFilename"], name)
            self.assertIn("ProductVersion", strings)
            self.assertEqual(translations, ["0x0409 0x04b0"])
            numbers = [int(p) for p in strings["ProductVersion"].split(".")] + [0] * 4
            packed = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
            self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), packed)
            self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), packed)
            if VERSION:
                self.assertEqual(strings["ProductVersion"], VERSION)

    def test_icon_is_one_32_pixel_png(self):
        for name, path, objdump, pe in self.each_stub():
            found = resources(pe)
            group = found[(RT_GROUP_ICON, 1)][1]
            reserved, kind, count = struct.unpack_from("<HHH", group, 0)
            self.assertEqual((reserved, kind, count, len(group)), (0, 1, 1, 20))
            width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
            self.assertEqual((width, height, planes, bits), (32, 32, 1, 32))
            png = found[(RT_ICON, icon_id)][1]
            self.assertEqual(size, len(png))
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            at, chunks, idat = 8, [], b""
            while at < len(png):
                length, = struct.unpack_from(">I", png, at)
                kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + length]
                crc, = struct.unpack_from(">I", png, at + 8 + length)
                self.assertEqual(zlib.crc32(kind + body), crc, kind)
                chunks.append(kind)
                idat += body if kind == b"IDAT" else b""
                at += 12 + length
            self.assertEqual(at, len(png))
            self.assertEqual((chunks[0], chunks[-1]), (b"IHDR", b"IEND"))
            w, h, depth, colour_type = struct.unpack_from(">IIBB", png, 16)
            self.assertEqual((w, h), (32, 32))
            row = 1 + (w * depth + 7) // 8 * (1 if colour_type == 3 else 4)
            self.assertEqual(len(zlib.decompress(idat)), h * row)


if __name__ == "__main__":
    if not STUBS:
        print("no stub built in %s: skipped" % OUT_DIR)
        sys.exit(77)
    unittest.main()
