#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets in fuzz/corpus/<target>/.

The ZIP files come from Info-ZIP zip, 7z and Python's zipfile, the deflate
streams from zlib, the LZMA entries from Python's lzma module (liblzma) and
7z; the self-extractor-shaped seeds wrap such an archive in
a minimal image with a valid configuration block. Run from the repository
root; the output is committed, so this only needs running again to change
the seeds.
"""
import os
import shutil
import lzma
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SEVENZIP = shutil.which("7z") or shutil.which("7zz") or "7za"
MARKER = bytes([0x4B, 0x42, 0x4C, 0x01, 0x73, 0x66, 0x78, 0x02])


def text(n, seed):
    words = [b"alpha ", b"beta ", b"gamma\n", b"delta ", b"epsilon, ", b"zeta. "]
    out, x = bytearray(), seed * 2654435761 + 1
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(x >> 16) % 6]
    return bytes(out[:n])


def noise(n, seed):
    out, x = bytearray(), (0x9E3779B97F4A7C15 ^ seed) & 0xFFFFFFFFFFFFFFFF
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        out.append((x >> 24) & 0xFF)
    return bytes(out)


def put(target, name, data):
    os.makedirs(os.path.join(ROOT, target), exist_ok=True)
    with open(os.path.join(ROOT, target, name), "wb") as f:
        f.write(data)


def raw_deflate(data, level=9, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def inflate_seeds():
    room = struct.pack("<H", 0x200)  # 4 KiB of destination
    big = struct.pack("<H", 0x2000)  # 64 KiB
    put("inflate", "empty-fixed", room + raw_deflate(b""))
    put("inflate", "text-dynamic", big + raw_deflate(text(3000, 1)))
    put("inflate", "text-fixed", room + raw_deflate(text(600, 2), strategy=zlib.Z_FIXED))
    put("inflate", "stored", room + raw_deflate(noise(300, 3), level=0))
    put("inflate", "runs-rle", big + raw_deflate(b"a" * 20000 + b"b" * 300, strategy=zlib.Z_RLE))
    put("inflate", "noise-huffman-only", room + raw_deflate(noise(500, 4), strategy=zlib.Z_HUFFMAN_ONLY))
    put("inflate", "small-room", struct.pack("<H", 3) + raw_deflate(text(2000, 5)))


def huffman_seed(lengths, s, lookup):
    n = len(lengths)
    packed = bytearray()
    for i in range(0, n, 2):
        lo = lengths[i] & 0xF
        hi = (lengths[i + 1] & 0xF) if i + 1 < n else 0
        packed.append(lo | hi << 4)
    s_byte = s if s < 240 else 240 + [255, 256, 257, 258].index(s)
    return struct.pack("<HBB", n - 1, s_byte, lookup & 0xFF) + bytes(packed)


def huffman_seeds():
    fixed = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
    put("huffman", "fixed-literal", huffman_seed(fixed, 257, 7))
    put("huffman", "fixed-distance", huffman_seed([5] * 30, 0, 5))
    put("huffman", "code-lengths", huffman_seed([2, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 0, 0], 19, 7))
    put("huffman", "single-code", huffman_seed([0, 0, 1, 0], 0, 6))
    put("huffman", "incomplete-long", huffman_seed([1, 3, 0, 7, 9, 12, 15, 15], 2, 9))
    put("huffman", "deep", huffman_seed([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15], 0, 4))


def zip_seeds(work):
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "sub", "deeper"))
    with open(os.path.join(src, "a.txt"), "wb") as f:
        f.write(text(1500, 7))
    with open(os.path.join(src, "sub", "b.bin"), "wb") as f:
        f.write(noise(700, 8))
    with open(os.path.join(src, "sub", "deeper", "c.txt"), "wb") as f:
        f.write(text(300, 9))
    open(os.path.join(src, "empty.txt"), "wb").close()

    def run(args, cwd=src):
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    made = {}
    out = os.path.join(work, "infozip-deflate.zip")
    run(["zip", "-q", "-r", "-X", "-9", out, "."])
    made["infozip-deflate.zip"] = out
    out = os.path.join(work, "infozip-stored.zip")
    run(["zip", "-q", "-r", "-X", "-0", out, "a.txt", "sub"])
    made["infozip-stored.zip"] = out
    out = os.path.join(work, "infozip-encrypted.zip")
    run(["zip", "-q", "-X", "-e", "-P", "secret", out, "a.txt", "sub/deeper/c.txt"])
    made["infozip-encrypted.zip"] = out
    out = os.path.join(work, "7z.zip")
    run([SEVENZIP, "a", "-tzip", "-mx=5", out, "a.txt", "sub"])
    made["7z.zip"] = out
    # AES entries (AE-1 and, for files under 20 bytes, AE-2), deflated and
    # stored, under the harness's password.
    out = os.path.join(work, "7z-aes256.zip")
    run([SEVENZIP, "a", "-tzip", "-mx=5", "-mem=AES256", "-psecret", out, "a.txt", "sub", "empty.txt"])
    made["7z-aes256.zip"] = out
    out = os.path.join(work, "7z-aes128-stored.zip")
    run([SEVENZIP, "a", "-tzip", "-mx=0", "-mem=AES128", "-psecret", out, "a.txt", "sub/deeper/c.txt"])
    made["7z-aes128-stored.zip"] = out
    # ZIP64 extra fields in every local and central header.
    out = os.path.join(work, "python-zip64.zip")
    with zipfile.ZipFile(out, "w") as z:
        for name, method in (("a.txt", zipfile.ZIP_DEFLATED), ("sub/b.bin", zipfile.ZIP_STORED)):
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            with open(os.path.join(src, name), "rb") as f, z.open(info, "w", force_zip64=True) as w:
                w.write(f.read())
    made["python-zip64.zip"] = out
    # Python's zipfile writes data descriptors when the output cannot seek.
    out = os.path.join(work, "python-descriptor.zip")

    class Unseekable:
        def __init__(self, f):
            self.f = f

        def write(self, b):
            return self.f.write(b)

        def flush(self):
            self.f.flush()

    with open(out, "wb") as raw:
        with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("d1.txt", text(900, 10))
            z.writestr(zipfile.ZipInfo("dir/"), b"")
            with z.open("dir/d2.bin", "w") as w:
                w.write(noise(200, 11))
    made["python-descriptor.zip"] = out
    # Two entries of the same name: the second one meets the overwrite question.
    out = os.path.join(work, "python-duplicates.zip")
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            for i in range(4):
                z.writestr("same.txt", text(100 + i, 12 + i))
    made["python-duplicates.zip"] = out
    return made


def lzma_entry(data, lc=3, lp=0, pb=2, dict_size=1 << 16):
    """Method-14 entry data: the 4-byte header, the properties, liblzma's
    raw LZMA1 stream (with the end marker)."""
    filters = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}]
    props = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dict_size)
    return bytes([16, 2, 5, 0]) + props + lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def lzma_seeds(work):
    """The lzma target's input: a control byte (bit 0 size known, bit 1 end
    marker flag, bits 2..4 chunk sizes, bit 5 release), 3 bytes of size,
    the entry data."""
    def seed(name, data, control, entry=None):
        entry = entry if entry is not None else lzma_entry(data)
        put("lzma", name, bytes([control]) + struct.pack("<I", len(data))[:3] + entry)

    seed("text-sized-marker", text(2000, 20), 0x03)
    seed("text-unsized", text(1500, 21), 0x02)
    seed("text-sized-no-flag", text(1200, 22), 0x01 | 2 << 2)
    seed("empty", b"", 0x03)
    seed("one-byte-chunks", text(400, 23), 0x03 | 1 << 2)
    runs = bytes(3000) + b"ab" * 500 + bytes([0xFF]) * 300
    seed("runs", runs, 0x23)
    noisy = noise(300, 24)
    seed("noise-lc0-lp0-pb0", noisy, 0x01 | 3 << 2, lzma_entry(noisy, lc=0, lp=0, pb=0))
    mixed = text(600, 25) + noise(200, 26) + text(600, 25)
    seed("lc0-lp4-pb4", mixed, 0x03 | 4 << 2, lzma_entry(mixed, lc=0, lp=4, pb=4))
    seed("lc4-pb0", mixed, 0x03 | 5 << 2, lzma_entry(mixed, lc=4, lp=0, pb=0))
    wraps = text(9000, 27) + noise(500, 28) + text(4000, 27)
    seed("window-wraps-4k", wraps, 0x02 | 6 << 2, lzma_entry(wraps, dict_size=4096))
    # lc + lp beyond liblzma's limit, from 7z.
    src = os.path.join(work, "lzma-src.txt")
    with open(src, "wb") as f:
        f.write(mixed)
    out = os.path.join(work, "lzma-lc8.zip")
    subprocess.run([SEVENZIP, "a", "-tzip", "-mm=LZMA:lc=8:lp=4:pb=4", out, src], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with zipfile.ZipFile(out) as z:
        info = z.infolist()[0]
    with open(out, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        name_len, extra_len = struct.unpack("<HH", local[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        entry = f.read(info.compress_size)
    seed("7z-lc8-lp4-pb4", mixed, 0x03 | 7 << 2, entry)


def self_extractor(archive, folder=b"", prompt=b"", caption=b"", info=b"", flags=0x10, skip_pe=False):
    """A minimal image (DOS header, NT headers, a configuration block), the
    header strings and the archive, with the archive's offsets moved."""
    entry_point = 0x1234
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 64)
    nt = bytearray(248)
    nt[0:4] = b"PE\0\0"
    struct.pack_into("<I", nt, 40, entry_point)
    image = bytes(dos) + bytes(nt) + b"code and data " * 4
    config_at = len(image)
    image += bytes(60)
    strings = folder + b"\0\0" + prompt + b"\0" + caption + b"\0" + info + b"\0"
    header_offset = len(image)
    archive_start = header_offset + len(strings)
    zip_bytes = move_archive(archive, archive_start)
    end_record = archive_start + zip_bytes.rfind(b"PK\x05\x06")
    total = sum(i.file_size for i in zipfile.ZipFile(__import__("io").BytesIO(archive)).infolist())
    if skip_pe:
        flags |= 0x800
    config = bytearray(60)
    config[0:8] = MARKER
    struct.pack_into("<IIIII", config, 12, archive_start, header_offset, end_record, total, flags)
    struct.pack_into("<H", config, 42, 0xFFFF)
    struct.pack_into("<I", config, 44, 8)
    struct.pack_into("<I", config, 54, entry_point)
    whole = bytearray(image + strings)
    whole[config_at:config_at + 60] = config
    start = 64 + 248 if skip_pe else 0
    crc = zlib.crc32(bytes(whole[start:archive_start])) & 0xFFFFFFFF
    struct.pack_into("<I", whole, config_at + 8, crc)
    return bytes(whole) + zip_bytes


