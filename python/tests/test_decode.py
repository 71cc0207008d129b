# SPDX-License-Identifier: BSD-2-Clause
"""Decoding against the reference: loads, parse, decode_prefix, iterdecode,
Decoder and iterload; then the errors and their offsets."""
import io
import mmap
import os
import queue
import random
import sys
import threading
from collections.abc import Mapping, Sequence

import pytest

import quandrel
import reference
from reference import read


def check_view(view, node, data):
    """Every key, index and span of a View against the reference's node."""
    assert bytes(view) == data[node.start:node.end]
    assert bytes(memoryview(view)) == data[node.start:node.end]
    assert view.loads() == node.value
    if node.items is not None:
        assert isinstance(view, Sequence) and not isinstance(view, Mapping)
        assert len(view) == len(node.items)
        assert view[:] == [view[i] for i in range(len(view))] == list(view) == node.value
        assert view[::-2] == node.value[::-2]
        for i, n in enumerate(node.items):
            check_item(view[i], n, data)
            assert view[i - len(node.items)] == n.value
        with pytest.raises(IndexError):
            view[len(node.items)]
        return
    assert isinstance(view, Mapping)
    assert list(view) == list(node.value)
    assert list(view.items()) == list(node.value.items()) and list(view.values()) == list(node.value.values())
    assert len(view) == len(node.value) == len(view.items())
    seen = set()
    for k, n in node.pairs:
        if k in seen:
            continue  # the first of repeated keys is the one found
        seen.add(k)
        check_item(view[k], n, data)
        assert k in view
        try:
            text = k.decode()
        except UnicodeDecodeError:
            continue
        assert view[text] == n.value
    assert b"\xffnot a key\xff" not in view
    with pytest.raises(KeyError):
        view[b"\xffnot a key\xff"]


def check_item(item, node, data):
    if node.items is None and node.pairs is None:
        assert type(item) is type(node.value) and item == node.value
    else:
        check_view(item, node, data)


def test_loads_and_parse_against_the_reference(values):
    for data in values:
        node = read(data)
        assert quandrel.loads(data) == node.value
        for kind in (bytearray, memoryview):
            assert quandrel.loads(kind(data)) == node.value
        assert quandrel.decode_prefix(b"pad" + data + b"i1e", 3) == (node.value, 3 + len(data))
        check_item(quandrel.parse(data), node, data)


def test_loads_keeps_order_and_types():
    v = quandrel.loads(b"d1:bi1e1:ai2e1:bi3e2:\xff\x00le1:c" + b"i%de" % 2 ** 100 + b"e")
    assert list(v) == [b"b", b"a", b"\xff\x00", b"c"]
    assert v[b"b"] == 1 and v[b"c"] == 2 ** 100 and all(type(k) is bytes for k in v)
    big = 7 ** 20000  # past int()'s limit on digits, which the text here lifts
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    text = b"i-%de" % big
    sys.set_int_max_str_digits(limit)
    assert quandrel.loads(text) == -big
    assert quandrel.dumps(-big) == text


