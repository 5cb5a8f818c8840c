#!/usr/bin/env python3
"""Every link of every page of help files, resolved as the help viewer resolves them, counted by
what it leads to: for the closing notes of changes to the resolver, and to check a sample by hand.

    PYTHONPATH=python CHMTREE_LIBRARY=build/libchmtree.so.1 tests/tools/link_census.py [--sample N] FILE.chm ...

A page is an object whose content type is HTML (.htm, .html, .hhc, .hhk, ...), its text decoded as
HelpFile.text decodes it; its links are the href, src and background attributes of its tags as
Python's html.parser reads them, and in a sitemap its <param name="Local"> values. A link is
relative when it has no scheme and is not a fragment alone. Per file it prints: pages, links,
relative links resolved exactly, resolved only with ASCII case ignored, missing; links into this
file through ms-its: (and its forms), into other help files, outside (http:, mailto:, ...), and
fragments alone. --sample N prints N links of each kind, chosen at random, with the page they
stand in and what they resolved to.
"""

from __future__ import annotations

import argparse
import html.parser
import os
import random
import re
import sys
from collections import Counter, defaultdict
from typing import Dict, List, Tuple

import chmtree

_SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
_ITS = re.compile(r"(?i)^(ms-its|its|mk:@msitstore):")


class _Links(html.parser.HTMLParser):
    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.links: List[str] = []
        self._param = False

    def handle_starttag(self, tag: str, attrs: list) -> None:
        values = dict(attrs)
        if tag == "param" and (values.get("name") or "").lower() == "local" and values.get("value") is not None:
            self.links.append(values["value"])
        for name in ("href", "src", "background"):
            if values.get(name) is not None:
                self.links.append(values[name])

    handle_startendtag = handle_starttag


def census(path: str, sample: int, rng: random.Random) -> Tuple[Counter, Dict[str, list]]:
    counts: Counter = Counter()
    examples: Dict[str, list] = defaultdict(list)
    with chmtree.open(path) as chm:
        for entry in chm:
            if entry.is_folder or entry.is_internal or entry.content_type != "text/html":
                continue
            try:
                text = chm.text(entry)
            except chmtree.ObjectLost:
                counts["pages lost"] += 1
                continue
            counts["pages"] += 1
            parser = _Links()
            try:
                parser.feed(text)
                parser.close()
            except Exception:  # html.parser gives up on some markup; count the page
                counts["pages not parsed whole"] += 1
            for link in parser.links:
                counts["links"] += 1
                stripped = link.strip()
                if stripped.startswith("#"):
                    kind = "fragment alone"
                else:
                    found = chm.resolve(link, entry)
                    if _SCHEME.match(stripped) and not (len(stripped) > 1 and stripped[1] == ":"):
                        if _ITS.match(stripped):
                            kind = "ms-its: into this file" if found.kind in ("entry", "missing") else "another file"
                            if found.kind == "missing":
                                kind = "ms-its: into this file, missing"
                        else:
                            kind = "outside"
                    elif len(stripped) > 1 and stripped[1] == ":" and stripped[0].isalpha():
                        kind = "outside: a drive's path"
                    elif found.kind == "entry":
                        kind = "relative, found only ignoring case" if found.ignored_case else "relative, found"
                    elif found.kind == "missing":
                        kind = "relative, missing"
                    else:
                        kind = "relative, " + found.kind
                    if len(examples[kind]) < 10000:
                        examples[kind].append((entry.name, link, found.entry.name if found.entry else found.path))
                counts[kind] += 1
    if sample:
        for kind in examples:
            examples[kind] = rng.sample(examples[kind], min(sample, len(examples[kind])))
    return counts, examples


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+", metavar="FILE.chm")
    parser.add_argument("--sample", type=int, default=0)
    parser.add_argument("--seed", type=int, default=28)
    arguments = parser.parse_args()
    rng = random.Random(arguments.seed)
    total: Counter = Counter()
    for path in arguments.files:
        counts, examples = census(path, arguments.sample, rng)
        total.update(counts)
        print("%s: %s" % (os.path.basename(path), ", ".join("%s %d" % (k, v) for k, v in sorted(counts.items()))))
        for kind, rows in sorted(examples.items()) if arguments.sample else ():
            for page, link, target in rows:
                print("    [%s] %s: %r -> %s" % (kind, page, link, target))
    print("all: %s" % ", ".join("%s %d" % (k, v) for k, v in sorted(total.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
