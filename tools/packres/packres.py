#!/usr/bin/env python3
"""Build-time packer of the stub's texts and dialog templates.

Reads the message table (one "id<TAB>text" line per text, ids 0 to 51) and
the two dialog tables, builds the unpacked message store (texts back to
back, each ended by a NUL, then the main dialog template as item 52) and
the password dialog template, packs both as raw deflate streams and writes
a C++ source and header that hold them:

  four zero bytes
  the packed message store
  the packed password template

Item i starts after the i-th NUL of the unpacked store (MessageText walks
to it), so no texts may hold a NUL of their own and no offset table is
stored.

The stub's image must hold no complete ZIP record signature and only one
copy of the configuration marker, so a packing whose bytes contain either
is rejected and the next candidate packer is tried.
"""

import sys
sys.dont_write_bytecode = True  # no cache files next to the sources

import argparse
import importlib.util
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

MESSAGE_COUNT = 53
MAIN_DIALOG_COPY = 1024  # start-up copies this many bytes from item 52
CONFIG_MARKER = bytes([0x4B, 0x42, 0x4C, 0x01, 0x73, 0x66, 0x78, 0x02])
SIGNATURES = [b"PK\x07\x08", b"PK00", b"PK\x05\x06", b"PK\x01\x02", b"PK\x03\x04"]


def read_messages(path):
    texts = []
    with open(path, "rb") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.rstrip(b"\r\n")
            if not line or line.startswith(b"#"):
                continue
            ident, sep, text = line.partition(b"\t")
            if not sep or int(ident) != len(texts):
                sys.exit(f"{path}:{lineno}: expected id {len(texts)}<TAB>text")
            if any(b >= 0x80 or (b < 0x20) for b in text):
                # The stub shows the texts without a code-page conversion.
                sys.exit(f"{path}:{lineno}: texts must be printable ASCII")
            text = text.replace(b"\\n", b"\n")
            if b"\0" in text:
                sys.exit(f"{path}:{lineno}: NUL inside a text")
            texts.append(text)
    if len(texts) != MESSAGE_COUNT - 1:
        sys.exit(f"{path}: {len(texts)} texts, expected {MESSAGE_COUNT - 1}")
    return texts


def load_dialogs(path):
    module_spec = importlib.util.spec_from_file_location("dialogs", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def zopfli_deflate(data, iterations):
    exe = shutil.which("zopfli")
    if not exe:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "blob")
        with open(src, "wb") as f:
            f.write(data)
        try:
            out = subprocess.run([exe, "--deflate", f"--i{iterations}", "-c", src],
                                 check=True, capture_output=True).stdout
        except (OSError, subprocess.CalledProcessError):
            return None
    return out


def zlib_deflate(data, strategy):
    c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()


def clean(blob):
    return CONFIG_MARKER not in blob and not any(s in blob for s in SIGNATURES)


def pack(data, prefix):
    """Smallest raw deflate of data that round-trips and, placed after
    prefix, brings no signature or marker into the image."""
    candidates = [zopfli_deflate(data, n) for n in (100, 15, 50)]
    candidates += [zlib_deflate(data, s) for s in
                   (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_FIXED)]
    best = None
    for packed in candidates:
        if packed is None:
            continue
        d = zlib.decompressobj(-15)
        if d.decompress(packed) + d.flush() != data or d.unused_data:
            continue
        if not clean(prefix + packed):
            continue
        if best is None or len(packed) < len(best):
            best = packed
    if best is None:
        sys.exit("packres: no packing without a signature or marker")
    return best


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 16):
        lines.append(indent + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--messages", required=True)
    ap.add_argument("--dialogs", required=True)
    ap.add_argument("--out-cpp", required=True)
    ap.add_argument("--out-h", required=True)
    ap.add_argument("--header-name", default="packed_resources.h")
    args = ap.parse_args()

    texts = read_messages(args.messages)
    dialogs = load_dialogs(args.dialogs)
    main_template = dialogs.build_template(dialogs.MAIN_DIALOG)
    password_template = dialogs.build_template(dialogs.PASSWORD_DIALOG)
    if len(main_template) > MAIN_DIALOG_COPY:
        sys.exit("packres: the main dialog template exceeds the copied 1024 bytes")

    store = b""
    for text in texts:
        if b"\0" in text:
            sys.exit("packres: a text holds a NUL byte")
        store += text + b"\0"
    text_part_length = len(store)
    store += main_template

    table = b"\0" * 4
    packed_messages = pack(store, table)
    packed_password = pack(password_template, table + packed_messages)

    guard = os.path.splitext(os.path.basename(args.out_h))[0].upper() + "_H"
    header = f"""// Generated by tools/packres/packres.py from stub/resources/messages.txt
// and stub/resources/dialogs.py. Do not edit.
#pragma once
#include <stdint.h>

enum : uint32_t {{
  TEXT_PART_LENGTH = {text_part_length},
  MAIN_DIALOG_TEMPLATE_SIZE = {len(main_template)},
  MESSAGES_UNPACKED_SIZE = {len(store)},
  PACKED_MESSAGES_SIZE = {len(packed_messages)},
  PASSWORD_TEMPLATE_SIZE = {len(password_template)},
  PACKED_PASSWORD_SIZE = {len(packed_password)},
}};

// One record, so that the pieces lie in the image in this order.
struct PackedResourcesRecord {{
  uint8_t separator[4];                      // zero
  uint8_t messages[PACKED_MESSAGES_SIZE];    // raw deflate
  uint8_t passwordTemplate[PACKED_PASSWORD_SIZE];  // raw deflate
}};
extern const PackedResourcesRecord PackedResources;
"""
    cpp = f"""// Generated by tools/packres/packres.py. Do not edit.
#include "{args.header_name}"

const PackedResourcesRecord PackedResources = {{
  {{0, 0, 0, 0}},
  {{
{c_bytes(packed_messages)}
  }},
  {{
{c_bytes(packed_password)}
  }},
}};
"""
    for path, content in ((args.out_h, header), (args.out_cpp, cpp)):
        old = None
        if os.path.exists(path):
            with open(path) as f:
                old = f.read()
        if old != content:
            with open(path, "w") as f:
                f.write(content)
    print(f"packres: texts {text_part_length}, main dialog {len(main_template)}, "
          f"messages {len(store)} -> {len(packed_messages)}, "
          f"password dialog {len(password_template)} -> {len(packed_password)}")


if __name__ == "__main__":
    main()
