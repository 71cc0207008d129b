#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The jq module gives back the exact bytes of every string trepix prints.

Each case is a byte string on a border of the text form: text and hex,
each length of UTF-8 sequence and its edges, the escapes, and the bytes
that force hex. They go through trepix as a list and as dictionary keys,
and jq's hex, bytes and length_bytes must match the bytes themselves.
Usage: trepix_module_test.py TREPIX MODULE_DIR
"""
import json
import subprocess
import sys

CASES = [
    b"", b"plain", b"0", b"0x", b"0x41", b"0X41", b"x0x",
    "é".encode(), "€".encode(), "😀".encode(),
    "\u007e".encode(), "\u00a0".encode(), "\u07ff".encode(), "\u0800".encode(),
    "\ud7ff".encode(), "\ue000".encode(), "\ufffd".encode(), "\U00010000".encode(),
    "\U0010fffd".encode(),
    b'"', b"\\", b"\t\n\r", "a\u2028b\u2029".encode(), "\u202e\u2066".encode(),
    b"\x00", b"\x01", b"\x7f", "\u0085".encode(), "\ufdd0".encode(), "\uffff".encode(),
    "\U0010ffff".encode(), b"\xff", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
    bytes(range(256)),
]


def bencode_string(data):
    return str(len(data)).encode() + b":" + data


def main():
    trepix, module_dir = sys.argv[1], sys.argv[2]
    as_list = b"l" + b"".join(bencode_string(c) for c in CASES) + b"e"
    # Keys are strings like any other; each key once, in input order.
    as_keys = b"d" + b"".join(bencode_string(c) + b"i0e" for c in CASES) + b"e"
    text = subprocess.run([trepix], input=as_list + as_keys, capture_output=True,
                          check=True).stdout
    program = ('import "trepix" as t; (if type == "object" then keys_unsorted else . end)'
               ' | {hex: map(t::hex), bytes: map(t::bytes), length: map(t::length_bytes)}')
    out = subprocess.run(["jq", "-c", "-L", module_dir, program], input=text,
                         capture_output=True, check=True).stdout
    results = [json.loads(line) for line in out.decode().splitlines()]
    failures = 0
    for form, result in zip(["list", "keys"], results):
        for i, case in enumerate(CASES):
            want = {"hex": case.hex(), "bytes": list(case), "length": len(case)}
            got = {k: result[k][i] for k in want}
            if got != want:
                failures += 1
                print(f"{form} {case!r}: got {got}, want {want}")
    if len(results) != 2:
        failures += 1
        print(f"jq gave {len(results)} results, not 2")

    # Hex written by hand, as untrepix takes it, in either case.
    out = subprocess.run(["jq", "-c", "-L", module_dir,
                          'import "trepix" as t; [t::hex, t::bytes, t::length_bytes]'],
                         input=b'"0xAbCd01"', capture_output=True, check=True).stdout
    if json.loads(out) != ["abcd01", [0xAB, 0xCD, 0x01], 3]:
        failures += 1
        print(f"upper-case hex gave {out!r}")

    print(f"{2 * len(CASES) + 1 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
