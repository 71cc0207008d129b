# SPDX-License-Identifier: BSD-2-Clause
"""No call leaks, and several threads read one View at once."""
import gc
import hashlib
import os
import sys
import threading
import tracemalloc

import pytest

import quandrel

TORRENT = quandrel.dumps({b"announce": b"http://t.example/a", b"info": {
    b"name": b"x", b"piece length": 16384, b"pieces": bytes(range(200)),
    b"files": [{b"length": i, b"path": [b"d", b"f%d" % i]} for i in range(20)]}})
DHT = b"d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe"


def calls():
    view = quandrel.parse(TORRENT)
    raw = quandrel.Raw(DHT)

    def decoder():
        d = quandrel.Decoder()
        d.feed(DHT[:10])
        d.feed(DHT[10:] + DHT)
        d.close()

    def failing(f, *args, **kwargs):
        try:
            f(*args, **kwargs)
        except (quandrel.DecodeError, TypeError, ValueError, KeyError, IndexError):
            pass

    return {
        "loads": lambda: quandrel.loads(TORRENT),
        "loads strict": lambda: quandrel.loads(DHT, strict=True),
        "parse and lookups": lambda: (quandrel.parse(DHT)[b"a"][b"id"], list(view[b"info"][b"files"][3].items())),
        "view bytes and hash": lambda: hashlib.sha1(view[b"info"]).digest() + bytes(view[b"info"][b"files"]),
        "view loads": lambda: view.loads(),
        "dumps": lambda: quandrel.dumps({"a": [1, 2 ** 70, b"x", "y", (view[b"info"], raw)]}, sort_keys=False),
        "dumps sorted": lambda: quandrel.dumps({b"b": 1, b"a": 2}),
        "decoder": decoder,
        "iterdecode": lambda: list(quandrel.iterdecode(DHT * 3)),
        "errors": lambda: (failing(quandrel.loads, b"i03e"), failing(quandrel.loads, b"l1:a"),
                           failing(quandrel.loads, DHT + b"x"), failing(quandrel.dumps, [1.5]),
                           failing(quandrel.dumps, {"a": 1, b"a": 1}), failing(quandrel.loads, "s"),
                           failing(quandrel.parse(DHT).__getitem__, b"nope"), failing(quandrel.Raw, b"x"),
                           failing(quandrel.Decoder().feed, b"i1ex"), failing(quandrel.loads, b"d1:bi1e1:ai1ee", strict=True)),
    }


def rss_kib():
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024
    except OSError:
        pytest.skip("no /proc/self/statm here")


@pytest.mark.skipif(os.environ.get("QUANDREL_SANITIZED") == "1", reason="the sanitizer's allocator holds freed memory")
@pytest.mark.parametrize("name", list(calls()))
def test_no_leak_over_many_calls(name):
    call = calls()[name]
    for _ in range(2000):
        call()
    gc.collect()
    if hasattr(sys, "gettotalrefcount"):
        before_refs = sys.gettotalrefcount()
    tracemalloc.start()
    rss = rss_kib()
    traced = tracemalloc.get_traced_memory()[0]
    for _ in range(100000 if name not in ("loads", "view loads") else 20000):
        call()
    gc.collect()
    grown_traced = tracemalloc.get_traced_memory()[0] - traced
    tracemalloc.stop()
    grown_rss = rss_kib() - rss
    assert grown_traced < 64 * 1024, f"{grown_traced} bytes more traced"
    assert grown_rss < 2048, f"{grown_rss} KiB more resident"
    if hasattr(sys, "gettotalrefcount"):
        assert sys.gettotalrefcount() - before_refs < 100


def test_threads_read_one_view():
    view = quandrel.parse(TORRENT)
    want = quandrel.loads(TORRENT)
    info_hash = hashlib.sha1(quandrel.dumps(want[b"info"])).digest()
    failures = []
    start = threading.Barrier(8)

    def reader():
        start.wait()
        for _ in range(300):
            info = view[b"info"]
            files = info[b"files"]
            ok = (hashlib.sha1(info).digest() == info_hash and len(files) == 20
                  and [f[b"length"] for f in files] == list(range(20)) and files[-1][b"path"][1] == b"f19"
                  and dict(info.items()).keys() == want[b"info"].keys() and view.loads() == want)
            if not ok:
                failures.append(threading.get_ident())
                return

    threads = [threading.Thread(target=reader) for _ in range(8)]
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter will
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert not failures
