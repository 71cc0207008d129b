#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The manual pages, as a reader sees them, show the README's examples.

Each page is rendered (mandoc, or else man) and read as text. Every command
in it, a line that begins with "$ ", and the output lines under it must
stand in one of the README's console blocks in the same order; so must the
phrases listed below, which sit in running text. A page whose markup turns
a quote or a dot into something else fails here, which a lint pass lets
through.
Usage: manual_examples.py README PAGE...
"""
import os
import re
import shutil
import subprocess
import sys

# Text that each page must render as written, beside its examples: the
# README's phrases, and what the page says in its own words.
IN_README = {
    "trepix.1": ['d3:cow3:moo4:spaml1:a1:bee', '{"cow": "moo", "spam": ["a", "b"]}',
                 '"0x30783431"'],
    "untrepix.1": [],
    "quandrel.3": ['uint64_t name = qdl_dict_get(v, qdl_dict_get(v, 0, "info", 4), "name", 4);',
                   'std::string_view name = v["info"]["name"].as_string().value_or("");'],
}
ON_PAGE = {
    "trepix.1": ["untrepix(1)", "quandrel(3)", "'0x'"],
    "untrepix.1": ["trepix(1)", "quandrel(3)", "'jq .' all work."],
    "quandrel.3": ["trepix(1)", "untrepix(1)", "'pkg-config --libs quandrel'"],
}


def render(page):
    if shutil.which("mandoc"):
        command = ["mandoc", "-T", "utf8", page]
    elif shutil.which("man"):
        command = ["man", "-l", "-P", "cat", page]
    else:
        return None
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    text = subprocess.run(command, capture_output=True, check=True, env=env).stdout.decode()
    text = re.sub(".\b", "", text)  # bold and underline by overstriking
    # Typographic hyphens and quotes, as a terminal user copies them; the
    # README's examples use the plain ones.
    for fancy, plain in [("\u2010", "-"), ("\u2212", "-"), ("\u2018", "'"), ("\u2019", "'")]:
        text = text.replace(fancy, plain)
    return text


def readme_blocks(readme):
    blocks, block = [], None
    for line in readme.splitlines():
        if line.startswith("```"):
            if block is None and line.strip() == "```console":
                block = []
            elif block is not None:
                blocks.append(block)
                block = None
        elif block is not None:
            block.append(line.strip())
    return blocks


def examples(text):
    """Each command of the page with the output lines that follow it."""
    found, current = [], None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("$ "):
            current = [line]
            found.append(current)
        elif not line:
            current = None
        elif current is not None:
            current.append(line)
    return found


def holds(block, lines):
    return any(block[i:i + len(lines)] == lines for i in range(len(block)))


def main():
    readme = open(sys.argv[1], encoding="utf-8").read()
    blocks = readme_blocks(readme)
    checked = failures = 0
    for page in sys.argv[2:]:
        name = os.path.basename(page)
        text = render(page)
        if text is None:
            print("neither mandoc nor man is installed")
            return 77
        flat = " ".join(text.split())
        page_examples = examples(text)
        if not page_examples:
            failures += 1
            print(f"{name}: no example found")
        for example in page_examples:
            checked += 1
            if not any(holds(block, example) for block in blocks):
                failures += 1
                print(f"{name}: not in the README as rendered:\n  " + "\n  ".join(example))
        for phrase in IN_README.get(name, []):
            checked += 1
            if phrase not in flat or phrase not in readme:
                failures += 1
                print(f"{name}: {phrase!r} is not on the page and in the README")
        for phrase in ON_PAGE.get(name, []):
            checked += 1
            if phrase not in flat:
                failures += 1
                print(f"{name}: {phrase!r} is not on the page")
    print(f"{checked - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
