"""The module's face: every kind of source opens the same help file; the errors of opening are the
system's own exceptions or the module's; entries, names, lookups, reads of ranges, the facts of the
system object; bad arguments and closed handles give clear exceptions."""

from __future__ import annotations

import copy
import errno
import gzip
import io
import os
import pathlib
import pickle
import re
import shutil
import stat
import threading
import unittest
import unittest.mock

import chmtree

import support

SAMPLE = os.path.join(support.SOURCE_DIR, "sample", "help.chm")


class PathWithBytes:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path: bytes) -> None:
        self.path = path

    def __fspath__(self) -> bytes:
        return self.path


def listing(chm: chmtree.HelpFile) -> list:
    return [(e.raw, e.size, e.flags, chm.read(e) if not e.is_folder else None) for e in chm]


def open_descriptors() -> int:
    """The number of descriptors this process has open (the listing's own among them)."""
    for where in ("/proc/self/fd", "/dev/fd"):
        if os.path.isdir(where):
            return len(os.listdir(where))
    raise unittest.SkipTest("no /proc/self/fd or /dev/fd to count descriptors in")


class Opening(unittest.TestCase):
    def setUp(self) -> None:
        with open(SAMPLE, "rb") as f:
            self.data = f.read()
        with chmtree.open(SAMPLE) as chm:
            self.expected = listing(chm)
        self.assertTrue(self.expected)

    def check(self, source, how: str) -> None:
        with chmtree.open(source) as chm:
            self.assertEqual(listing(chm), self.expected, how)

    def test_every_kind_of_source_gives_the_same_help_file(self) -> None:
        self.check(pathlib.Path(SAMPLE), "pathlib.Path")
        self.check(PathWithBytes(os.fsencode(SAMPLE)), "os.PathLike giving bytes")
        self.check(self.data, "bytes")
        self.check(bytearray(self.data), "bytearray")
        self.check(memoryview(self.data), "memoryview")
        self.check(memoryview(b"junk" + self.data)[4:], "memoryview of a slice")
        with open(SAMPLE, "rb") as f:
            self.check(f, "buffered file")
        with open(SAMPLE, "rb", buffering=0) as f:
            self.check(f, "unbuffered file")
        self.check(io.BytesIO(self.data), "BytesIO")

    def test_a_file_object_is_read_whole_whatever_its_position_and_keeps_it(self) -> None:
        with open(SAMPLE, "rb") as f:
            f.seek(100)
            self.check(f, "file read past its start")
            self.assertEqual(f.tell(), 100)
        stream = io.BytesIO(self.data)
        stream.seek(7)
        self.check(stream, "BytesIO read past its start")
        self.assertEqual(stream.tell(), 7)

    def test_a_file_object_may_be_closed_while_the_handle_reads(self) -> None:
        with open(SAMPLE, "rb") as f:
            chm = chmtree.open(f)
        # The file's old descriptor number taken by another file: the handle reads on from its
        # own.
        with support.TempDir() as scratch, open(os.path.join(scratch, "other"), "wb") as other:
            other.write(b"other bytes" * 1000)
            other.flush()
            with chm:
                self.assertEqual(listing(chm), self.expected)
        before = len(os.listdir("/proc/self/fd")) if os.path.isdir("/proc/self/fd") else None
        with open(SAMPLE, "rb") as f, chmtree.open(f) as chm:
            pass
        if before is not None:
            self.assertEqual(len(os.listdir("/proc/self/fd")), before, "the handle's descriptor is closed with it")

    def test_a_file_object_whose_descriptor_holds_other_bytes_is_read_through_read(self) -> None:
        # gzip's fileno() is the compressed file's; a pipe cannot be read at positions.
        with support.TempDir() as scratch:
            packed = os.path.join(scratch, "help.chm.gz")
            with gzip.open(packed, "wb") as f:
                f.write(self.data)
            with gzip.open(packed, "rb") as f:
                self.check(f, "gzip file")
        read_end, write_end = os.pipe()

        def feed() -> None:
            with os.fdopen(write_end, "wb") as w:
                w.write(self.data)

        feeder = threading.Thread(target=feed)
        feeder.start()
        with os.fdopen(read_end, "rb") as r:
            self.check(r, "pipe")
        feeder.join()

    def test_a_file_open_for_reading_and_writing_is_read_with_what_it_was_given(self) -> None:
        with support.TempDir() as scratch:
            path = os.path.join(scratch, "help.chm")
            with open(path, "w+b") as f:
                # In small pieces, so that the last of them are still in the file object's buffer.
                for at in range(0, len(self.data), 100):
                    f.write(self.data[at:at + 100])
                self.assertLess(os.path.getsize(path), len(self.data))
                self.check(f, "file written through the same object")

    def test_the_bytes_stay_alive_as_long_as_the_handle(self) -> None:
        chm = chmtree.open(bytes(self.data))  # no other reference to these bytes
        try:
            import gc
            gc.collect()
            self.assertEqual(listing(chm), self.expected)
        finally:
            chm.close()

    def test_errors_of_opening(self) -> None:
        with support.TempDir() as scratch:
            missing = os.path.join(scratch, "missing.chm")
            with self.assertRaises(FileNotFoundError) as caught:
                chmtree.open(missing)
            self.assertEqual((caught.exception.errno, caught.exception.filename), (errno.ENOENT, missing))
            with self.assertRaises(IsADirectoryError) as caught:
                chmtree.open(scratch)
            self.assertEqual(caught.exception.filename, scratch)
            for what, content in (("text", b"just some text\n" * 20), ("empty", b""), ("zeros", bytes(4096)),
                                  ("the first 80 bytes", self.data[:80])):
                path = os.path.join(scratch, what + ".chm")
                with open(path, "wb") as f:
                    f.write(content)
                with self.subTest(what=what):
                    with self.assertRaises(chmtree.NotAHelpFile) as caught:
                        chmtree.open(path)
                    self.assertEqual(caught.exception.filename, path)
                    self.assertEqual(str(caught.exception),
                                     path + ": no directory of a help file found in it (not a CHM file, or cut short)")
                    self.assertIsInstance(caught.exception, chmtree.Error)
                    with self.assertRaises(chmtree.NotAHelpFile):
                        chmtree.open(content)
                    with open(path, "rb") as f, self.assertRaises(chmtree.NotAHelpFile):
                        chmtree.open(f)
            if os.geteuid() != 0:
                locked = os.path.join(scratch, "locked.chm")
                with open(locked, "wb") as f:
                    f.write(self.data)
                os.chmod(locked, 0)
                with self.assertRaises(PermissionError):
                    chmtree.open(locked)

    def test_a_failed_open_leaves_no_descriptor_open(self) -> None:
        # A file object's own descriptor is made before the library looks at the file: when the
        # file is no help file, it must be closed again.
        with support.TempDir() as scratch:
            text = os.path.join(scratch, "text.chm")
            with open(text, "wb") as f:
                f.write(b"just some text\n" * 20)
            cases = {
                "a file object": lambda: open(text, "rb"),
                "an unbuffered file object": lambda: open(text, "rb", buffering=0),
                "a path": lambda: None,
            }
            for what, make in cases.items():
                with self.subTest(source=what):
                    before = open_descriptors()
                    for _ in range(100):
                        file = make()
                        try:
                            with self.assertRaises(chmtree.NotAHelpFile):
                                chmtree.open(file if file is not None else text)
                        finally:
                            if file is not None:
                                file.close()
                    self.assertEqual(open_descriptors(), before)

    def test_arguments_of_the_wrong_type_or_value(self) -> None:
        with open(SAMPLE, "r", encoding="latin-1") as text:
            with self.assertRaises(TypeError):
                chmtree.open(text)
        for source in (None, 3, 3.5, ["x"], object()):
            with self.subTest(source=source), self.assertRaises(TypeError):
                chmtree.open(source)
        with self.assertRaises(ValueError):
            chmtree.open(SAMPLE + "\0x")
        for keyword, value, error in (("max_memory", -1, ValueError), ("max_memory", "1", TypeError),
                                      ("max_memory", 1.5, TypeError), ("max_memory", 1 << 64, ValueError),
                                      ("threads", -1, ValueError), ("threads", 1 << 40, ValueError),
                                      ("threads", "2", TypeError)):
            with self.subTest(keyword=keyword, value=value), self.assertRaises(error):
                chmtree.open(SAMPLE, **{keyword: value})

    def test_options_that_are_accepted(self) -> None:
        for options in ({"max_memory": 0}, {"max_memory": 1}, {"max_memory": (1 << 64) - 1}, {"threads": 0},
                        {"threads": 1}, {"threads": 64}, {"max_memory": None, "threads": None}):
            with self.subTest(options=options):
                with chmtree.open(SAMPLE, **options) as chm:
                    self.assertEqual(listing(chm), self.expected)


