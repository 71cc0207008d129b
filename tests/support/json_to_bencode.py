#!/usr/bin/env python3
"""Reads lines of the text form from standard input and writes the bencoded
bytes they stand for, by the one rule: a string that begins with 0x is hex,
any other is its own UTF-8. Each line must be strict JSON in valid UTF-8
with no lone surrogate and no noncharacter; any other line ends the run
with status 1 and the reason."""
import json
import sys


def refuse(what):
    raise ValueError(what)


def noncharacter(c):
    cp = ord(c)
    return 0xFDD0 <= cp <= 0xFDEF or (cp & 0xFFFE) == 0xFFFE


def string_bytes(s):
    if any(noncharacter(c) for c in s):
        refuse("noncharacter in %r" % s)
    if s.startswith("0x"):
        return bytes.fromhex(s[2:]) if len(s) % 2 == 0 else refuse("odd hex %r" % s)
    return s.encode("utf-8")  # a lone surrogate fails here


def bencode(v, out):
    # Iterative, so that deep values do not reach Python's recursion limit.
    stack = [v]
    while stack:
        v = stack.pop()
        if isinstance(v, bytes):
            out += v  # a closing 'e'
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
            refuse("not a bencode value: %r" % (v,))


class Pairs(list):
    """A dictionary's members in their order, repeated keys kept."""


class Integer:
    """An integer literal's exact digits."""

    def __init__(self, digits):
        self.digits = digits


def main():
    out = bytearray()
    for n, raw in enumerate(sys.stdin.buffer, 1):
        try:
            line = raw.decode("utf-8", errors="strict")
            v = json.loads(line, object_pairs_hook=Pairs, parse_int=Integer,
                           parse_float=refuse, parse_constant=refuse)
            bencode(v, out)
        except (ValueError, UnicodeError) as e:
            sys.stderr.write("line %d: %s\n" % (n, e))
            return 1
    sys.stdout.buffer.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