def test_mmap_and_files(tmp_path):
    p = tmp_path / "v"
    p.write_bytes(b"d4:infod4:name1:xee")
    with open(p, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        assert quandrel.loads(m) == {b"info": {b"name": b"x"}}
        v = quandrel.parse(m)
    assert v[b"info"][b"name"] == b"x"  # the View keeps its own bytes
    with open(p, "rb") as f:
        assert quandrel.load(f) == {b"info": {b"name": b"x"}}


def stream(values):
    return b"".join(values), [read(v).value for v in values]


def test_iterdecode(values):
    data, want = stream(values)
    assert list(quandrel.iterdecode(data)) == want
    assert list(quandrel.iterdecode(memoryview(data))) == want
    assert list(quandrel.iterdecode(b"")) == []


def test_decoder_in_random_cuts_and_bytewise(values):
    data, want = stream(values)
    rng = random.Random(5)
    for cuts in ("random", "bytewise"):
        d, got, i = quandrel.Decoder(), [], 0
        while i < len(data):
            n = 1 if cuts == "bytewise" else rng.choice([1, 2, 3, 7, 50, 4000])
            got += d.feed(data[i:i + n])
            i += n
        d.close()
        assert got == want


def test_iterload_over_a_pipe_yields_each_value_before_the_next_is_written(values):
    r, w = os.pipe()
    pieces = values[:60]
    acks = queue.Queue()
    failures = []

    def writer():
        with os.fdopen(w, "wb", buffering=0) as out:
            for i, v in enumerate(pieces):
                cut = len(v) // 2
                out.write(v[:cut])
                threading.Event().wait(0.001)
                out.write(v[cut:])
                try:
                    if acks.get(timeout=10) != i:
                        failures.append(i)
                except queue.Empty:
                    failures.append(f"value {i} was not yielded once written")
                    return

    t = threading.Thread(target=writer)
    t.start()
    got = []
    with os.fdopen(r, "rb") as f:
        for i, v in enumerate(quandrel.iterload(f, chunk_size=4096)):
            got.append(v)
            acks.put(i)
    t.join()
    assert not failures
    assert got == [read(v).value for v in pieces]


def test_iterload_incomplete_at_the_end():
    it = quandrel.iterload(io.BytesIO(b"i1e4:sp"))
    assert next(it) == 1
    with pytest.raises(quandrel.IncompleteError) as e:
        next(it)
    assert e.value.pos == 7


ERRORS = [
    # bytes, offset, words of the message
    (b"x", 0, "no value begins"),
    (b"i03e", 2, "may not start with 0"),
    (b"i-0e", 2, "-0"),
    (b"ie", 1, "digit"),
    (b"03:abc", 1, "may not start with 0"),
    (b"di1ei2ee", 1, "key must be a byte string"),
    (b"l1:ax", 4, "no value begins"),
    (b"1x", 1, "':'"),
    (b"18446744073709551616:", 19, "2^64"),
    (b"i1ei2e", 3, "extra data"),
    (b"le ", 2, "extra data"),
]


@pytest.mark.parametrize("data,pos,words", ERRORS)
def test_errors_give_the_offset_and_why(data, pos, words):
    for call in (quandrel.loads, quandrel.parse, quandrel.check_canonical, quandrel.Raw):
        with pytest.raises(quandrel.DecodeError) as e:
            call(data)
        assert type(e.value) is quandrel.DecodeError
        assert e.value.pos == pos and words in e.value.msg
        assert str(e.value) == f"{e.value.msg} at offset {pos}"
        assert isinstance(e.value, ValueError)
    assert not quandrel.is_canonical(data)
    if b"extra" not in words.encode():
        # In a stream the offset counts from the stream's start.
        d = quandrel.Decoder()
        assert d.feed(b"i7e") == [7]
        with pytest.raises(quandrel.DecodeError) as e:
            d.feed(data)
        assert e.value.pos == pos + 3
        with pytest.raises(quandrel.DecodeError) as e:
            quandrel.decode_prefix(b"..." + data, 3)
        assert e.value.pos == pos + 3


def test_every_proper_prefix_is_incomplete(values):
    for data in values[:80]:
        for n in range(len(data)):
            for call in (quandrel.loads, quandrel.parse):
                with pytest.raises(quandrel.IncompleteError) as e:
                    call(data[:n])
                assert e.value.pos == n
            with pytest.raises(quandrel.IncompleteError) as e:
                quandrel.decode_prefix(b"  " + data[:n], 2)
            assert e.value.pos == n + 2
            d = quandrel.Decoder()
            assert d.feed(b"i0e" + data[:n]) == [0]
            if n:  # an empty stream is whole
                with pytest.raises(quandrel.IncompleteError) as e:
                    d.close()
                assert e.value.pos == n + 3


def test_a_decoder_returns_the_values_before_a_fault_then_raises():
    d = quandrel.Decoder()
    assert d.feed(b"i1ei2ex") == [1, 2]
    with pytest.raises(quandrel.DecodeError) as e:
        d.feed(b"i3e")
    assert e.value.pos == 6
    it = quandrel.iterload(io.BytesIO(b"i1ei2ex"))
    assert next(it) == 1 and next(it) == 2
    with pytest.raises(quandrel.DecodeError):
        next(it)


STRICT = [
    (b"d1:bi1e1:ai2ee", 7, "key out of order"),
    (b"d1:ai1e1:ai2ee", 7, "repeated key"),
    (b"ld1:a0:ed2:aa0:1:a0:ee", 15, "key out of order"),
    (b"d0:0:1:ad1:c0:e1:b0:1:b0:e", 20, "repeated key"),
]


@pytest.mark.parametrize("data,pos,msg", STRICT)
def test_strict_refuses_keys_out_of_order(data, pos, msg):
    assert read(data).value == quandrel.loads(data)
    assert not reference.canonical(data)
    for call in (lambda b: quandrel.loads(b, strict=True), lambda b: quandrel.parse(b, strict=True),
                 lambda b: quandrel.decode_prefix(b, strict=True), quandrel.check_canonical,
                 lambda b: quandrel.Decoder(strict=True).feed(b)):
        with pytest.raises(quandrel.DecodeError) as e:
            call(data)
        assert (e.value.pos, e.value.msg) == (pos, msg)
    assert not quandrel.is_canonical(data)


def test_strict_takes_canonical_values(values):
    for data in values:
        assert quandrel.is_canonical(data) == reference.canonical(data)
        if reference.canonical(data):
            assert quandrel.loads(data, strict=True) == read(data).value
            assert quandrel.check_canonical(data) is None


@pytest.mark.parametrize("call", [
    lambda: quandrel.loads("i1e"), lambda: quandrel.loads(1), lambda: quandrel.parse(None),
    lambda: quandrel.loads(b"i1e", b"x"), lambda: quandrel.loads(b"i1e", sorted=True),
    lambda: quandrel.decode_prefix(b"i1e", "0"), lambda: quandrel.Decoder().feed("i1e"),
    lambda: quandrel.check_canonical([]), lambda: quandrel.Raw(3), lambda: quandrel.iterdecode("i1e"),
    lambda: quandrel.parse(b"le")[b"k"], lambda: quandrel.parse(b"le")[1.5], lambda: quandrel.View(),
    lambda: quandrel.dumps(), lambda: quandrel.dumps(1, sort=False),
])
def test_wrong_argument_types_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_decode_prefix_positions():
    assert quandrel.decode_prefix(b"i1ei22e", 3) == (22, 7)
    assert quandrel.decode_prefix(b"i1ei22e", pos=3) == (22, 7)
    with pytest.raises(quandrel.IncompleteError):
        quandrel.decode_prefix(b"i1e", 3)
    for pos in (-1, 4):
        with pytest.raises(ValueError):
            quandrel.decode_prefix(b"i1e", pos)


DEPTH = 10 ** 6


@pytest.mark.parametrize("open_byte,close", [(b"l", b""), (b"d", b"0:")])
def test_a_million_levels_without_recursion(open_byte, close):
    if open_byte == b"l":
        data = b"l" * DEPTH + b"e" * DEPTH
    else:
        data = b"d0:" * DEPTH + b"0:" + b"e" * DEPTH
        data = data[:-DEPTH] + b"e" * DEPTH
    v = quandrel.loads(data)
    assert quandrel.dumps(v) == data
    del v  # freed level by level, no recursion in the interpreter either
    view = quandrel.parse(data)
    assert len(bytes(view)) == len(data)
    inner = view
    for _ in range(1000):
        inner = inner[0] if open_byte == b"l" else inner[b""]
    assert len(bytes(inner)) == len(data) - 1000 * (2 if open_byte == b"l" else 4)
    del view, inner
    built = []
    for _ in range(DEPTH - 1):
        built = [built]
    assert quandrel.dumps(built) == b"l" * DEPTH + b"e" * DEPTH
    del built
    assert sum(1 for _ in quandrel.iterdecode(data + data)) == 2
