"""Independent reader of self-extractors for the builder's tests.

It shares no code with the builder: it parses the PE headers, the
configuration block, the header strings and the ZIP records itself, and
recomputes every value that the builder writes or patches, comparing the
result with the stub the file was made from.
"""
import struct
import sys
import zlib

MARKER = bytes([0x4B, 0x42, 0x4C, 0x01, 0x73, 0x66, 0x78, 0x02])
CFG_OVERWRITE = 0x2
CFG_HAS_CAPTION = 0x10
CFG_PASSWORD = 0x100
CFG_AUTO = 0x200
CFG_CRC_SKIPS_PE_HEADER = 0x800
CFG_CAPTION_AS_TITLE = 0x40000
CFG_PROMPT_BUTTONS = 0x80000
CFG_PROMPT_OK_CANCEL = 0x100000
CFG_RUN = 0x200000
CFG_TEMP = 0x400000

# The manifest's run level in the stub, and what --elevate makes of it in
# the same bytes.
AS_INVOKER = b'level="asInvoker"' + b" " * 11
REQUIRE_ADMINISTRATOR = b'level="requireAdministrator"'
assert len(AS_INVOKER) == len(REQUIRE_ADMINISTRATOR)

CONFIG_FORMAT = "<8sIIIIIIII2sH10sI2s"
CONFIG_FIELDS = ("marker", "imageCrc", "archiveStart", "headerOffset", "endRecordOffset",
                 "totalSize", "flags", "endRecordOffsetHigh", "totalSizeHigh", "reserved1",
                 "complete", "reserved2", "entryPoint", "reserved3")
assert struct.calcsize(CONFIG_FORMAT) == 60


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Pe:
    """The headers of a PE32 or PE32+ image."""

    def __init__(self, data):
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.e_lfanew = struct.unpack_from("<I", data, 60)[0]
        if data[self.e_lfanew:self.e_lfanew + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.e_lfanew + 4
        (self.machine, self.number_of_sections, _, _, _, self.size_of_optional,
         _) = struct.unpack_from("<HHIIIHH", data, coff)
        self.optional = coff + 20
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        if self.magic not in (0x10B, 0x20B):
            raise ValueError("unknown optional header magic %#x" % self.magic)
        o = self.optional
        self.size_of_initialized_data = struct.unpack_from("<I", data, o + 8)[0]
        self.entry_point = struct.unpack_from("<I", data, o + 16)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, o + 32)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from("<III", data, o + 56)
        self.checksum_offset = o + 64
        # Data directory 4, the certificate table of a signature: a file
        # offset and a size.
        directories = o + (96 if self.magic == 0x10B else 112)
        self.certificate_entry = directories + 4 * 8
        self.certificate_offset, self.certificate_size = (0, 0)
        if self.size_of_optional >= directories - o + 5 * 8:
            self.certificate_offset, self.certificate_size = struct.unpack_from("<II", data, self.certificate_entry)
        self.section_table = o + self.size_of_optional
        self.sections = []
        for i in range(self.number_of_sections):
            at = self.section_table + 40 * i
            name, vsize, va, rsize, rptr, _, _, _, _, chars = struct.unpack_from("<8sIIIIIIHHI", data, at)
            self.sections.append(dict(name=name.rstrip(b"\0"), virtual_size=vsize, virtual_address=va,
                                      raw_size=rsize, raw_offset=rptr, characteristics=chars, at=at))


def pe_checksum(data, checksum_offset):
    """The image checksum: 16-bit one's-complement style sum plus the length."""
    buf = bytearray(data)
    buf[checksum_offset:checksum_offset + 4] = b"\0\0\0\0"
    if len(buf) % 2:
        buf.append(0)
    total = sum(memoryview(buf).cast("H"))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def read_config(data):
    at = data.find(MARKER)
    if at < 0:
        raise ValueError("no configuration marker")
    return at, dict(zip(CONFIG_FIELDS, struct.unpack_from(CONFIG_FORMAT, data, at)))


def find_end_record(data):
    """The end of central directory record: its offset and its end."""
    at = data.rfind(b"PK\x05\x06")
    while at >= 0:
        comment = struct.unpack_from("<H", data, at + 20)[0]
        if at + 22 + comment <= len(data):
            return at, at + 22 + comment
        at = data.rfind(b"PK\x05\x06", 0, at)
    raise ValueError("no end record")


def central_records(data, end_record):
    """(offset, fields) of every central directory record, from the end record."""
    count, size, offset = struct.unpack_from("<HII", data, end_record + 10)
    records = []
    at = offset
    for _ in range(count):
        fields = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, at)
        if fields[0] != 0x02014B50:
            raise ValueError("no central record at %d" % at)
        records.append((at, fields))
        at += 46 + fields[10] + fields[11] + fields[12]
    if at != offset + size:
        raise ValueError("central directory size mismatch")
    return records


def check_flags(path):
    """The CFG_ bits of a file other than the CRC mode bit."""
    with open(path, "rb") as f:
        return read_config(f.read())[1]["flags"] & ~CFG_CRC_SKIPS_PE_HEADER