class Entries(unittest.TestCase):
    def setUp(self) -> None:
        self.chm = chmtree.open(support.fixture("names"))
        self.addCleanup(self.chm.close)
        self.by_raw = {e.raw: e for e in self.chm}

    def test_flags_say_what_each_entry_is(self) -> None:
        F, I, S, U, C = chmtree.FOLDER, chmtree.INTERNAL, chmtree.SYSTEM, chmtree.UNSAFE, chmtree.COMPRESSED
        cases = {
            b"/index.htm": 0,
            b"/a/": F,
            b"/a/b.htm": 0,
            b"/#SYSTEM": S,
            b"/$WWKeywordLinks/Property": S,
            b"::internal/thing": I,
            b"::DataSpace/NameList": I,
            b"/../evil.htm": U,
            b"//absolute.htm": U,
            b"/" + b"x" * 300: U,
            b"/big/one.htm": C,
            b"/big/two.htm": C,
        }
        for raw, flags in cases.items():
            with self.subTest(name=raw):
                entry = self.by_raw[raw]
                self.assertEqual(entry.flags & (F | I | S | U | C), flags)
                self.assertEqual(entry.is_folder, bool(flags & F))
                self.assertEqual(entry.is_internal, bool(flags & I))
                self.assertEqual(entry.is_system, bool(flags & S))
                self.assertEqual(entry.is_unsafe, bool(flags & U))
                self.assertEqual(entry.is_compressed, bool(flags & C))

    def test_names_are_str_where_utf8_and_always_lead_back_to_their_bytes(self) -> None:
        cases = {
            "/\u4e2d\u6587.htm".encode("utf-8"): "/\u4e2d\u6587.htm",
            b"/esc-\x1b[31m.htm": "/esc-\x1b[31m.htm",
            b"/latin1-\xe9\xff.htm": "/latin1-\udce9\udcff.htm",
        }
        for raw, name in cases.items():
            with self.subTest(name=raw):
                entry = self.by_raw[raw]
                self.assertEqual(entry.name, name)
                self.assertEqual(entry.raw, raw)
                self.assertEqual(self.chm.read(name), self.chm.read(raw))
                self.assertEqual(self.chm.find(name).index, entry.index)
                self.assertIn(name, self.chm)
                self.assertIn(raw, self.chm)

    def test_sizes_sections_and_indexes(self) -> None:
        entries = list(self.chm)
        self.assertEqual([e.index for e in entries], list(range(len(self.chm))))
        self.assertEqual(self.by_raw[b"/empty.txt"].size, 0)
        self.assertEqual(self.by_raw[b"/index.htm"].size, len(b"<html>index</html>"))
        self.assertEqual(self.by_raw[b"/big/one.htm"].section, 1)
        self.assertEqual(self.by_raw[b"/index.htm"].section, 0)
        self.assertEqual(self.chm[0].raw, entries[0].raw)
        self.assertEqual(self.chm[-1].raw, entries[-1].raw)
        for index in (len(entries), -len(entries) - 1):
            with self.assertRaises(IndexError):
                self.chm[index]
        with self.assertRaises(TypeError):
            self.chm["0"]
        self.assertIn("/a/b.htm", repr(self.by_raw[b"/a/b.htm"]))

    def test_find_exactly_or_ignoring_case(self) -> None:
        self.assertIsNone(self.chm.find("/mixed/case.htm"))
        self.assertEqual(self.chm.find("/mixed/case.htm", ignore_case=True).raw, b"/Mixed/Case.HTM")
        self.assertEqual(self.chm.find(b"/MIXED/CASE.htm", True).raw, b"/Mixed/Case.HTM")
        self.assertEqual(self.chm.find("/Mixed/Case.HTM").raw, b"/Mixed/Case.HTM")
        self.assertIsNone(self.chm.find("/nothing"))
        self.assertIsNone(self.chm.find(""))
        self.assertNotIn("/nothing", self.chm)
        self.assertNotIn(3, self.chm)
        with self.assertRaises(TypeError):
            self.chm.find(3)


