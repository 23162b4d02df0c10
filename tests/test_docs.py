#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The README and the pages of docs/ hold together:

- the README's first commands are the two that CI and users run,
  scripts/run.sh and scripts/test.sh, as they stand;
- every relative link of README.md and docs/*.md names a file of the tree,
  and a link to a heading of a page (page.md#heading) names a heading that
  page has;
- the map of the sources (docs/sources.md) names, for each folder of
  library/ that is in the tree, only files that are there, and every file of
  such a folder.

    test_docs.py SOURCE_DIR
"""

import os
import re
import sys

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def slug(heading):
    """A heading's anchor as GitHub makes it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    return {slug(m.group(1)) for m in re.finditer(r"^#+\s+(.*)$", text, flags=re.M)}


def check_first_commands(src):
    with open(os.path.join(src, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"^```\w*\n(.*?)^```", text, flags=re.M | re.S)
    commands = [line.split("#")[0].strip() for line in block.group(1).splitlines()] if block else []
    if commands != ["./scripts/run.sh", "./scripts/test.sh"]:
        fail("the README's first commands are not ./scripts/run.sh and ./scripts/test.sh: %r" % commands)


def check_links(src, page):
    path = os.path.join(src, page)
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
    checked = 0
    for m in re.finditer(r"\]\(([^)\s]+)\)", text):
        target = m.group(1)
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        checked += 1
        if not os.path.exists(linked):
            fail("%s links to %s, which is not in the tree" % (page, target))
        elif anchor and linked.endswith(".md") and anchor not in headings(linked):
            fail("%s links to %s, whose page has no such heading" % (page, target))
    return checked


def check_sources_map(src):
    with open(os.path.join(src, "docs", "sources.md"), encoding="utf-8") as f:
        rows = [line for line in f if line.startswith("| `library/")]
    checked = []
    for row in rows:
        folder = re.match(r"\| `(library/[^`]+/)`", row).group(1)
        where = os.path.join(src, folder)
        if not os.path.isdir(where):
            print("NOTE: %s is not in the tree yet: its row is not checked" % folder)
            continue
        checked.append(folder)
        named = set(re.findall(r"`([a-z0-9_]+)(?:\.\*|\.h)`", row.split("|")[2]))
        present = {os.path.splitext(n)[0] for n in os.listdir(where)
                   if n.endswith((".h", ".cpp"))}
        for name in sorted(named - present):
            fail("docs/sources.md names %s%s, which is not in the tree" % (folder, name))
        for name in sorted(present - named):
            fail("docs/sources.md does not name %s%s" % (folder, name))
    return checked


def main():
    src = os.path.abspath(sys.argv[1])
    check_first_commands(src)
    pages = ["README.md"] + ["docs/" + n for n in sorted(os.listdir(os.path.join(src, "docs"))) if n.endswith(".md")]
    links = sum(check_links(src, page) for page in pages)
    folders = check_sources_map(src)
    if failures:
        return 1
    print("PASS: the README's first commands, %d links in %d pages, the map of %s"
          % (links, len(pages), ", ".join(folders) or "no folder of library/ yet"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
