"""Threads: several threads read one handle at once, each in its own order, under a cache cap too,
and get every object exact; close() waits for the reads under way; the library is called without
the GIL; Ctrl-C stops an extraction and leaves only whole files."""

from __future__ import annotations

import ctypes
import os
import random
import signal
import threading
import time
import unittest
import unittest.mock
from typing import List

import chmtree
from chmtree import _native

import support

THREADS = 8


def read_all(chm: chmtree.HelpFile, entries: List[chmtree.Entry], manifest: support.Manifest, problems: list) -> None:
    try:
        for entry in entries:
            data = chm.read(entry)
            digest, size = manifest.files[entry.raw[1:]]
            if len(data) != size or support.sha256(data) != digest:
                problems.append("%s: wrong bytes" % entry.name)
    except Exception as error:  # reported by the test, on its own thread
        problems.append("%s: %r" % (threading.current_thread().name, error))


class ThreadedReads(unittest.TestCase):
    def container(self) -> support.Container:
        container = support.largest_container()
        if container is None:
            self.skipTest("no corpus container")
        return container

    def check_threads(self, **options: int) -> None:
        container = self.container()
        m = support.manifest(container.manifest)
        with chmtree.open(container.path, **options) as chm:
            entries = [e for e in chm if not e.is_folder and e.raw[1:] in m.files and e.raw.startswith(b"/")]
            problems: list = []
            threads = []
            for number in range(THREADS):
                # Each thread its own order: some in directory order, some backwards, some at
                # random, so that they meet in the same intervals from every side.
                order = list(entries)
                if number % 3 == 1:
                    order.reverse()
                elif number % 3 == 2:
                    random.Random(number).shuffle(order)
                threads.append(threading.Thread(target=read_all, args=(chm, order, m, problems), name="reader-%d" % number))
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(problems[:10], [])

    def test_threads_reading_one_handle_get_every_object_exact(self) -> None:
        self.check_threads()

    def test_under_a_small_cache_too(self) -> None:
        # 1 MiB of decoded data for the whole handle: the threads decode again what another
        # pushed out.
        self.check_threads(max_memory=1 << 20)

    def test_close_waits_for_the_reads_under_way_and_later_reads_are_refused(self) -> None:
        container = self.container()
        chm = chmtree.open(container.path)
        # The largest objects first, so that a thread spends most of its time inside the
        # library, where close() meets it.
        entries = sorted((e for e in chm if not e.is_folder), key=lambda e: -e.size)
        reading = threading.Semaphore(0)
        outcomes: list = []

        def reader(number: int) -> None:
            try:
                while True:
                    for k, entry in enumerate(entries[number::THREADS]):
                        chm.read(entry)
                        if k == 1:
                            reading.release()
            except ValueError as error:
                outcomes.append(str(error))
            except Exception as error:
                outcomes.append(repr(error))

        threads = [threading.Thread(target=reader, args=(number,)) for number in range(THREADS)]
        for thread in threads:
            thread.start()
        for _ in threads:
            reading.acquire()  # every thread is under way
        chm.close()
        for thread in threads:
            thread.join()
        self.assertEqual(outcomes, ["I/O operation on a closed help file"] * THREADS)

    def test_the_library_is_called_without_the_gil(self) -> None:
        # A ctypes.CDLL releases the GIL around each call; a PyDLL, or a function flagged to call
        # the Python API, would keep it, and the threads above would read one at a time.
        self.assertIs(type(_native.lib), ctypes.CDLL)
        self.assertNotIsInstance(_native.lib, ctypes.PyDLL)
        for function in (_native.read, _native.find, _native.entry_at, _native.get_info, _native.extract_into,
                         _native.open_path, _native.open_fd, _native.open_memory):
            with self.subTest(function=function.__name__):
                self.assertEqual(function._flags_ & ctypes._FUNCFLAG_PYTHONAPI, 0)


