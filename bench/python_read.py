#!/usr/bin/env python3
"""Reads every object of a help file through the Python module and through the C interface, and
prints both times and their ratio.

    bench/python_read.py [--library PATH] [--rounds N] [--cc CC] [--threads "1 2 4"] [CONTAINER]

CONTAINER defaults to ../shared/corpus/lcl.chm beside the source tree; the library to the
CHMTREE_LIBRARY environment variable, else build/libchmtree.so.1. The C side is
bench/read_objects.c, compiled here with CC (default cc) against the same library.

Each round opens the help file afresh (nothing decoded yet), reads every object that is not a
folder, whole, in directory order, and closes it; it is timed from before the open to after the
close, in a process of its own. The C program and the module take turns, round after round, in
two ways: by entry (the module's read(entry); the C program's chmtree_read by index) and by name
(read(entry.name); chmtree_find, then chmtree_read), and through the file objects of open(): each
object whole (f.read()), and in pieces of 64 KiB (f.read(65536) until the end), beside the C
program's whole reads by index. The table gives the median and the fastest
round of each and the ratios module / C of the medians and of the fastest; the target is a ratio
of at most 1.5. With --threads, the module's reads are also spread over that many threads
reading one handle (each thread a stretch of the directory), to show that the reads run at the same time.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


# The file objects' reads in pieces: what a parser that takes a file object reads at a time.
PIECE = 64 << 10


def child(container: str, way: str, threads: int) -> None:
    """One timed round through the module; prints "SECONDS OBJECTS BYTES"."""
    sys.path.insert(0, os.path.join(SOURCE, "python"))
    import chmtree

    start = time.perf_counter()
    chm = chmtree.open(container)
    entries = [e for e in chm if not e.is_folder]
    totals = []

    def work(share) -> None:
        total = 0
        if way == "name":
            for entry in share:
                total += len(chm.read(entry.name))
        elif way == "open":
            for entry in share:
                with chm.open(entry) as f:
                    total += len(f.read())
        elif way == "pieces":
            for entry in share:
                with chm.open(entry) as f:
                    while True:
                        piece = f.read(PIECE)
                        if not piece:
                            break
                        total += len(piece)
        else:
            for entry in share:
                total += len(chm.read(entry))
        totals.append(total)

    if threads == 1:
        work(entries)
    else:
        # Each thread a stretch of the directory of its own, as a pipeline would share the work.
        cut = [len(entries) * k // threads for k in range(threads + 1)]
        workers = [threading.Thread(target=work, args=(entries[cut[k]:cut[k + 1]],)) for k in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    chm.close()
    seconds = time.perf_counter() - start
    print("%.6f %d %d" % (seconds, len(entries), sum(totals)))


def run(command: list, env: dict) -> tuple:
    done = subprocess.run(command, stdout=subprocess.PIPE, env=env, check=True, text=True)
    seconds, objects, total = done.stdout.split()
    return float(seconds), int(objects), int(total)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("container", nargs="?", default=os.path.join(SOURCE, "..", "shared", "corpus", "lcl.chm"))
    parser.add_argument("--library", default=os.environ.get("CHMTREE_LIBRARY") or os.path.join(SOURCE, "build", "libchmtree.so.1"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    parser.add_argument("--threads", default="", help="thread counts for the module's threaded rounds, e.g. \"1 2 4 8\"")
    parser.add_argument("--child", choices=["entry", "name", "open", "pieces"], help=argparse.SUPPRESS)
    parser.add_argument("--child-threads", type=int, default=1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.container, args.child, args.child_threads)
        return 0

    library = os.path.abspath(args.library)
    env = dict(os.environ, CHMTREE_LIBRARY=library)
    with tempfile.TemporaryDirectory(prefix="python-read-") as scratch:
        program = os.path.join(scratch, "read_objects")
        subprocess.run([args.cc, "-std=c99", "-O2", "-Wall", "-Wextra", "-I", os.path.join(SOURCE, "include"),
                        os.path.join(HERE, "read_objects.c"), "-o", program, library,
                        "-Wl,-rpath," + os.path.dirname(library)], check=True)
        print("container %s (%d bytes), library %s, %d rounds" % (args.container, os.path.getsize(args.container),
                                                                   library, args.rounds))
        script = os.path.abspath(__file__)
        ways = {
            "by entry": ([program, args.container], [sys.executable, script, "--child", "entry", args.container]),
            "by name": ([program, "--by-name", args.container], [sys.executable, script, "--child", "name", args.container]),
            "open()": ([program, args.container], [sys.executable, script, "--child", "open", args.container]),
            "open() 64K": ([program, args.container], [sys.executable, script, "--child", "pieces", args.container]),
        }
        print("%-10s %10s %10s %10s %10s %8s %8s" % ("reads", "C median", "C fastest", "py median", "py fastest",
                                                   "ratio", "fastest"))
        for way, (c_command, py_command) in ways.items():
            c_times, py_times = [], []
            shape = None
            for _ in range(args.rounds):
                c = run(c_command, env)
                py = run(py_command, env)
                if shape is None:
                    shape = c[1:]
                if c[1:] != shape or py[1:] != shape:
                    print("the rounds read different objects: C %s, module %s" % (c[1:], py[1:]))
                    return 1
                c_times.append(c[0])
                py_times.append(py[0])
            print("%-10s %9.3fs %9.3fs %9.3fs %9.3fs %8.3f %8.3f" % (
                way, statistics.median(c_times), min(c_times), statistics.median(py_times), min(py_times),
                statistics.median(py_times) / statistics.median(c_times), min(py_times) / min(c_times)))
        print("objects read: %d, bytes: %d" % shape)
        counts = [int(n) for n in args.threads.split()]
        if counts:
            print("the module by entry on several threads reading one handle:")
            print("%-8s %10s %10s" % ("threads", "median", "fastest"))
            for count in counts:
                times = [run([sys.executable, script, "--child", "entry", "--child-threads", str(count), args.container],
                             env)[0] for _ in range(args.rounds)]
                print("%-8d %9.3fs %9.3fs" % (count, statistics.median(times), min(times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
