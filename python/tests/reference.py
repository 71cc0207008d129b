# SPDX-License-Identifier: BSD-2-Clause
"""An independent bencode reader and writer, plain and recursive, for values
a few levels deep: what the module's answers are checked against."""
import random
import re

INTEGER = re.compile(rb"-?(0|[1-9][0-9]*)\Z")
LENGTH = re.compile(rb"(0|[1-9][0-9]*)\Z")


class Node:
    """A value as the reference reads it: the Python value, its byte range,
    and its parts (a list's items, a dictionary's (key, node) pairs)."""

    def __init__(self, value, start, end, items=None, pairs=None):
        self.value, self.start, self.end, self.items, self.pairs = value, start, end, items, pairs


def read(b, i=0):
    c = b[i:i + 1]
    if c == b"i":
        e = b.index(b"e", i)
        if not INTEGER.match(b[i + 1:e]) or b[i + 1:e] == b"-0":
            raise ValueError("not an integer")
        return Node(int(b[i + 1:e]), i, e + 1)
    if c in (b"l", b"d"):
        j, parts = i + 1, []
        while b[j:j + 1] != b"e":
            n = read(b, j)
            parts.append(n)
            j = n.end
        if c == b"l":
            return Node([n.value for n in parts], i, j + 1, items=parts)
        if len(parts) % 2 or not all(isinstance(n.value, bytes) for n in parts[::2]):
            raise ValueError("not a dictionary")
        pairs = [(parts[k].value, parts[k + 1]) for k in range(0, len(parts), 2)]
        d = {}
        for k, n in pairs:
            d.setdefault(k, n.value)  # the first of repeated keys wins
        return Node(d, i, j + 1, pairs=pairs)
    colon = b.index(b":", i)
    if not LENGTH.match(b[i:colon]) or len(b) < colon + 1 + int(b[i:colon]):
        raise ValueError("not a string")
    size = int(b[i:colon])
    return Node(bytes(b[colon + 1:colon + 1 + size]), i, colon + 1 + size)


def loads(b):
    return read(b).value


def dumps(v, sort_keys=True):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, (bytes, bytearray)):
        return b"%d:%s" % (len(v), bytes(v))
    if isinstance(v, (list, tuple)):
        return b"l" + b"".join(dumps(x, sort_keys) for x in v) + b"e"
    pairs = [(k.encode() if isinstance(k, str) else k, x) for k, x in v.items()]
    if sort_keys:
        pairs.sort()
    return b"d" + b"".join(dumps(k) + dumps(x, sort_keys) for k, x in pairs) + b"e"


def canonical(b):
    """Whether every dictionary's keys are strictly increasing."""
    def ok(n):
        if n.pairs is not None:
            keys = [k for k, _ in n.pairs]
            return all(a < b for a, b in zip(keys, keys[1:])) and all(ok(x) for _, x in n.pairs)
        return all(ok(x) for x in n.items or [])
    return ok(read(b))


def random_bytes(rng):
    pick = rng.random()
    if pick < 0.3:
        return rng.choice([b"", b"a", b"id", b"info", b"0x41", "caf\u00e9".encode()])
    return bytes(rng.randrange(256) for _ in range(rng.randrange(12)))


def random_value(rng, depth=4):
    """Bencoded bytes of a random value: integers past 64 bits, binary
    strings, and dictionaries with keys in any order, some repeated."""
    kind = rng.randrange(4 if depth else 2)
    if kind == 0:
        n = rng.choice([0, 1, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 64, -(10 ** 30)]) if rng.random() < 0.3 else \
            rng.randrange(-10 ** rng.randrange(1, 25), 10 ** rng.randrange(1, 25))
        return b"i%de" % n
    if kind == 1:
        s = random_bytes(rng)
        return b"%d:%s" % (len(s), s)
    if kind == 2:
        return b"l" + b"".join(random_value(rng, depth - 1) for _ in range(rng.randrange(5))) + b"e"
    out = b"d"
    keys = [random_bytes(rng) for _ in range(rng.randrange(5))]
    if keys and rng.random() < 0.5:
        keys.sort()
    if keys and rng.random() < 0.2:
        keys.append(keys[0])
    for k in keys:
        out += b"%d:%s" % (len(k), k) + random_value(rng, depth - 1)
    return out + b"e"


def random_values(seed, count, depth=4):
    rng = random.Random(seed)
    return [random_value(rng, rng.randrange(depth + 1)) for _ in range(count)]