class Interruption(unittest.TestCase):
    def setUp(self) -> None:
        if threading.current_thread() is not threading.main_thread():
            self.skipTest("signals reach only the main thread")
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)

    def test_ctrl_c_sets_the_stop_flag_and_waits_for_the_call_to_end(self) -> None:
        # A call that runs until it is told to stop, as the extraction does: Ctrl-C, which comes
        # once the call is under way, must reach it through the flag, and the KeyboardInterrupt
        # come only after it has ended.
        stop = _native.SigAtomic(0)
        seen = []

        def call() -> int:
            os.kill(os.getpid(), signal.SIGINT)
            deadline = time.monotonic() + 10
            while not stop.value and time.monotonic() < deadline:
                time.sleep(0.001)
            seen.append("stopped" if stop.value else "never told to stop")
            return chmtree.Status.EXTRACT_INTERRUPTED

        with self.assertRaises(KeyboardInterrupt):
            chmtree._interruptible(call, stop)
        self.assertEqual(seen, ["stopped"])

    def test_ctrl_c_while_the_thread_starts_stops_the_call_or_keeps_it_from_running(self) -> None:
        # Ctrl-C inside Thread.start: the thread is made but start() has not returned, and may not
        # have told its ident yet. Either the call never runs, or it is told to stop and has ended
        # before the KeyboardInterrupt goes on: nothing of it may run after.
        real = threading.Thread

        for moment in ("before the call begins", "after the call began"):
            with self.subTest(moment=moment):
                stop = _native.SigAtomic(0)
                seen: List[str] = []
                began = threading.Event()
                let_go = threading.Event()
                made: List[threading.Thread] = []

                class Starting(real):  # type: ignore[misc, valid-type]
                    @property
                    def ident(self) -> None:  # not told yet
                        return None

                    def run(self) -> None:
                        if moment == "before the call begins":
                            let_go.wait(10)
                        super().run()

                    def start(self) -> None:
                        made.append(self)
                        super().start()
                        if moment == "after the call began":
                            began.wait(10)
                        raise KeyboardInterrupt

                def call() -> int:
                    seen.append("began")
                    began.set()
                    deadline = time.monotonic() + 2
                    while not stop.value and time.monotonic() < deadline:
                        time.sleep(0.001)
                    seen.append("stopped" if stop.value else "never told to stop")
                    return chmtree.Status.EXTRACT_INTERRUPTED

                with unittest.mock.patch.object(threading, "Thread", Starting):
                    with self.assertRaises(KeyboardInterrupt):
                        chmtree._interruptible(call, stop)
                when_raised = list(seen)
                let_go.set()
                for thread in made:
                    thread.join()
                self.assertEqual(seen, when_raised, "the call ran on after the KeyboardInterrupt")
                self.assertIn(seen, ([], ["began", "stopped"]))
                self.assertEqual(seen, [] if moment == "before the call begins" else ["began", "stopped"])

    def test_ctrl_c_stops_an_extraction_and_leaves_only_whole_files(self) -> None:
        container = support.largest_container()
        if container is None:
            self.skipTest("no corpus container")
        m = support.manifest(container.manifest)
        with chmtree.open(container.path, threads=1) as chm, support.TempDir() as scratch:
            out = os.path.join(scratch, "out")
            # The interrupt comes once the extraction has begun to write files: a watcher sends
            # it when it sees the first one, and sends nothing once told that the extraction has
            # ended without it (a container without files).
            lock = threading.Lock()
            ended = [False]

            def has_a_file() -> bool:
                for _, _, files in os.walk(out):
                    if files:
                        return True
                return False

            def watch() -> None:
                while True:
                    with lock:
                        if ended[0]:
                            return
                        if has_a_file():
                            os.kill(os.getpid(), signal.SIGINT)
                            return
                    time.sleep(0.001)

            watcher = threading.Thread(target=watch)
            interrupted = False
            try:
                try:
                    watcher.start()
                    chm.extract(out)
                    # Done before the interrupt: it comes now, if it comes.
                    watcher.join()
                finally:
                    with lock:
                        ended[0] = True
                    watcher.join()
            except KeyboardInterrupt:
                interrupted = True
            left = support.tree(out)
            files_left = sum(1 for found in left.values() if found != "dir")
            # A container as large as lcl.chm takes far longer than the interrupt takes to stop
            # it: the extraction stopped part way. (A small one may be done before it.)
            if len(m.files) > 10000:
                self.assertTrue(interrupted)
                self.assertLess(files_left, len(m.files) // 2)
            elif files_left:
                self.assertTrue(interrupted)
            # Every file left is whole; the handle reads on.
            for rel, found in left.items():
                if found != "dir":
                    self.assertEqual(found, m.files[rel], rel)
            entry = next(e for e in chm if not e.is_folder and e.size)
            self.assertEqual(len(chm.read(entry)), entry.size)


if __name__ == "__main__":
    unittest.main()