def move_archive(archive, delta):
    """The archive with the offsets of its central directory and end record
    moved by delta (the local header offsets count from the file's start)."""
    data = bytearray(archive)
    end = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_offset = struct.unpack_from("<HII", data, end + 10)
    at = cd_offset
    for _ in range(count):
        n, m, k = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        struct.pack_into("<I", data, at + 42, local + delta)
        at += 46 + n + m + k
    struct.pack_into("<I", data, end + 16, cd_offset + delta)
    return bytes(data)


def extract_seeds(made):
    for name, path in made.items():
        with open(path, "rb") as f:
            put("extract", name, f.read())
    with open(made["infozip-deflate.zip"], "rb") as f:
        deflate = f.read()
    with open(made["infozip-encrypted.zip"], "rb") as f:
        encrypted = f.read()
    put("extract", "sfx-deflate.exe", self_extractor(deflate, folder=b"C:\\Target", prompt=b"Unzip?",
                                                      caption=b"Fuzz", info=b"Information"))
    put("extract", "sfx-encrypted-skip-pe.exe", self_extractor(encrypted, skip_pe=True, flags=0x112))


def startup_seeds():
    def seed(flags, block, line, claimed=None):
        if claimed is None:
            claimed = len(block)
        return bytes([flags]) + struct.pack("<H", claimed) + bytes([len(line)]) + line + block
    block = b"C:\\Unzip here\0reserved\0Go ahead?\0My caption\0Some information text\0"
    put("startup", "full-block", seed(1, block, b"prog.exe -auto D:\\Out"))
    put("startup", "quoted", seed(0, block, b"\"C:\\My Programs\\x.exe\" -auto \"C:\\My Files\" -x"))
    put("startup", "noauto", seed(4, b"\0\0\0\0\0", b"x.exe /NOAUTO"))
    put("startup", "info", seed(1, block, b"x.exe C:\\x-info"))
    put("startup", "long-folder", seed(0, b"F" * 300 + b"\0\0" + b"P" * 600 + b"\0" + b"C" * 80 + b"\0" + b"I" * 600 + b"\0",
                                       b"x.exe -auto " + b"Q" * 200))
    put("startup", "short-read", seed(1, block, b"x.exe -automatic", claimed=len(block) + 10))
    put("startup", "no-block", seed(2, b"", b"x.exe -autoc:\\t"))


