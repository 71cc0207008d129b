# SPDX-License-Identifier: BSD-2-Clause
"""Bencode for Python, over libquandrel.

Decoding is exact and strict where the grammar is (``i03e``, ``i-0e``,
trailing bytes are errors, with the offset of the byte that decided), keeps
dictionaries in the input's order, reads streams value by value, and has no
depth limit. ``parse`` reads a value in place, so a sub-value's exact bytes
(a torrent's info hash) are at hand without re-encoding.

    >>> import hashlib, quandrel
    >>> t = quandrel.parse(b"d4:infod4:name1:xee")
    >>> hashlib.sha1(t[b"info"]).hexdigest()[:8]
    'c06fadd1'
    >>> quandrel.loads(b"d1:bi1e1:ali2eee")
    {b'b': 1, b'a': [2]}
    >>> quandrel.dumps({"b": 1, "a": [2]})
    b'd1:ali2ee1:bi1ee'
"""
from collections.abc import ItemsView, Mapping, Sequence, ValuesView

from . import _quandrel
from ._quandrel import Decoder, Raw, View, __version__, check_canonical, decode_prefix, dumps, is_canonical, loads, parse

__all__ = [
    "DecodeError", "IncompleteError", "Decoder", "DictView", "ListView", "Raw", "View", "check_canonical",
    "decode_prefix", "dump", "dumps", "is_canonical", "iterdecode", "iterload", "load", "loads", "parse",
    "__version__",
]


class DecodeError(ValueError):
    """Bytes that are not bencode as asked.

    ``msg`` says what was wrong (for invalid bytes, what the grammar wanted
    there; else extra data, a key out of order or repeated), and ``pos`` is
    the offset of the byte that decided, from the start of the data or of
    the stream.
    """

    def __init__(self, msg, pos):
        ValueError.__init__(self, msg, pos)
        self.msg = msg
        self.pos = pos

    def __str__(self):
        return f"{self.msg} at offset {self.pos}"


class IncompleteError(DecodeError):
    """The input ends inside a value; ``pos`` is the input's length."""


class _Items(ItemsView):
    __slots__ = ()

    def __iter__(self):
        return self._mapping._iter_items()


class _Values(ValuesView):
    __slots__ = ()

    def __iter__(self):
        return self._mapping._iter_values()


class DictView(View, Mapping):
    """The View of a dictionary: a Mapping with bytes keys, in the input's
    order, the first of repeated keys winning; a str key is looked up by
    its UTF-8."""

    __slots__ = ()

    def items(self):
        """The (key, value) pairs, in the input's order, read in one pass."""
        return _Items(self)

    def values(self):
        """The values, in the input's order, read in one pass."""
        return _Values(self)


class ListView(View, Sequence):
    """The View of a list: a Sequence, negative indexes and slices too. It
    equals a list, tuple or ListView of equal items."""

    __slots__ = ()

    def __eq__(self, other):
        if not isinstance(other, (ListView, list, tuple)):
            return NotImplemented
        return len(self) == len(other) and all(a == b for a, b in zip(self, other))

    __hash__ = None


# Integers whose text is longer than int() takes at once
# (sys.get_int_max_str_digits) are converted in pieces of this many digits.
_PIECE = 4000


def _int_from_digits(text):
    text = text.decode("ascii")
    negative = text.startswith("-")
    digits = text[1:] if negative else text
    # Halves, so that the cost is that of the multiplications, not a
    # quadratic walk digit by digit.
    def convert(s):
        if len(s) <= _PIECE:
            return int(s)
        low_len = len(s) // 2
        return convert(s[:-low_len]) * 10 ** low_len + convert(s[-low_len:])
    n = convert(digits)
    return -n if negative else n


def _int_to_digits(n):
    negative = n < 0
    n = -n if negative else n

    def convert(m, width):
        # m's digits, padded with zeros to width.
        if m < 10 ** _PIECE:
            return str(m).zfill(width)
        half = (m.bit_length() * 30103 // 100000) // 2 + 1
        high, low = divmod(m, 10 ** half)
        return convert(high, max(width - half, 0)) + convert(low, half)

    text = convert(n, 0)
    return "-" + text if negative else text


_quandrel._set_classes(DecodeError, IncompleteError, DictView, ListView, Mapping, _int_from_digits, _int_to_digits)


def load(fp, *, strict=False):
    """``loads(fp.read(), strict=strict)``: the one value a binary file holds."""
    return loads(fp.read(), strict=strict)


def dump(obj, fp, *, sort_keys=True):
    """Writes ``dumps(obj, sort_keys=sort_keys)`` to the binary file fp."""
    fp.write(dumps(obj, sort_keys=sort_keys))


def iterdecode(data, *, strict=False):
    """An iterator over the values laid end to end in data, with no
    separator between them; an empty input yields nothing. Errors as
    ``loads``, offsets from the start of data."""
    end = memoryview(data).nbytes

    def values():
        pos = 0
        while pos < end:
            value, pos = decode_prefix(data, pos, strict=strict)
            yield value

    return values()


def iterload(fp, *, chunk_size=65536, strict=False):
    """An iterator over the values of a binary file, pipe or socket file as
    its bytes arrive: each value is yielded as soon as its last byte has
    been read, without waiting for more, and memory is bounded by the
    largest value. The end of the file inside a value is IncompleteError."""
    if not isinstance(chunk_size, int) or chunk_size <= 0:
        raise ValueError("chunk_size must be a positive integer")
    # read1 returns what has arrived rather than waiting for chunk_size.
    read = getattr(fp, "read1", None) or fp.read
    decoder = Decoder(strict=strict)

    def values():
        while True:
            chunk = read(chunk_size)
            if not chunk:
                decoder.close()
                return
            yield from decoder.feed(chunk)

    return values()