def check(path, stub_path, flags=0, strings=(b"", b"", b"", b"", b""), crc="skip", end_check=True,
          elevate=False):
    """All problems found in the self-extractor at `path` made from `stub_path`.

    `flags` are the CFG_ bits the options asked for (without
    CFG_CRC_SKIPS_PE_HEADER, which follows from `crc`: "skip", "whole" or
    "none"); `strings` the five header strings; `elevate`: the manifest
    asks for administrator rights.
    """
    with open(path, "rb") as f:
        whole = f.read()
    with open(stub_path, "rb") as f:
        stub = f.read()
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: got %r, want %r" % (what, got, want))

    old = Pe(stub)
    new = Pe(whole)
    # A signature's certificate table is appended after the image; the rest
    # is checked as the image it was appended to.
    data = whole[:new.certificate_offset] if new.certificate_size else whole
    config_at, cfg = read_config(data)
    stub_config_at, _ = read_config(stub)
    expect("config place", config_at, stub_config_at)

    # The new last section and the header fields it changes.
    expect("NumberOfSections", new.number_of_sections, old.number_of_sections + 1)
    section = new.sections[-1]
    expect("section name", section["name"], b"_tarvok_")
    expect("section characteristics", section["characteristics"], 0x40000040)
    header_offset = align(len(stub), old.file_alignment)
    end_at, archive_end = find_end_record(data)
    block = b"\0".join(strings) + b"\0"
    expect("section raw offset", section["raw_offset"], header_offset)
    # Only the header strings are mapped when the program is loaded; the
    # archive after them stays in the file.
    expect("section virtual size", section["virtual_size"], len(block))
    expect("section raw size", section["raw_size"], align(archive_end - header_offset, old.file_alignment))
    virtual_end = max([old.size_of_image] + [s["virtual_address"] + max(s["virtual_size"], s["raw_size"])
                                             for s in old.sections])
    expect("section address", section["virtual_address"], align(virtual_end, old.section_alignment))
    expect("SizeOfImage", new.size_of_image,
           align(section["virtual_address"] + section["virtual_size"], old.section_alignment))
    expect("SizeOfInitializedData", new.size_of_initialized_data,
           old.size_of_initialized_data + section["raw_size"])
    expect("file size", len(data), header_offset + section["raw_size"])
    if new.certificate_size:
        expect("certificate table end", new.certificate_offset + new.certificate_size, len(whole))
    expect("tail is zero", data[archive_end:].count(0), len(data) - archive_end)
    expect("padding after the stub is zero", data[len(stub):header_offset].count(0), header_offset - len(stub))

    # Nothing else of the stub changed.
    changed = [(new.e_lfanew + 6, 2), (new.optional + 8, 4), (new.optional + 56, 4),
               (new.checksum_offset, 4), (section["at"], 40), (config_at, 60),
               (new.certificate_entry, 8 if new.certificate_size else 0)]
    a, b = bytearray(stub), bytearray(data[:len(stub)])
    if elevate:
        expect("run levels in the stub", bytes(a).count(AS_INVOKER), 1)
        at = bytes(a).find(AS_INVOKER)
        a[at:at + len(AS_INVOKER)] = REQUIRE_ADMINISTRATOR
    for at, n in changed:
        a[at:at + n] = b[at:at + n] = b"\0" * n
    if a != b:
        first = next(i for i in range(len(a)) if a[i] != b[i])
        problems.append("stub bytes changed at offset %d" % first)

    # Header strings and the configuration block.
    expect("header strings", data[header_offset:header_offset + len(block)], block)
    archive_start = header_offset + len(block)
    expect("archive starts with a local header", data[archive_start:archive_start + 4], b"PK\x03\x04")
    expect("marker", cfg["marker"], MARKER)
    expect("archiveStart", cfg["archiveStart"], archive_start)
    expect("headerOffset", cfg["headerOffset"], header_offset)
    expect("endRecordOffset", cfg["endRecordOffset"], end_at if end_check else 0)
    expect("endRecordOffsetHigh", cfg["endRecordOffsetHigh"], 0)
    records = central_records(data, end_at)
    expect("totalSize", cfg["totalSize"], sum(f[9] for _, f in records))
    expect("totalSizeHigh", cfg["totalSizeHigh"], 0)
    skip = crc != "whole"
    expect("flags", cfg["flags"], flags | (CFG_CRC_SKIPS_PE_HEADER if skip else 0))
    expect("reserved1", cfg["reserved1"], b"\0" * 2)
    expect("complete", cfg["complete"], 0xFFFF)
    expect("reserved2", cfg["reserved2"], struct.pack("<I", 8) + b"\0" * 6)
    expect("entryPoint", cfg["entryPoint"], old.entry_point)
    expect("entry point in header", new.entry_point, old.entry_point)
    expect("reserved3", cfg["reserved3"], b"\0\0")

    # Image CRC over the stretch, its own field counted as zero.
    image = bytearray(data[:archive_start])
    image[config_at + 8:config_at + 12] = b"\0\0\0\0"
    start = new.e_lfanew + 248 if skip else 0
    want_crc = {"none": 0}.get(crc, zlib.crc32(bytes(image[start:])) & 0xFFFFFFFF)
    expect("imageCrc", cfg["imageCrc"], want_crc)
    expect("CheckSum", new.checksum, 0 if crc == "whole" else pe_checksum(whole, new.checksum_offset))

    # ZIP offsets count from the start of the file.
    cd_offset = struct.unpack_from("<I", data, end_at + 16)[0]
    expect("central directory offset", data[cd_offset:cd_offset + 4], b"PK\x01\x02")
    for at, f in records:
        expect("local header offset of record at %d" % at, data[f[16]:f[16] + 4], b"PK\x03\x04")
    return problems


if __name__ == "__main__":
    found = check(sys.argv[1], sys.argv[2])
    print("\n".join(found) or "OK")
    sys.exit(1 if found else 0)
