#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""A reference for untrepix, on Python's json: reads inputs framed as
"<length>\\n<bytes>" from standard input and writes, for each, "<refused>
<length>\\n<bytes>": whether the input is refused (0 or 1), and the bencoding
of the values before the end or the refusal. The rules are untrepix's: JSON
texts separated by JSON whitespace; no true, false, null, fraction,
exponent, -0, lone surrogate or invalid UTF-8; a string that begins with 0x
is hex."""
import json
import re
import sys

WHITESPACE = re.compile(r"[ \t\n\r]*")


class Refused(Exception):
    pass


class Integer:
    def __init__(self, digits):
        if digits.startswith("-0"):
            raise Refused("-0")
        self.digits = digits


class Pairs(list):
    pass


def refuse(*_):
    raise Refused("no bencode form")


def string_bytes(s):
    if any(0xD800 <= ord(c) <= 0xDFFF for c in s):
        raise Refused("surrogate or invalid UTF-8")
    if s.startswith("0x"):
        digits = s[2:]
        if len(digits) % 2 or not re.fullmatch(r"[0-9a-fA-F]*", digits):
            raise Refused("bad hex")
        return bytes.fromhex(digits)
    return s.encode("utf-8")


def bencode(v, out):
    stack = [v]
    while stack:
        v = stack.pop()
        if isinstance(v, bytes):
            out += v
        elif isinstance(v, Integer):
            out += b"i" + v.digits.encode() + b"e"
        elif isinstance(v, str):
            b = string_bytes(v)
            out += str(len(b)).encode() + b":" + b
        elif isinstance(v, Pairs):
            out += b"d"
            stack.append(b"e")
            for k, x in reversed(v):
                stack.append(x)
                stack.append(k)
        elif isinstance(v, list):
            out += b"l"
            stack.append(b"e")
            stack.extend(reversed(v))
        else:
            raise Refused("not bencode")


def convert(data):
    text = data.decode("utf-8", errors="surrogateescape")
    decoder = json.JSONDecoder(object_pairs_hook=Pairs, parse_int=Integer, parse_float=refuse,
                               parse_constant=refuse)
    out = bytearray()
    at = WHITESPACE.match(text, 0).end()
    while at < len(text):
        try:
            v, end = decoder.raw_decode(text, at)
            # A number at the top level takes every digit, fraction and
            # exponent after it; Python stops at the longest valid one.
            if isinstance(v, Integer) and end < len(text) and text[end] in "0123456789.eE":
                raise Refused("number goes on")
            one = bytearray()
            bencode(v, one)
        except (ValueError, Refused, RecursionError):
            return 1, bytes(out)
        out += one
        at = WHITESPACE.match(text, end).end()
    return 0, bytes(out)


def main():
    sys.setrecursionlimit(10000)
    data = sys.stdin.buffer.read()
    at = 0
    results = bytearray()
    while at < len(data):
        nl = data.index(b"\n", at)
        n = int(data[at:nl])
        refused, out = convert(data[nl + 1:nl + 1 + n])
        at = nl + 1 + n
        results += b"%d %d\n" % (refused, len(out)) + out
    sys.stdout.buffer.write(results)


if __name__ == "__main__":
    main()