class Reads(unittest.TestCase):
    def setUp(self) -> None:
        self.chm = chmtree.open(support.fixture("names"))
        self.addCleanup(self.chm.close)

    def test_ranges_are_the_slices_of_the_whole_object(self) -> None:
        for name in ("/big/one.htm", "/index.htm", "/empty.txt"):
            whole = self.chm.read(name)
            size = len(whole)
            for offset in sorted({0, 1, size // 3, 32767, 32768, 32769, size - 1, size} - {-1}):
                if not 0 <= offset <= size:
                    continue
                for length in sorted({0, 1, 100, 40000, size - offset}):
                    if length > size - offset:
                        continue
                    with self.subTest(name=name, offset=offset, size=length):
                        self.assertEqual(self.chm.read(name, offset, length), whole[offset:offset + length])
                self.assertEqual(self.chm.read(name, offset), whole[offset:])
                self.assertEqual(self.chm.read(name, offset=offset, size=None), whole[offset:])

    def test_read_into_fills_the_buffer_it_is_given(self) -> None:
        whole = self.chm.read("/big/one.htm")
        room = bytearray(len(whole) + 10)
        self.assertEqual(self.chm.read_into("/big/one.htm", room), len(whole))
        self.assertEqual(bytes(room[:len(whole)]), whole)
        small = bytearray(1000)
        self.assertEqual(self.chm.read_into("/big/one.htm", small, 40000), 1000)
        self.assertEqual(bytes(small), whole[40000:41000])
        view = memoryview(bytearray(50))[10:20]
        self.assertEqual(self.chm.read_into("/index.htm", view), 10)
        self.assertEqual(bytes(view), b"<html>inde")
        self.assertEqual(self.chm.read_into("/index.htm", bytearray()), 0)
        with self.assertRaises(TypeError):
            self.chm.read_into("/index.htm", b"read-only bytes")
        with self.assertRaises(TypeError):
            self.chm.read_into("/index.htm", "text")
        with self.assertRaises(IsADirectoryError):
            self.chm.read_into("/a/", bytearray(10))

    def test_bad_arguments_of_a_read(self) -> None:
        size = self.chm.find("/index.htm").size
        cases = [
            ((123,), TypeError),
            ((None,), TypeError),
            ((["/index.htm"],), TypeError),
            (("/index.htm", "0"), TypeError),
            (("/index.htm", 0, 1.0), TypeError),
            (("/index.htm", -1), ValueError),
            (("/index.htm", 0, -1), ValueError),
            (("/index.htm", size + 1), ValueError),
            (("/index.htm", 0, size + 1), ValueError),
            (("/index.htm", 1, size), ValueError),
            (("/index.htm", 1 << 64), ValueError),
            (("/index.htm", 0, 1 << 70), ValueError),
            (("/index.html",), chmtree.NoSuchEntry),
            (("index.htm",), KeyError),
            (("/a/",), IsADirectoryError),
        ]
        for arguments, error in cases:
            with self.subTest(arguments=arguments), self.assertRaises(error):
                self.chm.read(*arguments)
        with self.assertRaises(chmtree.NoSuchEntry) as caught:
            self.chm.read("/index.html")
        self.assertEqual(caught.exception.name, "/index.html")
        self.assertEqual(str(caught.exception), "no entry named '/index.html'")
        self.assertEqual(self.chm.read("/index.htm", size), b"")

    def test_an_entry_of_another_handle_is_read_where_this_file_lists_it(self) -> None:
        # Another handle of the same file lists the same entry at the same index: it is read here
        # as this handle's own.
        with chmtree.open(support.fixture("names")) as other:
            entry = other.find("/index.htm")
            self.assertEqual(self.chm.read(entry), b"<html>index</html>")
            self.assertEqual(self.chm.read(entry, 6, 5), b"index")
            room = bytearray(6)
            self.assertEqual(self.chm.read_into(entry, room), 6)
            self.assertEqual(bytes(room), b"<html>")
            self.assertEqual(other.read(entry), b"<html>index</html>")

    def test_an_entry_this_file_does_not_list_is_refused_saying_why(self) -> None:
        entry = self.chm.find("/index.htm")
        with chmtree.open(support.fixture("bare")) as bare, chmtree.open(support.fixture("bare-renamed")) as renamed:
            only = bare.find("/only.htm")
            cases = [
                # Past the last entry of the other file.
                (bare, entry, r"'/index.htm' \(index \d+\) is not one of this help file's: this one lists \d+ entries"),
                # Another name at that index.
                (self.chm, only, r"'/only.htm' \(index \d+\) is not one of this help file's: entry \d+ here is '.*'"),
                (renamed, only,
                 r"'/only.htm' \(index \d+\) is not one of this help file's: entry \d+ here is '/only.txt'"),
                # The same name at that index, but another object.
                (bare, chmtree.Entry(None, only.index, only.raw, only.size + 1, only.section, only.flags),
                 r"'/only.htm' \(index \d+\) is not one of this help file's: here it is 4 bytes in section 0"),
                (bare, chmtree.Entry(None, -1, only.raw, only.size, only.section, only.flags), r"this one lists"),
            ]
            for handle, foreign, words in cases:
                with self.subTest(entry=foreign, words=words):
                    for call in (lambda: handle.read(foreign), lambda: handle.read(foreign, 0, 1),
                                 lambda: handle.read_into(foreign, bytearray(4))):
                        with self.assertRaisesRegex(ValueError, words):
                            call()


class CopiesAndPickles(unittest.TestCase):
    """copy.copy and copy.deepcopy give a second handle on the same source; a handle opened from a
    path is pickled as that path, opened again where it is unpickled; closing one handle leaves
    the other reading."""

    def setUp(self) -> None:
        scratch = support.TempDir()
        self.scratch = scratch.__enter__()
        self.addCleanup(scratch.__exit__, None, None, None)
        # A copy of the sample of its own, that a test may replace.
        self.path = os.path.join(self.scratch, "help.chm")
        shutil.copyfile(SAMPLE, self.path)
        with open(self.path, "rb") as f:
            self.data = f.read()
        with chmtree.open(self.path) as chm:
            self.expected = listing(chm)

    def sources(self) -> dict:
        """A way to open the copy of the sample, for each kind of source, and the file objects to
        close after."""
        return {
            "path": lambda: self.path,
            "relative path": lambda: os.path.relpath(self.path),
            "bytes": lambda: self.data,
            "bytearray": lambda: bytearray(self.data),
            "file object": lambda: open(self.path, "rb"),
            "BytesIO": lambda: io.BytesIO(self.data),
        }

    def test_a_copy_is_a_second_handle_on_the_same_source(self) -> None:
        for what, make in self.sources().items():
            for how in (copy.copy, copy.deepcopy):
                with self.subTest(source=what, how=how.__name__):
                    before = open_descriptors()
                    source = make()
                    chm = chmtree.open(source, max_memory=1 << 20, threads=2)
                    if hasattr(source, "close"):
                        source.close()
                    twin = how(chm)
                    self.assertIsInstance(twin, chmtree.HelpFile)
                    self.assertIsNot(twin, chm)
                    self.assertEqual(twin.filename, chm.filename)
                    self.assertEqual(listing(twin), self.expected)
                    # Each one is closed on its own; the other reads on.
                    chm.close()
                    self.assertEqual(listing(twin), self.expected)
                    again = copy.copy(twin)
                    twin.close()
                    self.assertEqual(listing(again), self.expected)
                    again.close()
                    self.assertEqual(open_descriptors(), before)

    def test_the_options_go_with_the_copy(self) -> None:
        with chmtree.open(self.path, max_memory=12345, threads=3) as chm:
            for twin in (copy.copy(chm), pickle.loads(pickle.dumps(chm))):
                with twin:
                    self.assertEqual((twin._source.max_memory, twin._source.threads), (12345, 3))

    def test_a_handle_opened_from_a_path_is_pickled_as_the_path(self) -> None:
        for what in ("path", "relative path"):
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                with self.subTest(source=what, protocol=protocol), chmtree.open(self.sources()[what]()) as chm:
                    data = pickle.dumps(chm, protocol)
                    self.assertNotIn(self.data[:4096], data)  # the path, not the bytes
                    with pickle.loads(data) as again:
                        self.assertEqual(again.filename, chm.filename)
                        self.assertEqual(listing(again), self.expected)

    def test_a_handle_from_bytes_or_a_file_object_cannot_be_pickled(self) -> None:
        for what, make in self.sources().items():
            if what.endswith("path"):
                continue
            origin = "bytes" if what in ("bytes", "bytearray") else "a file object"
            with self.subTest(source=what):
                source = make()
                with chmtree.open(source) as chm:
                    with self.assertRaises(TypeError) as caught:
                        pickle.dumps(chm)
                    self.assertEqual(str(caught.exception), "cannot pickle HelpFile opened from " + origin)
                if hasattr(source, "close"):
                    source.close()

    def test_a_path_that_now_holds_another_file_is_not_taken_for_it(self) -> None:
        # Unpickled, or copied, where the path names another file than the one the handle read:
        # another size, or the same size and another directory.
        bare, renamed, names = support.fixture("bare"), support.fixture("bare-renamed"), support.fixture("names")
        self.assertEqual(os.path.getsize(bare), os.path.getsize(renamed))
        cases = [
            (bare, names, "it is %d bytes long, not %d" % (os.path.getsize(names), os.path.getsize(bare))),
            (bare, renamed, "its directory is another"),
        ]
        path = os.path.join(self.scratch, "replaced.chm")
        for first, then, why in cases:
            with self.subTest(why=why):
                shutil.copyfile(first, path)
                with chmtree.open(path) as chm:
                    pickled = pickle.dumps(chm)
                    # Another file put in its place; the handle keeps the one it opened.
                    shutil.copyfile(then, path + ".new")
                    os.replace(path + ".new", path)
                    for doing, call in (("unpickle", lambda: pickle.loads(pickled)), ("copy", lambda: copy.copy(chm))):
                        before = open_descriptors()
                        with self.assertRaises(chmtree.Error) as caught:
                            call()
                        self.assertEqual(str(caught.exception),
                                         "cannot %s HelpFile: %s no longer holds the help file it was opened from (%s)"
                                         % (doing, path, why))
                        self.assertEqual(open_descriptors(), before)
                    # The handle itself reads on from what it opened.
                    self.assertEqual(chm.read("/only.htm"), b"only")
        # Gone: the system's error.
        with chmtree.open(self.path) as chm:
            pickled = pickle.dumps(chm)
            os.remove(self.path)
            with self.assertRaises(FileNotFoundError):
                pickle.loads(pickled)
            with self.assertRaises(FileNotFoundError):
                copy.copy(chm)

    def test_a_closed_handle_is_neither_copied_nor_pickled(self) -> None:
        chm = chmtree.open(self.path)
        chm.close()
        for how in (copy.copy, copy.deepcopy, pickle.dumps):
            with self.subTest(how=how.__name__), self.assertRaisesRegex(ValueError, "closed"):
                how(chm)

    def test_the_entries_of_a_copy_are_read_by_the_original_and_back(self) -> None:
        for what, make in self.sources().items():
            with self.subTest(source=what):
                source = make()
                with chmtree.open(source) as chm, copy.copy(chm) as twin:
                    unpickled = pickle.loads(pickle.dumps(chm)) if what.endswith("path") else copy.deepcopy(chm)
                    with unpickled:
                        for a, b in ((chm, twin), (twin, chm), (unpickled, chm), (chm, unpickled)):
                            for entry in a:
                                if not entry.is_folder:
                                    self.assertEqual(b.read(entry), a.read(entry))
                if hasattr(source, "close"):
                    source.close()


class Facts(unittest.TestCase):
    def test_the_system_objects_facts(self) -> None:
        with chmtree.open(support.fixture("names")) as chm:
            info = chm.info
            self.assertIs(chm.info, info)
        self.assertEqual(info.title, "A \u4e2d title")  # GBK, the code page of language 0x0804
        self.assertEqual(info.raw.title, b"A \xd6\xd0 title")
        self.assertEqual((info.default_topic, info.contents_file, info.index_file), ("index.htm", "Table.hhc", "Index.hhk"))
        self.assertEqual((info.language, info.code_page, info.found), (0x0804, 936, True))

    def test_a_help_file_without_a_system_object_has_empty_facts(self) -> None:
        with chmtree.open(support.fixture("bare")) as chm:
            info = chm.info
        self.assertEqual(info[:7], ("", "", "", "", 0, 0, False))
        self.assertEqual(info.raw, (b"", b"", b"", b""))

    def test_the_corpus_facts_name_the_help_files_own_objects(self) -> None:
        for container in support.need_corpus(self):
            with self.subTest(container=container.name), chmtree.open(container.path) as chm:
                info = chm.info
                self.assertTrue(info.found)
                for name in (info.default_topic, info.contents_file, info.index_file):
                    if name:
                        self.assertIsNotNone(chm.find("/" + name.lstrip("/"), ignore_case=True), name)

    def test_versions_and_status_words(self) -> None:
        # The module is released with the library, at the public header's version.
        with open(os.path.join(support.SOURCE_DIR, "include", "chmtree.h"), encoding="utf-8") as f:
            header = re.search(r'^#define CHMTREE_VERSION_STRING "([0-9.]+)"$', f.read(), re.M).group(1)
        self.assertEqual(chmtree.__version__, header)
        self.assertEqual(chmtree.library_version, header)
        self.assertTrue(os.path.basename(chmtree.library_path).startswith("libchmtree"))
        self.assertEqual(chmtree.Status.LOST_DAMAGED.text, "compressed data damaged")
        self.assertEqual(chmtree.Status.NO_MEMORY.text, "not enough memory")
        self.assertEqual(chmtree.Status.LOST_PAST_FILE_END.text, "beyond the end of the file")


class ClosedHandles(unittest.TestCase):
    def test_every_call_on_a_closed_handle_raises_value_error(self) -> None:
        chm = chmtree.open(support.fixture("names"))
        entry = chm.find("/index.htm")
        entries = iter(chm)
        next(entries)
        chm.close()
        self.assertTrue(chm.closed)
        calls = {
            "read": lambda: chm.read("/index.htm"),
            "read an entry": lambda: chm.read(entry),
            "read_into": lambda: chm.read_into("/index.htm", bytearray(4)),
            "find": lambda: chm.find("/index.htm"),
            "in": lambda: "/index.htm" in chm,
            "len": lambda: len(chm),
            "iter": lambda: list(chm),
            "iteration begun before": lambda: next(entries),
            "[]": lambda: chm[0],
            "info": lambda: chm.info,
            "extract": lambda: chm.extract(os.path.join(support.fixtures_dir(), "never-made")),
            "with": lambda: chm.__enter__(),
        }
        for what, call in calls.items():
            with self.subTest(call=what), self.assertRaises(ValueError) as caught:
                call()
            self.assertIn("closed", str(caught.exception))
        self.assertFalse(os.path.exists(os.path.join(support.fixtures_dir(), "never-made")))
        chm.close()  # again: nothing
        # What was taken from it before stays.
        self.assertEqual((entry.name, entry.size), ("/index.htm", 18))
        self.assertIn("closed", repr(chm))

    def test_leaving_the_block_closes_even_on_an_exception(self) -> None:
        with self.assertRaises(RuntimeError):
            with chmtree.open(SAMPLE) as chm:
                raise RuntimeError
        self.assertTrue(chm.closed)


class Extraction(unittest.TestCase):
    def test_the_output_directory_must_be_new_and_is_made_with_the_umask(self) -> None:
        with chmtree.open(SAMPLE) as chm, support.TempDir() as scratch:
            existing = os.path.join(scratch, "existing")
            os.mkdir(existing)
            with self.assertRaises(FileExistsError):
                chm.extract(existing)
            self.assertEqual(os.listdir(existing), [])
            with self.assertRaises(FileNotFoundError):
                chm.extract(os.path.join(scratch, "no", "parent"))
            with self.assertRaises(TypeError):
                chm.extract(3)
            old = os.umask(0o027)
            try:
                events = chm.extract(pathlib.Path(scratch) / "out")
            finally:
                os.umask(old)
            self.assertEqual(list(events), [])
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(scratch, "out")).st_mode), 0o750)
            self.assertGreater(events.entries, 0)
            # The handle reads on after an extraction, and extracts again.
            self.assertEqual(chm.read("/index.htm")[:15], b"<!DOCTYPE html>")
            again = chm.extract(os.fsencode(os.path.join(scratch, "again")))
            self.assertEqual(support.tree(os.path.join(scratch, "out")), support.tree(os.path.join(scratch, "again")))
            self.assertEqual(again.entries, events.entries)

    def test_a_link_in_place_of_the_new_directory_is_not_followed(self) -> None:
        # Someone swaps the directory just made for a link to another: it is not entered, and
        # nothing is written there.
        with chmtree.open(SAMPLE) as chm, support.TempDir() as scratch:
            target = os.path.join(scratch, "target")
            os.mkdir(target)
            out = os.path.join(scratch, "out")
            with unittest.mock.patch("chmtree._extract.os.mkdir", side_effect=lambda path: os.symlink(target, path)):
                with self.assertRaises(OSError) as caught:
                    chm.extract(out)
            # ELOOP, or ENOTDIR where the system checks that the link is no directory first.
            self.assertIn(caught.exception.errno, (errno.ELOOP, errno.ENOTDIR))
            self.assertEqual(os.listdir(target), [])
            self.assertTrue(os.path.islink(out))