def image_seeds(made):
    with open(made["infozip-stored.zip"], "rb") as f:
        stored = f.read()
    sfx = self_extractor(stored[:0] + stored)
    archive_start = sfx.find(b"PK\x03\x04")
    end = sfx.rfind(b"PK\x05\x06")

    def seed(mode, start, crc, end_offset, entry, image):
        return bytes([mode]) + struct.pack("<IIII", start, crc, end_offset, entry) + image
    put("image", "valid", seed(2 | 4 | 8, archive_start, 0, end, 0, sfx))
    put("image", "valid-skip-pe", seed(1 | 2 | 4 | 8, archive_start, 0, end, 0, sfx))
    put("image", "wrong-crc", seed(4, archive_start, 0x12345678, end, 0x1234, sfx))
    put("image", "huge-start", seed(16 | 2, 0x7FFFFFF0, 0, 0, 0, sfx[:400]))
    put("image", "marker-at-end", seed(2, 200, 0, 5, 0, bytes(192) + MARKER))


def main():
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    with tempfile.TemporaryDirectory() as work:
        made = zip_seeds(work)
        inflate_seeds()
        huffman_seeds()
        extract_seeds(made)
        startup_seeds()
        image_seeds(made)
        lzma_seeds(work)
    for target in sorted(os.listdir(ROOT)):
        files = os.listdir(os.path.join(ROOT, target))
        size = sum(os.path.getsize(os.path.join(ROOT, target, f)) for f in files)
        print(f"{target}: {len(files)} seeds, {size} bytes")


if __name__ == "__main__":
    sys.exit(main())
