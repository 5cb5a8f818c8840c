"""Handles in worker processes and at the edges of a process's life: what the module hands out
pickles whole; pools of every start method (fork, spawn, forkserver) hash every object of every
corpus file through handles passed to them, as a serial run does, and send back entries and
losses as they were; a child forked while another thread used a handle leaves that handle alone
and reads the others; and nothing crashes or hangs the interpreter: a fork amid reads, the exit
with reads and extractions under way on other threads, copies and collections during reads."""

from __future__ import annotations

import copy
import gc
import hashlib
import multiprocessing
import os
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time
import unittest
from typing import Dict, List, Optional, Tuple

import chmtree

import support

# ---- what the workers do (at the top level, so that every start method finds it) --------------

_handles: List[chmtree.HelpFile] = []


def _take(handles: List[chmtree.HelpFile]) -> None:
    """A pool's initializer: the handles it was given (under spawn and forkserver, each one
    unpickled: its path opened again)."""
    _handles[:] = handles


def _hash(task: Tuple[int, List[chmtree.Entry]]) -> List[Tuple[str, str]]:
    """(name, SHA-256 or the loss's line) of each entry, read with handle task[0]."""
    helpfile = _handles[task[0]]
    out = []
    for entry in task[1]:
        try:
            out.append((entry.name, hashlib.sha256(helpfile.read(entry)).hexdigest()))
        except chmtree.ObjectLost as error:
            out.append((entry.name, error.line))
    return out


def _entries_of(which: int) -> List[chmtree.Entry]:
    """The entries of handle `which`, sent back to the parent."""
    return [entry for entry in _handles[which] if not entry.is_folder]


def _read_lost(which: int, name: str) -> bytes:
    return _handles[which].read(name)


def serial_hashes(helpfile: chmtree.HelpFile, entries: List[chmtree.Entry]) -> List[Tuple[str, str]]:
    _take([helpfile])
    try:
        return _hash((0, entries))
    finally:
        _take([])


def shares(entries: List[chmtree.Entry], parts: int) -> List[List[chmtree.Entry]]:
    return [entries[k::parts] for k in range(parts)]


class Pickles(unittest.TestCase):
    def test_what_the_module_hands_out_pickles_whole(self) -> None:
        with chmtree.open(support.fixture("lost")) as chm, support.TempDir() as scratch:
            lost = chm.verify()
            self.assertTrue(lost)
            events = chm.extract(os.path.join(scratch, "out"))
            things = [
                chmtree.NotAHelpFile("/x.chm"), chmtree.NoSuchEntry("/x.htm", True), chmtree.NoSuchEntry("/y.htm"),
                chmtree.ExtractionFailed("mkdir failed on a\nmkdir: File exists\n", list(events)), lost[0],
                chmtree.ObjectLost("/a.htm", "compressed data damaged", chmtree.Status.LOST_DAMAGED, ["said"], None,
                                   "<bytes>"),
                events, events[0], chm.info, chm.getinfo("/plain.txt"),
            ]
            for thing in things:
                for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                    with self.subTest(thing=type(thing).__name__, protocol=protocol):
                        again = pickle.loads(pickle.dumps(thing, protocol))
                        self.assertIs(type(again), type(thing))
                        self.assertEqual(str(again), str(thing))
                        self.assertEqual(repr(again), repr(thing))
                        if isinstance(thing, BaseException):
                            self.assertEqual(again.__dict__, thing.__dict__)
                            self.assertEqual(again.args, thing.args)
                        if isinstance(thing, chmtree.Extraction):
                            self.assertEqual((list(again), again.entries, again.missing),
                                             (list(thing), thing.entries, thing.missing))
            # An entry unpickled is read by the handle, and by any other of the same file.
            entry = pickle.loads(pickle.dumps(chm.getinfo("/c2.htm")))
            self.assertEqual(chm.read(entry), chm.read("/c2.htm"))
            with chmtree.open(support.fixture("lost")) as other:
                self.assertEqual(other.read(entry), chm.read("/c2.htm"))
            self.assertEqual(copy.copy(entry).content_type, "text/html")


