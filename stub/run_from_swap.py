#!/usr/bin/env python3
"""Marks a PE image to be run from the swap file when it is started from
removable media or from the network (IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP and
IMAGE_FILE_NET_RUN_FROM_SWAP in the file header's Characteristics), so that
Windows never pages the stub in from a diskette that the user has already
taken out to insert the next one of a spanned set.

Usage: run_from_swap.py IMAGE.exe   (changed in place)
"""
import struct
import sys

REMOVABLE_RUN_FROM_SWAP = 0x0400
NET_RUN_FROM_SWAP = 0x0800


def pe_checksum(data, checksum_offset):
    total = 0
    padded = data + (b"\0" if len(data) % 2 else b"")
    for i in range(0, len(padded), 2):
        if checksum_offset <= i < checksum_offset + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:2] != b"MZ":
        sys.exit(f"{path}: not an MZ image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: no PE signature")
    at = pe + 4 + 18  # Characteristics in the file header
    flags = struct.unpack_from("<H", data, at)[0]
    struct.pack_into("<H", data, at, flags | REMOVABLE_RUN_FROM_SWAP | NET_RUN_FROM_SWAP)
    # A checksum that was set must stay right; 0 means none.
    checksum_at = pe + 24 + 64
    if struct.unpack_from("<I", data, checksum_at)[0]:
        struct.pack_into("<I", data, checksum_at, pe_checksum(bytes(data), checksum_at))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