class ReadsByName(unittest.TestCase):
    """read(name) finds a name through a dictionary made once the handle has been read by name a
    few times: every name of every fixture and corpus container (names listed twice, names too
    long to be found, names that are not there) reads as chmtree_find finds it."""

    def outcome(self, chm: chmtree.HelpFile, name: str):
        try:
            return chm.read(name)
        except Exception as error:  # the kind of exception and its words
            return (type(error).__name__, str(error))

    def test_a_name_reads_as_the_library_finds_it(self) -> None:
        paths = [support.fixture(name) for name in support.fixtures()] + [c.path for c in support.corpus()]
        for path in paths:
            try:
                by_dictionary = chmtree.open(path)
            except chmtree.NotAHelpFile:
                continue
            with by_dictionary, chmtree.open(path) as by_find, self.subTest(path=os.path.basename(path)):
                by_find._NAME_READS_BEFORE_DICTIONARY = 1 << 62  # type: ignore[misc]
                names = [entry.name for entry in by_find]
                names += ["/no such name", "/" + "x" * 300, "/" + "x" * 299]
                for _ in range(by_dictionary._NAME_READS_BEFORE_DICTIONARY):
                    self.outcome(by_dictionary, "/no such name")
                for name in names:
                    self.assertEqual(self.outcome(by_dictionary, name), self.outcome(by_find, name), name[:80])
                self.assertIsNotNone(by_dictionary._by_name)
                self.assertIsNone(by_find._by_name)


if __name__ == "__main__":
    unittest.main()