class Pools(unittest.TestCase):
    def handles(self) -> List[chmtree.HelpFile]:
        containers = support.need_corpus(self)
        handles = [chmtree.open(c.path) for c in containers]
        for chm in handles:
            self.addCleanup(chm.close)
        return handles

    def test_every_start_method_hashes_every_object_as_a_serial_run_does(self) -> None:
        handles = self.handles()
        entries = [[e for e in chm if not e.is_folder] for chm in handles]
        serial = [serial_hashes(chm, mine) for chm, mine in zip(handles, entries)]
        for method in multiprocessing.get_all_start_methods():
            with self.subTest(method=method):
                context = multiprocessing.get_context(method)
                tasks = [(which, share) for which, mine in enumerate(entries) for share in shares(mine, 3)]
                with context.Pool(3, initializer=_take, initargs=(handles,)) as pool:
                    done = pool.map(_hash, tasks)
                    # Entries sent back from a worker are read by the parent's handles.
                    back = pool.apply(_entries_of, (0,))
                got: List[List[Tuple[str, str]]] = [[] for _ in handles]
                for (which, _), hashed in zip(tasks, done):
                    got[which].extend(hashed)
                for which, chm in enumerate(handles):
                    self.assertEqual(sorted(got[which]), sorted(serial[which]), chm.filename)
                self.assertEqual([handles[0].read(e) for e in back], [handles[0].read(e) for e in entries[0]])
        self.assertIn("spawn", multiprocessing.get_all_start_methods())

    def test_a_loss_in_a_worker_reaches_the_parent_as_it_was_raised(self) -> None:
        path = support.fixture("lost")
        with chmtree.open(path) as chm:
            with self.assertRaises(chmtree.ObjectLost) as here:
                chm.read("/past-file-end.htm")
            for method in multiprocessing.get_all_start_methods():
                with self.subTest(method=method), multiprocessing.get_context(method).Pool(
                        1, initializer=_take, initargs=([chm],)) as pool:
                    with self.assertRaises(chmtree.ObjectLost) as there:
                        pool.apply(_read_lost, (0, "/past-file-end.htm"))
                    self.assertEqual(str(there.exception), str(here.exception))
                    self.assertEqual(str(there.exception), path + ": Couldn't read past-file-end.htm: beyond the end "
                                                                  "of the file")
                    with self.assertRaises(chmtree.NoSuchEntry):
                        pool.apply(_read_lost, (0, "/nothing.htm"))

    def test_a_handle_from_bytes_is_refused_with_a_clear_error(self) -> None:
        with open(support.fixture("lost"), "rb") as f:
            data = f.read()
        with chmtree.open(data) as chm, multiprocessing.get_context("spawn").Pool(1) as pool:
            with self.assertRaises(TypeError) as caught:
                pool.apply(_take, ([chm],))
            self.assertIn("cannot pickle HelpFile opened from bytes", str(caught.exception))


