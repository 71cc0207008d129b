#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
# Writes the files that every machine's build must print and write back
# alike: deep nesting, integers far past 64 bits, long plain strings (which
# the writers copy a word or a vector at a time), binary strings, the
# borders of UTF-8 and of what the text form escapes, streams of many
# values, some inputs that must be refused, and the bundled examples. The
# same seed gives the same files on every run.
# Usage: corpus.py OUTDIR EXAMPLES_DIR
import os
import random
import shutil
import sys


def bstr(b):
    return str(len(b)).encode() + b":" + b


def blist(items):
    return b"l" + b"".join(items) + b"e"


def bdict(pairs):
    return b"d" + b"".join(bstr(k) + v for k, v in pairs) + b"e"


def bint(n):  # n, or its digits when Python would not print so many
    return b"i" + (n if isinstance(n, bytes) else str(n).encode()) + b"e"


def random_value(rng, depth=0):
    kind = rng.randrange(6 if depth < 6 else 3)
    if kind == 0:
        return bint(rng.choice([0, -1, 1, 2**63 - 1, -2**63, 2**64, rng.randrange(-10**30, 10**30)]))
    if kind == 1:
        return bstr(bytes(rng.randrange(256) for _ in range(rng.randrange(0, 80))))
    if kind == 2:
        return bstr("".join(rng.choice("abc \"\\\t\n\r/é€😀") for _ in range(rng.randrange(0, 120))).encode())
    if kind == 3:
        return blist(random_value(rng, depth + 1) for _ in range(rng.randrange(0, 6)))
    keys = {bytes(rng.choice(b"abcxyz\x00\xff") for _ in range(rng.randrange(0, 5))) for _ in range(rng.randrange(0, 6))}
    return bdict((k, random_value(rng, depth + 1)) for k in keys)


def files(rng):
    plain = b"http://tracker.example.org:6969/announce?passkey=0123456789abcdef"
    yield "long-plain", bstr(plain * 40)
    for n in (7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129):
        yield f"plain-{n}", bstr((plain * 3)[:n])
    yield "escapes", blist(bstr(s) for s in [b'"', b"\\", b"\t\n\r", b'a"b\\c' * 30, b"/", b"\x7f"])
    yield "controls", blist(bstr(bytes([c]) + b"text") for c in range(0x20))
    yield "binary", blist(bstr(bytes(rng.randrange(256) for _ in range(n))) for n in (1, 8, 20, 32, 33, 100, 5000))
    yield "hex-looking", blist(bstr(s) for s in [b"0x", b"0x00", b"0xzz", b"0x0x", b"0X12"])
    utf8 = ["\u00a0", "\u0080", "\u07ff", "\u0800", "\u2027", "\u2028", "\u2029", "\u202a", "\u202e",
            "\u2066", "\u2069", "\u206a", "\ufdcf", "\ufdd0", "\ufdef", "\ufdf0", "\ufffd", "\ufffe",
            "\uffff", "\U00010000", "\U0001fffe", "\U0010fffd", "\U0010ffff"]
    yield "utf8-borders", blist(bstr(("x" * k + c).encode()) for c in utf8 for k in (0, 5, 30))
    bad = [b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
           b"\x80", b"\xc2", b"\xe2\x82", b"\xf0\x9f\x98", b"\xc2\x85", b"\xc2\x9f", b"\xff\xfe"]
    yield "utf8-malformed", blist(bstr(b"ok" * k + s) for s in bad for k in (0, 20))
    yield "integers", blist(bint(n) for n in [0, -1, 9, 10, 2**31, -2**31, 2**63 - 1, -2**63, 2**63, 2**64,
                                              -2**64 - 1, 10**100, -(10**300), b"9" * 5000, b"-" + b"8" * 9000])
    yield "deep-lists", b"l" * 3000 + b"i1e" + b"e" * 3000
    yield "deep-dicts", b"d1:a" * 1500 + b"i1e" + b"e" * 1500
    yield "deep-mixed", b"".join(b"ld1:k" if i % 2 else b"l" for i in range(800)) + b"0:" + \
        b"".join(b"ee" if i % 2 else b"e" for i in reversed(range(800)))
    yield "unsorted-keys", bdict([(b"z", bint(1)), (b"a", bint(2)), (b"\xff", bint(3)), (b"", bint(4))])
    yield "stream", b"".join(random_value(rng) for _ in range(400))
    yield "large-value", blist(random_value(rng) for _ in range(3000))
    yield "big-string", bstr(bytes(rng.randrange(32, 127) for _ in range(300000)))
    for name, data in [("truncated", b"l4:spam"), ("bad-length", b"5:abc"), ("leading-zero", b"i03e"),
                       ("negative-zero", b"i-0e"), ("trailing-garbage", b"i1ex"), ("bad-key", b"di1ei2ee")]:
        yield "refused-" + name, data


def main():
    out, examples = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(31)
    for name, data in files(rng):
        with open(os.path.join(out, name + ".bencode"), "wb") as f:
            f.write(data)
    for name in sorted(os.listdir(examples)):
        if name.endswith((".torrent", ".bencode")):
            shutil.copy(os.path.join(examples, name), os.path.join(out, name))


if __name__ == "__main__":
    main()
