#!/usr/bin/env python3
"""How soon the viewer's start page is served: `python3 -m chmtree serve` started on a help file
(lcl.chm, 20,219 objects, by default), then the start page asked for as soon as the server says
where it listens, again and again in fresh processes.

    bench/viewer_start.py [--library build/libchmtree.so.1] [--rounds 9] [CONTAINER.chm]

Each round prints three times from the moment the process is started: until the server prints its
address (the interpreter, the module, the library and the help file opened), until the start page
(its contents tree built from the .hhc) has been received whole, and the same for its default
topic. The medians and the fastest of the rounds close the output. A benchmark, not a test: run it
on a quiet machine, and read the fastest rounds as what the code costs.
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def round_trip(python: str, container: str, env: dict) -> tuple:
    started = time.perf_counter()
    process = subprocess.Popen([python, "-m", "chmtree", "serve", "--port", "0", container], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env)
    try:
        line = process.stdout.readline().decode("utf-8")
        listening = time.perf_counter() - started
        address = line.split(" at ", 1)[1].split(" ", 1)[0]
        with urllib.request.urlopen(address, timeout=60) as response:
            page = response.read()
        start_page = time.perf_counter() - started
        marker = b'<iframe id="page" name="page" src="'
        at = page.index(marker) + len(marker)
        topic = page[at:page.index(b'"', at)].decode("ascii")
        with urllib.request.urlopen(address.rstrip("/") + topic, timeout=60) as response:
            response.read()
        default_topic = time.perf_counter() - started
        return listening, start_page, default_topic, len(page)
    finally:
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=60)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("container", nargs="?", default=os.path.join(SOURCE, "..", "shared", "corpus", "lcl.chm"))
    parser.add_argument("--library", default=os.path.join(SOURCE, "build", "libchmtree.so.1"))
    parser.add_argument("--rounds", type=int, default=9)
    arguments = parser.parse_args()
    env = os.environ.copy()
    env["CHMTREE_LIBRARY"] = os.path.abspath(arguments.library)
    env["PYTHONPATH"] = os.path.join(SOURCE, "python")
    rows = []
    print("container: %s" % arguments.container)
    print("round  listening  start page  default topic  (seconds from the process's start)")
    for n in range(arguments.rounds):
        listening, start_page, topic, size = round_trip(sys.executable, arguments.container, env)
        rows.append((listening, start_page, topic))
        print("%5d  %9.3f  %10.3f  %13.3f  (start page %d bytes)" % (n + 1, listening, start_page, topic, size))
    for what, pick in (("median", statistics.median), ("fastest", min)):
        print("%-7s%9.3f  %10.3f  %13.3f" % (what, pick(r[0] for r in rows), pick(r[1] for r in rows),
                                            pick(r[2] for r in rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