def _wait(pid: int, seconds: float) -> int:
    """The exit status of child `pid`, killed (and reported as -SIGKILL) after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return -signal.SIGKILL


@unittest.skipUnless(hasattr(os, "fork"), "no os.fork here")
class Forks(unittest.TestCase):
    def test_a_handle_in_use_at_the_fork_is_left_alone_and_the_others_read(self) -> None:
        busy = chmtree.open(support.fixture("lost"))
        free = chmtree.open(support.fixture("lost"))
        self.addCleanup(busy.close)
        self.addCleanup(free.close)
        expected = free.read("/c2.htm")
        inside = threading.Event()
        let_go = threading.Event()

        def use() -> None:
            # A call under way on this thread: what any read or extraction holds while it runs.
            busy._acquire()
            inside.set()
            let_go.wait(30)
            busy._release()

        user = threading.Thread(target=use)
        user.start()
        self.assertTrue(inside.wait(30))
        pid = os.fork()
        if pid == 0:  # the child: nothing of unittest's, only an exit status
            status = 1
            try:
                try:
                    busy.read("/c2.htm")
                except ValueError as error:
                    if "forked while another thread was using this help file" in str(error):
                        status = 2
                if status == 2 and free.read("/c2.htm") == expected:
                    busy.close()
                    free.close()
                    status = 0
            finally:
                os._exit(status)
        let_go.set()
        user.join()
        self.assertEqual(_wait(pid, 30), 0)
        # The parent's handles read on.
        self.assertEqual((busy.read("/c2.htm"), free.read("/c2.htm")), (expected, expected))

    def test_forks_amid_reads_never_hang(self) -> None:
        container = support.largest_container()
        if container is None:
            self.skipTest("no corpus container")
        chm = chmtree.open(container.path, max_memory=1 << 20)
        self.addCleanup(chm.close)
        entries = sorted((e for e in chm if not e.is_folder), key=lambda e: -e.size)[:200]
        stop = threading.Event()

        def read() -> None:
            while not stop.is_set():
                for entry in entries:
                    chm.read(entry)

        readers = [threading.Thread(target=read) for _ in range(3)]
        for reader in readers:
            reader.start()
        try:
            outcomes = []
            for _ in range(20):
                time.sleep(0.01)
                pid = os.fork()
                if pid == 0:
                    status = 1
                    try:
                        try:
                            status = 0 if len(chm.read(entries[0])) == entries[0].size else 1
                        except ValueError:
                            status = 0  # in use at the fork: left alone, and said so
                        chm.close()
                    finally:
                        os._exit(status)
                outcomes.append(_wait(pid, 30))
        finally:
            stop.set()
            for reader in readers:
                reader.join()
        self.assertEqual(outcomes, [0] * 20)


# A process whose other threads read and extract while its main thread ends.
_EXIT_SCRIPT = textwrap.dedent("""
    import itertools, os, sys, tempfile, threading, time
    import chmtree

    path, scratch, pause = sys.argv[1], sys.argv[2], float(sys.argv[3])
    chm = chmtree.open(path, threads=4)
    entries = [e for e in chm if not e.is_folder]
    names = itertools.count()

    def read():
        while True:
            for entry in entries:
                try:
                    chm.read(entry)
                    with chm.open(entry) as f:
                        f.read(5000)
                except chmtree.ObjectLost:
                    pass

    # Every 500th file, from the first to the last, those lost past the cut among them: trees of
    # their own again and again, small enough that the test's scratch is soon removed.
    some = [e for e in entries if e.name.startswith("/") and not e.is_unsafe][::500]

    def extract():
        while True:
            try:
                chm.extract(os.path.join(scratch, str(next(names))), members=some)
            except chmtree.ExtractionFailed:
                pass

    for work in (read, read, extract, extract):
        threading.Thread(target=work, daemon=True).start()
    time.sleep(pause)
    print("exiting", flush=True)
""")


class Exit(unittest.TestCase):
    def test_the_exit_with_reads_and_extractions_under_way_on_other_threads(self) -> None:
        container = support.largest_container()
        if container is None:
            self.skipTest("no corpus container")
        with open(container.path, "rb") as f:
            data = f.read()
        with support.TempDir() as scratch:
            # Cut, so that objects are lost and the library has things to say meanwhile.
            cut = os.path.join(scratch, "cut.chm")
            with open(cut, "wb") as f:
                f.write(data[:len(data) * 6 // 10])
            for round, pause in enumerate((0.05, 0.3, 0.6, 1.0, 0.15, 0.45)):
                with self.subTest(pause=pause):
                    out = os.path.join(scratch, "out%d" % round)
                    os.mkdir(out)
                    done = subprocess.run([sys.executable, "-c", _EXIT_SCRIPT, cut, out, str(pause)],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "exiting\n", ""))


class Collections(unittest.TestCase):
    def test_copies_and_collections_during_reads(self) -> None:
        container = support.largest_container()
        if container is None:
            self.skipTest("no corpus container")
        m = support.manifest(container.manifest)
        problems: List[str] = []
        stop = threading.Event()

        def read(chm: chmtree.HelpFile) -> None:
            # The only reference to `chm` is this thread's: it goes when the thread has read.
            try:
                for entry in chm:
                    if stop.is_set():
                        break
                    if entry.is_folder or entry.raw[1:] not in m.files:
                        continue
                    f = chm.open(entry) if entry.index % 2 else None
                    data = f.read() if f is not None else chm.read(entry)
                    # A file object left open, to be collected.
                    if support.sha256(data) != m.files[entry.raw[1:]][0]:
                        problems.append(entry.name)
            except Exception as error:
                problems.append(repr(error))

        threads = []
        with chmtree.open(container.path) as first:
            for _ in range(4):
                twin = copy.copy(first)
                thread = threading.Thread(target=read, args=(twin,))
                del twin
                thread.start()
                threads.append(thread)
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline and any(t.is_alive() for t in threads):
                gc.collect()
                copy.deepcopy(first).close()
                pickle.loads(pickle.dumps(first))  # dropped at once, unclosed
        stop.set()
        for thread in threads:
            thread.join()
        gc.collect()
        self.assertEqual(problems[:5], [])


if __name__ == "__main__":
    unittest.main()
