#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Times the Python module quandrel against Debian's fastbencode and
libtorrent's binding (python3-fastbencode, python3-libtorrent), in one
process, on a torrent with 20,000 files, 100,000 KRPC messages (ping,
find_node with compact nodes, get_peers with values), each its own call,
and 10,000 small torrents; and prints the medians and each ratio of
quandrel's time to the others'.

Usage: bench/python_bench.py [--rounds N] [--build DIR]

The module is imported from DIR/python (build/bench by default: cmake
--workflow --preset release does not build it with optimisation off, but
any build tree with the module does), with the interpreter that runs this
script, which must be the one the module was built for; the baselines are
imported from that interpreter's packages. Rounds alternate between the
libraries so that each sees the same machine, and the cyclic garbage
collector is off while a run is timed, as in timeit.
"""
import argparse
import gc
import hashlib
import os
import random
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def workloads(rng):
    def b(n):
        return rng.randbytes(n)

    files = [{b"length": rng.randrange(1, 1 << 30), b"path": [b"dir%d" % (i % 97), b"file-%06d.dat" % i]}
             for i in range(20000)]
    torrent = {b"announce": b"http://tracker.example.org:6969/announce", b"created by": b"bench",
               b"creation date": 1766100000,
               b"info": {b"files": files, b"name": b"big", b"piece length": 1 << 20, b"pieces": b(20 * 6000)}}
    messages = []
    for i in range(100000):
        t = b(2)
        kind = i % 3
        if kind == 0:
            m = {b"a": {b"id": b(20)}, b"q": b"ping", b"t": t, b"y": b"q"}
        elif kind == 1:
            m = {b"r": {b"id": b(20), b"nodes": b(26 * 8)}, b"t": t, b"y": b"r"}
        else:
            m = {b"r": {b"id": b(20), b"token": b(8), b"values": [b(6) for _ in range(rng.randrange(1, 9))]},
                 b"t": t, b"y": b"r"}
        messages.append(m)
    small = []
    for i in range(10000):
        info = {b"name": b"t%d" % i, b"piece length": 1 << 18, b"pieces": b(20 * rng.randrange(1, 60))}
        if i % 2:
            info[b"files"] = [{b"length": rng.randrange(1, 1 << 24), b"path": [b"f%d" % j]}
                              for j in range(rng.randrange(1, 6))]
        else:
            info[b"length"] = rng.randrange(1, 1 << 30)
        small.append({b"announce": b"udp://tracker.example.net:80", b"info": info})
    return torrent, messages, small


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import quandrel
    import fastbencode
    import libtorrent

    q_loads, q_dumps, q_parse = quandrel.loads, quandrel.dumps, quandrel.parse
    fb_de, fb_en = fastbencode.bdecode, fastbencode.bencode
    lt_de, lt_en = libtorrent.bdecode, libtorrent.bencode
    sha1 = hashlib.sha1

    torrent_obj, message_objs, small_objs = workloads(random.Random(20261219))
    torrent = q_dumps(torrent_obj)
    messages = [q_dumps(m) for m in message_objs]
    small = [q_dumps(t) for t in small_objs]
    announce = b"http://moved.example.org/announce"
    print(f"quandrel {quandrel.__version__} from {os.path.dirname(quandrel.__file__)}, Python {sys.version.split()[0]}")
    print(f"torrent {len(torrent) / 1e6:.1f} MB; {len(messages)} KRPC messages, {sum(map(len, messages)) / 1e6:.1f} MB;"
          f" {len(small)} torrents, {sum(map(len, small)) / 1e6:.1f} MB; {args.rounds} rounds")

    def each(f, items):
        def run():
            for x in items:
                f(x)
        return run

    tasks = {
        "loads of the big torrent": {
            "quandrel": lambda: q_loads(torrent), "fastbencode": lambda: fb_de(torrent),
            "libtorrent": lambda: lt_de(torrent)},
        "loads of each KRPC message": {
            "quandrel": each(q_loads, messages), "fastbencode": each(fb_de, messages),
            "libtorrent": each(lt_de, messages)},
        "dumps of the big torrent": {
            "quandrel": lambda: q_dumps(torrent_obj), "fastbencode": lambda: fb_en(torrent_obj),
            "libtorrent": lambda: lt_en(torrent_obj)},
        "dumps of each KRPC message": {
            "quandrel": each(q_dumps, message_objs), "fastbencode": each(fb_en, message_objs),
            "libtorrent": each(lt_en, message_objs)},
        'parse and ["y"] of each KRPC message': {
            "quandrel": each(lambda m: q_parse(m)[b"y"], messages),
            "fastbencode": each(lambda m: fb_de(m)[b"y"], messages),
            "libtorrent": each(lambda m: lt_de(m)[b"y"], messages)},
        "info hash of 10,000 torrents": {
            "quandrel": each(lambda t: sha1(q_parse(t)[b"info"]).digest(), small),
            "fastbencode": each(lambda t: sha1(fb_en(fb_de(t)[b"info"])).digest(), small),
            "libtorrent": each(lambda t: sha1(lt_en(lt_de(t)[b"info"])).digest(), small)},
        "10,000 torrents re-announced": {
            "quandrel": each(lambda t: q_dumps({b"announce": announce, b"info": q_parse(t)[b"info"]}), small),
            "fastbencode": each(lambda t: fb_en({b"announce": announce, b"info": fb_de(t)[b"info"]}), small),
            "libtorrent": each(lambda t: lt_en({b"announce": announce, b"info": lt_de(t)[b"info"]}), small)},
    }
    goals = {"loads of the big torrent": 0.75, "loads of each KRPC message": 0.70, "dumps of the big torrent": 0.35,
             "dumps of each KRPC message": 0.35, 'parse and ["y"] of each KRPC message': 0.35,
             "info hash of 10,000 torrents": 0.30, "10,000 torrents re-announced": 0.25}

    # The three give the same answers before any is timed.
    assert q_loads(torrent) == fb_de(torrent) == lt_de(torrent)
    assert q_dumps(torrent_obj) == fb_en(torrent_obj) == lt_en(torrent_obj) == torrent
    assert [q_dumps(m) for m in message_objs[:300]] == [fb_en(m) for m in message_objs[:300]]
    assert all(sha1(q_parse(t)[b"info"]).digest() == sha1(fb_en(fb_de(t)[b"info"])).digest() for t in small[:300])

    # As timeit does, the cyclic collector is kept out of the timed runs:
    # when a full collection falls inside one it walks every object alive,
    # the workloads' too, and the time says more about the heap than about
    # the library.
    times = {task: {lib: [] for lib in libs} for task, libs in tasks.items()}
    for r in range(args.rounds):
        for task, libs in tasks.items():
            order = list(libs) if r % 2 == 0 else list(libs)[::-1]
            for lib in order:
                gc.collect()
                gc.disable()
                t0 = time.perf_counter()
                libs[lib]()
                times[task][lib].append(time.perf_counter() - t0)
                gc.enable()

    print(f"\n{'task':40} {'quandrel s':>11} {'fastbencode s':>14} {'libtorrent s':>13} {'q/fb':>6} {'goal':>6}"
          f" {'q/lt':>6}")
    met = True
    for task in tasks:
        m = {lib: statistics.median(ts) for lib, ts in times[task].items()}
        q_fb, q_lt = m["quandrel"] / m["fastbencode"], m["quandrel"] / m["libtorrent"]
        ok = q_fb <= goals[task] and q_lt < 1
        met &= ok
        print(f"{task:40} {m['quandrel']:11.4f} {m['fastbencode']:14.4f} {m['libtorrent']:13.4f} {q_fb:6.2f}"
              f" {goals[task]:6.2f} {q_lt:6.2f}{'' if ok else '  (goal missed)'}")
    print("\nevery goal met" if met else "\nnot every goal met")


if __name__ == "__main__":
    main()
