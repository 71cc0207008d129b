# SPDX-License-Identifier: BSD-2-Clause
"""dumps against the reference writer, and Views and Raw copied byte for
byte."""
import collections
import hashlib
import io
import types

import pytest

import quandrel
import reference
from reference import read


class Pairs(collections.abc.Mapping):
    """A Mapping that is not a dict, in its own order."""

    def __init__(self, *pairs):
        self.pairs = pairs

    def __getitem__(self, k):
        return dict(self.pairs)[k]

    def __iter__(self):
        return iter(k for k, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)


ACCEPTED = [
    (0, b"i0e"), (-7, b"i-7e"), (2 ** 64, b"i18446744073709551616e"), (-(2 ** 63), b"i-9223372036854775808e"),
    (True, b"i1e"), (False, b"i0e"), (b"", b"0:"), (b"\x00\xff", b"2:\x00\xff"), (bytearray(b"ab"), b"2:ab"),
    (memoryview(b"xabcx")[1:4], b"3:abc"), ("caf\u00e9", b"5:caf\xc3\xa9"), ([], b"le"), ((1, b"a"), b"li1e1:ae"),
    ({}, b"de"), ({b"b": 1, "a": [2]}, b"d1:ali2ee1:bi1ee"), (types.MappingProxyType({"k": b"v"}), b"d1:k1:ve"),
    (Pairs(("z", 1), (b"y", 2)), b"d1:yi2e1:zi1ee"), (collections.OrderedDict([(b"\xff", 0), (b"", 1)]), b"d0:i1e1:\xffi0ee"),
    (quandrel.Raw(b"d1:zi1e1:ai2ee"), b"d1:zi1e1:ai2ee"), ([quandrel.Raw(b"i03e" [:0] + b"i3e")], b"li3ee"),
]


@pytest.mark.parametrize("obj,want", ACCEPTED)
def test_every_accepted_type(obj, want):
    assert quandrel.dumps(obj) == want
    f = io.BytesIO()
    quandrel.dump(obj, f)
    assert f.getvalue() == want


def test_sort_keys_off_keeps_each_mappings_order():
    obj = {b"b": 1, "a": {"z": 0, "y": 1}, b"": Pairs(("2", 0), ("1", 1))}
    assert quandrel.dumps(obj, sort_keys=False) == b"d1:bi1e1:ad1:zi0e1:yi1ee0:d1:2i0e1:1i1eee"
    assert quandrel.dumps(obj) == b"d0:d1:1i1e1:2i0ee1:ad1:yi1e1:zi0ee1:bi1ee"


REFUSED = [
    (1.5, TypeError, "float", "top level"),
    (None, TypeError, "NoneType", "top level"),
    ({1, 2}, TypeError, "set", "top level"),
    ([1, {b"k": [None]}], TypeError, "NoneType", "[1][b'k'][0]"),
    ({"a": {3: 1}}, TypeError, "int", "['a']"),
    ({"a": 1, b"a": 2}, ValueError, "equal as bytes", "top level"),
    ([{b"x": {"\u00e9": 0, "\u00e9".encode(): 1}}], ValueError, "equal as bytes", "[0][b'x']"),
]


@pytest.mark.parametrize("obj,error,kind,where", REFUSED)
def test_refused_objects_say_what_and_where(obj, error, kind, where):
    for sort_keys in (True, False):
        with pytest.raises(error) as e:
            quandrel.dumps(obj, sort_keys=sort_keys)
        assert kind in str(e.value) and where in str(e.value)


def test_a_container_that_holds_itself_is_refused():
    a = []
    a.append(a)
    d = {}
    d[b"d"] = [d]
    for obj in (a, d):
        with pytest.raises(ValueError):
            quandrel.dumps(obj)


def test_against_the_reference_writer(values):
    for data in values:
        v = read(data).value
        assert quandrel.dumps(v) == reference.dumps(v)
        assert quandrel.dumps(v, sort_keys=False) == reference.dumps(v, sort_keys=False)
        if reference.canonical(data):
            assert quandrel.dumps(quandrel.loads(data)) == data


def test_views_and_raw_are_copied_byte_for_byte(values):
    with open(f"{reference.__file__.rsplit('/', 3)[0]}/examples/sample.torrent", "rb") as f:
        torrent = f.read()
    t = quandrel.parse(torrent)
    info_hash = hashlib.sha1(t[b"info"]).digest()
    # Re-announced: a new dictionary holding the old info's View.
    moved = quandrel.dumps({b"announce": b"http://new.example/announce", b"info": t[b"info"]})
    assert hashlib.sha1(quandrel.parse(moved)["info"]).digest() == info_hash
    # Non-canonical bytes stay as they were, where re-encoding sorts them.
    odd = quandrel.parse(b"d4:infod1:bi1e1:ai2eee")
    assert quandrel.dumps({b"info": odd[b"info"]}) == b"d4:infod1:bi1e1:ai2eee"
    assert quandrel.dumps({b"info": odd[b"info"].loads()}) == b"d4:infod1:ai2e1:bi1eee"
    assert quandrel.dumps([quandrel.Raw(b"d1:bi1e1:ai2ee")], sort_keys=True) == b"ld1:bi1e1:ai2eee"
    for data in values:
        v = quandrel.parse(data)
        if isinstance(v, quandrel.View):
            assert quandrel.dumps(v) == data == quandrel.dumps([v])[1:-1]
        assert bytes(quandrel.Raw(data)) == data == quandrel.dumps(quandrel.Raw(bytearray(data)))


def test_raw_is_one_value():
    for bad in (b"", b"i1ei2e", b"i03e"):
        with pytest.raises(quandrel.DecodeError):
            quandrel.Raw(bad)
    assert quandrel.Raw(b"le") == quandrel.Raw(bytearray(b"le")) and hash(quandrel.Raw(b"le")) == hash(b"le")
