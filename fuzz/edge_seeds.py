#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes fuzzing seeds whose text ends near the ends of the decoder's text
blocks: the 8 KiB block of a value decoded in one call and the 64 KiB block
of a qdl_decoder, each less the 64 bytes kept for whole-block stores. A
mutation of a few bytes from one of these moves a token across a block's
end, which random inputs of a fuzzer's usual sizes never reach.

Usage: edge_seeds.py BENCODE_DIR JSON_DIR
The bencoded seeds go to BENCODE_DIR (for the decoder and the readers),
their lines in the text form to JSON_DIR (for untrepix's reader).
"""
import os
import sys

ROOMS = (8192 - 64, 64 * 1024 - 64)


def hex_text(b):
    return '"0x' + b.hex() + '"'


def string(payload, text=None):
    return (b"%d:" % len(payload) + payload, text if text is not None else hex_text(payload))


BINARY = bytes((i * 37 + 1) & 0xFF for i in range(40)).replace(b"\x01", b"\x00", 1)

# A token, its text, as it ends its text in its own way.
TOKENS = [
    (b"le", "[]"),
    (b"de", "{}"),
    (b"llee", "[[]]"),
    (b"li1ee", "[1]"),
    (b"d1:ai1ee", '{"a": 1}'),
    (b"i-42e", "-42"),
    string(b"abc", '"abc"'),
    string(b"\x00"),
    string(b'a\tb"', '"a\\tb\\""'),
    string(BINARY),
]

TAIL = [string(bytes(range(256)) * 4)]


def value_at(at, token):
    """A list of zeros whose text reaches offset at, then token, then TAIL."""
    before = at - 1
    r = before % 3
    items = [(b"i0e", "0")] * ((before - 3 - r) // 3)
    digits = "123"[: 1 + r]
    items.append((b"i" + digits.encode() + b"e", digits))
    items.append(token)
    items.extend(TAIL)
    return (b"l" + b"".join(i[0] for i in items) + b"e", "[" + ", ".join(i[1] for i in items) + "]")


def main():
    bencode_dir, json_dir = sys.argv[1], sys.argv[2]
    for d in (bencode_dir, json_dir):
        os.makedirs(d, exist_ok=True)
    n = 0
    for room in ROOMS:
        for k, token in enumerate(TOKENS):
            for shift in (-6, -3, -1, 0):
                data, text = value_at(room + shift - len(token[1]), token)
                name = "edge-%d-%02d-%d" % (room, k, -shift)
                with open(os.path.join(bencode_dir, name), "wb") as f:
                    f.write(data)
                with open(os.path.join(json_dir, name), "w", encoding="utf-8") as f:
                    f.write(text + "\n")
                n += 1
    print("edge_seeds: %d seeds in each of %s and %s" % (n, bencode_dir, json_dir))


if __name__ == "__main__":
    main()
