#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Reads lines of the text form from standard input and writes the bencoded
bytes they stand for, by the one rule: a string that begins with 0x is hex,
any other is its own UTF-8. Each line must be strict JSON in valid UTF-8
with no lone surrogate and no noncharacter; any other line ends the run
with status 1 and the reason."""
import json
import sys

from json_reference import Integer, Pairs, Refused, bencode, refuse


def noncharacter(c):
    cp = ord(c)
    return 0xFDD0 <= cp <= 0xFDEF or (cp & 0xFFFE) == 0xFFFE


def strings_of(v):
    stack = [v]
    while stack:
        v = stack.pop()
        if isinstance(v, str):
            yield v
        elif isinstance(v, Pairs):
            for k, x in v:
                stack += [k, x]
        elif isinstance(v, list):
            stack += v


def main():
    out = bytearray()
    for n, raw in enumerate(sys.stdin.buffer, 1):
        try:
            line = raw.decode("utf-8", errors="strict")
            v = json.loads(line, object_pairs_hook=Pairs, parse_int=Integer,
                           parse_float=refuse, parse_constant=refuse)
            if any(noncharacter(c) for s in strings_of(v) for c in s):
                raise Refused("a noncharacter")
            bencode(v, out)
        except (ValueError, UnicodeError, Refused) as e:
            sys.stderr.write("line %d: %s\n" % (n, e))
            return 1
    sys.stdout.buffer.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
