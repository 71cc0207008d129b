# SPDX-License-Identifier: BSD-2-Clause
import os

import pytest

from reference import random_values

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def corpus():
    """Every single value that the project ships (the sample torrent, the
    fuzzers' seeds that are one whole value), and random values."""
    from reference import read
    values = []
    with open(os.path.join(ROOT, "examples", "sample.torrent"), "rb") as f:
        values.append(f.read())
    seeds = os.path.join(ROOT, "fuzz", "corpus-decode")
    for name in sorted(os.listdir(seeds)):
        with open(os.path.join(seeds, name), "rb") as f:
            b = f.read()
        try:
            if read(b).end == len(b):
                values.append(b)
        except (ValueError, IndexError):
            pass
    return values + random_values(33, 400)


@pytest.fixture(scope="session")
def values():
    return corpus()
