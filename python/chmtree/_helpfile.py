"""The handle on an open help file (HelpFile), what it was opened from, and how it is opened again
for a copy or where a pickle of it is loaded."""

from __future__ import annotations

import codecs
import ctypes
import errno
import hashlib
import io
import operator
import os
import struct
import sys
import threading
from typing import TYPE_CHECKING, Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

from . import _contents, _document, _extract, _lifecycle, _native, _reader
from ._document import IndexEntry, Link, TocNode
from ._errors import Error, NoSuchEntry, NotAHelpFile, ObjectLost
from ._messages import Said
from ._records import COMPRESSED, FOLDER, Entry, Extraction, Info, RawInfo
from ._status import Status, status_of, status_text
from ._text import Name, count, decode, name_bytes, printable

if TYPE_CHECKING:  # pragma: no cover
    PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
    Member = Union[str, bytes, Entry]

# Where the interpreter cannot make a bytes object to read into (not CPython), objects up to this
# size are read into a buffer that each thread keeps for the next read, larger ones into a buffer
# of their own (so that no thread keeps a large one), and copied out.
_SCRATCH_MAX = 1 << 20
_new_bytes = _native.new_bytes
_read = _native.read
# Objects up to this size are read into a bytes object made zeroed (bytes(size)).
_ZEROED_MAX = 8192
# Entries are taken from the library this many at a time while iterating.
_BATCH = 256

_CLOSED = "I/O operation on a closed help file"

# What a handle was opened from (HelpFile._source.origin), in the words of the TypeError that
# refuses to pickle it.
FROM_PATH = "a path"
FROM_BYTES = "bytes"
FROM_FILE = "a file object"


class _Source(NamedTuple):
    """What a handle was opened from, and with which options: what a copy of it, or the handle a
    pickle of it gives, opens again."""

    origin: str                # FROM_PATH, FROM_BYTES or FROM_FILE
    filename: Optional[str]    # the path as given, or the file object's name; None for bytes
    path: Optional[str]        # a path: where it is opened again
    size: Optional[int]        # a path: the file's size once it was opened (None: not known)
    max_memory: Optional[int]
    threads: Optional[int]


class _Scratch(threading.local):
    """A read buffer for each thread, grown as needed up to _SCRATCH_MAX."""

    buffer: Any = None
    size = 0


_scratch = _Scratch()


def _scratch_buffer(size: int) -> Any:
    """This thread's buffer, with room for `size` bytes (at most _SCRATCH_MAX)."""
    if size > _scratch.size:
        grown = min(max(size, 4096, 2 * _scratch.size), _SCRATCH_MAX)
        _scratch.buffer = ctypes.create_string_buffer(grown)
        _scratch.size = grown
    return _scratch.buffer


class HelpFile:
    """An open help file: see chmtree.open.

    Iterating it gives its entries in directory order; len() is their number, [i] the entry at
    index i, `name in chm` whether an entry bears the name. A context manager: leaving the block
    closes it. zipfile's names are there too: namelist(), infolist(), getinfo(), open(),
    extract() (zipfile's extractall) and verify() (zipfile's testzip).

    copy.copy() and copy.deepcopy() give a second handle on the same source, with the same
    options, to be closed on its own: a path is opened again (and must still hold the same help
    file: the same size and the same directory, else chmtree.Error), bytes are shared, and a file
    object's descriptor is duplicated (one read into memory shares those bytes). A handle opened
    from a path can be pickled: unpickling opens the path again, with the same checks; one opened
    from bytes or from a file object cannot (TypeError). So a handle may be passed to worker
    processes (multiprocessing, dask), where each opens the file again.

    `filename` is the path it was opened from (or the file object's name; None for bytes).
    `messages` holds the lines the library said about the help file so far, in order, without
    line ends ("Compression method not LZXC: LZXX", "Warning: Content Length not same as ..."):
    the first chmtree.MESSAGES_KEPT of them; `messages_dropped` counts those said after.
    """

    def __init__(self, handle: int, keep: Optional[bytes], fd: Optional[int], source: _Source, said: Said,
                 callback: Any) -> None:
        self._handle: Optional[int] = handle
        self._keep = keep            # the bytes the handle reads from
        self._fd = fd                # or the descriptor, closed with the handle
        self._source = source        # what it was opened from, to open it again
        self._callback = callback    # the message function the library holds
        self._said = said            # what the library said, and who made it say it
        self._lock = threading.Lock()
        self._busy = 0               # calls under way
        self._idle: Optional[threading.Event] = None
        self._stops: List[Any] = []  # the stop flags of the extractions under way
        self._why_closed = _CLOSED
        self._info: Optional[Info] = None
        self._digest: Optional[bytes] = None
        self._token = _document.Token(self)  # marks the entries of this handle
        self._listing: Optional[List[Entry]] = None         # every entry, once iterated over whole
        self._by_name: Optional[Dict[str, Entry]] = None    # the entries read() finds by name
        self._name_reads = 0                                 # reads by name before that was made
        self.filename: Optional[str] = source.filename
        self.messages: List[str] = said.kept
        _lifecycle.handles.add(self)

    # -- the guard that keeps close() from freeing a handle in use --

    def _closed_error(self) -> ValueError:
        if _lifecycle.exiting:
            _lifecycle.refuse_after_exit()
        return ValueError(self._why_closed)

    def _acquire(self) -> int:
        with self._lock:
            handle = self._handle
            if handle is not None:
                self._busy += 1
        if handle is None:
            # Outside the lock: after the exit has begun, another thread waits here for good.
            raise self._closed_error()
        return handle

    def _release(self) -> None:
        with self._lock:
            self._busy -= 1
            if self._busy == 0 and self._idle is not None:
                self._idle.set()

    def close(self) -> None:
        """Closes the handle and releases what it holds, after the calls that other threads have
        under way on it. Closing a closed handle does nothing. Files that open() gave read no
        more."""
        with self._lock:
            handle = self._handle
            if handle is None:
                return
            self._handle = None
            idle = None
            if self._busy:
                idle = self._idle = threading.Event()
        if idle is not None:
            if sys.is_finalizing():
                # The threads whose calls are under way never come back now: the handle is left
                # to them, and to the process's end.
                return
            idle.wait()
        self._free(handle)

    def _free(self, handle: int) -> None:
        _native.close(handle)
        self._keep = None
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None
        _lifecycle.handles.discard(self)

    def _forked(self) -> None:
        """In the child of a fork: see _lifecycle."""
        self._lock = threading.Lock()
        if self._busy:
            self._busy = 0
            self._idle = None
            self._stops = []
            if self._handle is not None:
                # The library's handle is left as it is (it may be inside a call of a thread the
                # child does not have); the descriptor is the child's own.
                self._handle = None
                self._why_closed = ("the process was forked while another thread was using this help file, which "
                                    "cannot be read in the child: open it again there")
                self._keep = None
                if self._fd is not None:
                    os.close(self._fd)
                    self._fd = None

    def _shut_down(self) -> None:
        """At the interpreter's exit: see _lifecycle."""
        with self._lock:
            handle = self._handle
            if handle is None:
                return
            self._handle = None
            self._why_closed = "the interpreter is exiting: no help file can be read any more"
            idle = None
            if self._busy:
                idle = self._idle = threading.Event()
                for stop in self._stops:
                    stop.value = 1
        if idle is not None:
            idle.wait()
        self._free(handle)

    @property
    def closed(self) -> bool:
        """Whether the handle is closed."""
        return self._handle is None

    def __enter__(self) -> "HelpFile":
        if self._handle is None:
            raise self._closed_error()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return "<chmtree.HelpFile %s %s>" % (state, self.filename if self.filename is not None else "from memory")

    @property
    def messages_dropped(self) -> int:
        """How many lines the library said about the help file after the first MESSAGES_KEPT,
        which `messages` holds."""
        return self._said.dropped

    @property
    def _shown(self) -> str:
        """What str() of an ObjectLost names this help file by where it has no filename."""
        return "<bytes>" if self._source.origin == FROM_BYTES else "<file object>"

    # -- copies and pickles --

    def __copy__(self) -> "HelpFile":
        handle = self._acquire()
        try:
            source = self._source
            if source.origin == FROM_PATH:
                return reopen(source, self._directory_digest(handle), "copy")
            if self._fd is not None:
                return open_handle(source, None, os.dup(self._fd))
            return open_handle(source, self._keep, None)
        finally:
            self._release()

    def __deepcopy__(self, memo: Any) -> "HelpFile":
        # Nothing of a handle is shared that either one could change: bytes are immutable, and
        # the library's state is each handle's own.
        return self.__copy__()

    def __reduce__(self) -> Tuple[Any, ...]:
        source = self._source
        if source.origin != FROM_PATH:
            raise TypeError("cannot pickle HelpFile opened from %s" % source.origin)
        handle = self._acquire()
        try:
            digest = self._directory_digest(handle)
        finally:
            self._release()
        return (_unpickle, (source.path, source.filename, source.size, source.max_memory, source.threads, digest))

    def _directory_digest(self, handle: int) -> bytes:
        """A digest of the whole directory (every entry's name, size, section and flags, in order),
        by which a handle opened again is known to read the same help file."""
        if self._digest is None:
            digest = hashlib.sha256()
            record = _native.Entry()
            reference = ctypes.byref(record)
            entries = _native.entry_count(handle)
            digest.update(struct.pack("<Q", entries))
            for index in range(entries):
                if _native.entry_at(handle, index, reference) != Status.OK:
                    break
                digest.update(struct.pack("<QQII", record.name_length, record.length, record.section, record.flags))
                digest.update(ctypes.string_at(record.name, record.name_length))
            self._digest = digest.digest()
        return self._digest

    # -- entries --

    def _entry(self, handle: int, index: int) -> Optional[Entry]:
        record = _native.Entry()
        if _native.entry_at(handle, index, ctypes.byref(record)) != Status.OK:
            return None
        return Entry(self._token, index, ctypes.string_at(record.name, record.name_length), record.length,
                     record.section, record.flags)

    def __len__(self) -> int:
        handle = self._acquire()
        try:
            entries: int = _native.entry_count(handle)
            return entries
        finally:
            self._release()

    def _batch(self, start: int) -> List[Entry]:
        """The entries from index `start` on, _BATCH of them at most: taken under one acquire."""
        handle = self._acquire()
        try:
            end = min(start + _BATCH, _native.entry_count(handle))
            record = _native.Entry()
            reference = ctypes.byref(record)
            entry_at, owner = _native.entry_at, self._token
            string_at = _new_bytes if _new_bytes is not None else ctypes.string_at
            batch = []
            for index in range(start, end):
                if entry_at(handle, index, reference) != 0:
                    break
                size = record.name_length
                raw = string_at(record.name, size) if size else b""
                batch.append(Entry(owner, index, raw, record.length, record.section, record.flags))
            return batch
        finally:
            self._release()

    def __iter__(self) -> Iterator[Entry]:
        listing = self._listing
        if listing is not None:
            for entry in listing:
                if self._handle is None:
                    raise self._closed_error()
                yield entry
            return
        start = 0
        seen: List[Entry] = []
        while True:
            batch = self._batch(start)
            if not batch:
                self._listing = seen  # the directory does not change while the handle is open
                return
            seen.extend(batch)
            for entry in batch:
                if self._handle is None:
                    raise self._closed_error()
                yield entry
            start += len(batch)

    # Reads by a str name made with chmtree_find before the names are put in a dictionary.
    _NAME_READS_BEFORE_DICTIONARY = 16

    def _named(self, name: str) -> Optional[Entry]:
        """The entry read() finds by the str name `name`, from a dictionary of every name made
        once the handle has been read by name a few times (the first entry in directory order of
        each name, as chmtree_find gives); None where the dictionary is not made yet, or does not
        hold the name (chmtree_find then says)."""
        by_name = self._by_name
        if by_name is None:
            self._name_reads += 1
            if self._name_reads < self._NAME_READS_BEFORE_DICTIONARY:
                return None
            by_name = {}
            for entry in self._listing if self._listing is not None else list(self):
                by_name.setdefault(entry.name, entry)
            self._by_name = by_name
        return by_name.get(name)

    def __getitem__(self, index: int) -> Entry:
        if not isinstance(index, int):
            index = operator.index(index)
        handle = self._acquire()
        try:
            entries = _native.entry_count(handle)
            position = index + entries if index < 0 else index
            entry = self._entry(handle, position) if 0 <= position < entries else None
        finally:
            self._release()
        if entry is None:
            raise IndexError("entry index out of range: %d of %d" % (index, entries))
        return entry

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, (str, bytes, bytearray, memoryview)):
            return False
        return self.find(name) is not None

    def find(self, name: Name, ignore_case: bool = False) -> Optional[Entry]:
        """The first entry in directory order named `name` (str or bytes), or None. With
        `ignore_case`, ASCII letters match in either case, as the Windows viewer resolves links."""
        raw = name_bytes(name)
        index = ctypes.c_size_t()
        handle = self._acquire()
        try:
            if _native.find(handle, raw, len(raw), 1 if ignore_case else 0, ctypes.byref(index)) != Status.OK:
                return None
            return self._entry(handle, index.value)
        finally:
            self._release()

    # -- zipfile's names --

    def namelist(self) -> List[str]:
        """Every entry's name, in directory order, as ZipFile.namelist() gives them: folders
        (ending in "/"), the help compiler's system files and the container's bookkeeping too."""
        return [entry.name for entry in self]

    def infolist(self) -> List[Entry]:
        """Every entry, in directory order, as ZipFile.infolist() gives its ZipInfos."""
        return list(self)

    def getinfo(self, name: Name) -> Entry:
        """The entry named `name` (str or bytes, exactly), as ZipFile.getinfo() gives a ZipInfo;
        NoSuchEntry (a KeyError, as zipfile raises) where no entry bears it."""
        entry = self.find(name)
        if entry is None:
            raise NoSuchEntry(decode(name_bytes(name)), not self.info.directory_whole)
        return entry

    # -- reads --

    def _locate(self, handle: int, name: Union[Name, Entry]) -> Tuple[int, int, int, str]:
        """(index, length, flags, name as str) of the entry `name` names."""
        if isinstance(name, Entry):
            if name._owner is not self._token:
                self._check_entry(handle, name)
            return name.index, name.size, name.flags, name.name
        raw = name.encode("utf-8", "surrogateescape") if type(name) is str else name_bytes(name)
        index = ctypes.c_size_t()
        record = _native.Entry()
        if (_native.find(handle, raw, len(raw), 0, ctypes.byref(index)) != 0
                or _native.entry_at(handle, index.value, ctypes.byref(record)) != 0):
            raise NoSuchEntry(decode(raw), not self.info.directory_whole)
        return index.value, record.length, record.flags, name if type(name) is str else decode(raw)

    def _check_entry(self, handle: int, entry: Entry) -> None:
        """Raises ValueError, saying why, unless this help file lists `entry` (an Entry of another
        handle) as it is: the same name, size, section and flags at its index."""
        record = _native.Entry()
        entries = _native.entry_count(handle)
        if not 0 <= entry.index < entries or _native.entry_at(handle, entry.index, ctypes.byref(record)) != Status.OK:
            why = "this one lists %d entries" % entries
        else:
            raw = ctypes.string_at(record.name, record.name_length)
            if raw != entry.raw:
                why = "entry %d here is %r" % (entry.index, decode(raw))
            elif (record.length, record.section, record.flags) != (entry.size, entry.section, entry.flags):
                why = ("here it is %d bytes in section %d with flags 0x%02x, not %d bytes in section %d with flags "
                       "0x%02x" % (record.length, record.section, record.flags, entry.size, entry.section, entry.flags))
            else:
                return
        raise ValueError("the entry %r (index %d) is not one of this help file's: %s" % (entry.name, entry.index, why))

    @staticmethod
    def _range(length: int, offset: Any, size: Any) -> Tuple[int, int]:
        offset = count(offset, "offset", _native.UINT64_MAX)
        if offset > length:
            raise ValueError("offset %d is past the end of the object (%d bytes)" % (offset, length))
        if size is None:
            size = length - offset
        else:
            size = count(size, "size", _native.UINT64_MAX)
            if size > length - offset:
                raise ValueError("%d bytes at offset %d reach past the end of the object (%d bytes)"
                                 % (size, offset, length))
        if size > min(_native.SIZE_MAX, _native.BYTES_MAX):
            raise MemoryError("%d bytes do not fit in memory here" % size)
        return offset, size

    def _lost(self, status: int, name: str, mark: Optional[int] = None, flags: int = 0) -> Exception:
        """The exception for a read of the object `name` that gave `status`: with what the library
        said on this thread since `mark` (a value of self._said.heard) where the object is lost."""
        if status == Status.IS_FOLDER:
            return IsADirectoryError(errno.EISDIR, "the entry is a folder, which has no bytes", name)
        if status == Status.NOT_FOUND:
            return NoSuchEntry(name)
        if status == Status.INVALID_ARGUMENT:
            return ValueError("the library refused the read of %r" % name)
        said = self._said.since(mark if mark is not None else self._said.heard, bool(flags & COMPRESSED))
        return ObjectLost(name, status_text(status), status_of(status), said, self.filename, self._shown)

    def read(self, name: Union[Name, Entry], offset: int = 0, size: Optional[int] = None,
             ignore_case: bool = False) -> bytes:
        """The bytes of the object `name` (a str or bytes name, or an Entry: of this handle, or of
        another that lists it alike, such as a copy of this one or another open of the same file):
        `size` bytes at `offset` of it, by default all of them from `offset` on. With
        `ignore_case`, a name is found with ASCII letters in either case where it is not found as
        given (as the help viewer finds it). ZipFile.read() is the same, whole.

        Raises ObjectLost when they cannot be had exactly as stored (a range is read where its
        own bytes can be had, even where other bytes of the object cannot), NoSuchEntry (a
        KeyError) when no entry bears the name, IsADirectoryError for a folder, ValueError for a
        range outside the object, a closed handle or an Entry this help file does not list (the
        message says what differs), TypeError for a name or number of the wrong type. The GIL is
        released while the library reads.
        """
        if ignore_case and not isinstance(name, Entry):
            name = self.find(name) or self.find(name, ignore_case=True) or name
        elif type(name) is str:
            name = self._named(name) or name
        mark = self._said.heard
        # The guard of _acquire and _release, written out: this is the path every read takes.
        lock = self._lock
        with lock:
            handle = self._handle
            if handle is not None:
                self._busy += 1
        if handle is None:
            raise self._closed_error()
        try:
            if type(name) is Entry and name._owner is self._token:
                index, length, flags, shown = name.index, name.size, name.flags, None
            else:
                index, length, flags, shown = self._locate(handle, name)
            if flags & FOLDER:
                raise IsADirectoryError(errno.EISDIR, "the entry is a folder, which has no bytes",
                                        shown if shown is not None else name.name)  # type: ignore[union-attr]
            if type(offset) is int and offset == 0 and size is None and length <= _native.BYTES_MAX:
                size = length
            else:
                offset, size = self._range(length, offset, size)
            data: bytes
            if 0 < size <= _ZEROED_MAX:
                # Read straight into the bytes object that is returned: a small one made zeroed,
                # which is quicker for it than one made unfilled through a foreign call.
                data = bytes(size)
                status = _read(handle, index, offset, data, size)
            elif _new_bytes is not None and size:
                data = _new_bytes(None, size)
                status = _read(handle, index, offset, data, size)
            else:
                buffer = _scratch_buffer(size) if size <= _SCRATCH_MAX else ctypes.create_string_buffer(size)
                status = _native.read(handle, index, offset, buffer, size)
                data = ctypes.string_at(buffer, size) if status == 0 else b""
            if status == 0:
                return data
        finally:
            with lock:
                self._busy -= 1
                if self._busy == 0 and self._idle is not None:
                    self._idle.set()
        raise self._lost(status, shown if shown is not None else name.name, mark, flags)  # type: ignore[union-attr]

    def _read_at(self, index: int, offset: int, target: Any, size: int, name: Union[str, Entry], flags: int) -> None:
        """Reads `size` bytes at `offset` of the object of entry `index` (named `name`, or the
        Entry's name) into `target` (what the library's read takes as its buffer), or raises as
        read() does."""
        mark = self._said.heard
        lock = self._lock
        with lock:
            handle = self._handle
            if handle is not None:
                self._busy += 1
        if handle is None:
            raise self._closed_error()
        try:
            status = _read(handle, index, offset, target, size)
        finally:
            with lock:
                self._busy -= 1
                if self._busy == 0 and self._idle is not None:
                    self._idle.set()
        if status != 0:
            raise self._lost(status, name if type(name) is str else name.name, mark, flags)  # type: ignore[union-attr]

    def read_into(self, name: Union[Name, Entry], buffer: Any, offset: int = 0) -> int:
        """Reads the object `name` from `offset` into `buffer` (a writable bytes-like object such
        as a bytearray, a memoryview or an mmap): as many bytes as it has room for or as the
        object has from `offset` on, whichever is fewer, and returns that number. Raises as read()
        does; on a loss the buffer's contents are not to be relied on."""
        view = memoryview(buffer)
        if view.readonly:
            raise TypeError("read_into needs a writable buffer, not a read-only %s" % type(buffer).__name__)
        if not view.contiguous:
            raise ValueError("read_into needs a contiguous buffer")
        room = view.nbytes
        mark = self._said.heard
        handle = self._acquire()
        try:
            index, length, flags, shown = self._locate(handle, name)
            if flags & FOLDER:
                raise IsADirectoryError(errno.EISDIR, "the entry is a folder, which has no bytes", shown)
            offset, size = self._range(length, offset, None)
            size = min(size, room)
            target: Any = ctypes.c_char.from_buffer(view.cast("B")) if room else ctypes.create_string_buffer(1)
            status = _native.read(handle, index, offset, ctypes.byref(target), size)
            del target
            if status == Status.OK:
                return size
        finally:
            self._release()
        raise self._lost(status, shown, mark, flags)

    def open(self, name: Union[Name, Entry], mode: str = "r") -> io.BufferedReader:
        """The object `name` (a str or bytes name, or an Entry) as a binary file object, as
        ZipFile.open() gives a member: an io.BufferedReader, seekable, whose raw reader reads
        ranges of the object through the library as they are asked for, so that a large object is
        never held whole (read() without a size reads all of it, in one piece). It is a context
        manager; `name` is the object's name, `mode` "rb".

        `mode` must be "r" (or "rb"): help files are only read. A read of bytes that cannot be had
        raises ObjectLost, as read() does; bytes before them read. Raises NoSuchEntry,
        IsADirectoryError and ValueError as read() does; a read after this handle is closed raises
        ValueError. There is no password and no text mode (wrap it in io.TextIOWrapper).
        """
        return _reader.open_object(self, name, mode)

    def contents(self, names: Optional[Iterable[Union[Name, Entry]]] = None,
                 lost: str = "raise") -> Iterator[Tuple[Entry, Any]]:
        """Yields (Entry, bytes) for the objects `names` names (str or bytes names, or Entries;
        None: every entry that is not a folder), each whole, in the order their bytes lie in the
        help file rather than the order given: each part of the compressed data is then decoded
        once, which makes a pass over many objects far cheaper than read() of each. A name given
        twice is given twice. An object whose bytes cannot be had raises ObjectLost where `lost`
        is "raise" (the default: the iteration ends there), or comes as (Entry, ObjectLost) where
        it is "yield". Raises NoSuchEntry, IsADirectoryError and TypeError for the names, as
        read() does, before any object is given. The library reads on a thread of its own, a few
        objects ahead of the caller; leaving the loop early stops it."""
        return _contents.contents(self, names, lost)

    def verify(self) -> List[ObjectLost]:
        """Reads every object of the help file (every entry that is not a folder: the help
        compiler's system files and the container's bookkeeping too) without writing anything,
        and gives an ObjectLost for each one whose bytes cannot be had, in directory order; [] for
        a help file that reads whole. ZipFile.testzip() checks CRCs and gives the first bad name:
        a help file has no checksums, so this finds what the library can tell (data that is cut
        short, past the end of the file or of its section, damaged compressed data), never a
        changed byte of stored data; and it gives every loss, as read() would raise it. Objects
        of up to 16 MiB are read whole, larger ones in pieces of that size (the first piece that
        cannot be had tells the loss); nothing larger is held. The GIL is released while the
        library reads."""
        return _reader.verify(self)

    # -- the help file as a document --

    def toc(self) -> List[TocNode]:
        """The table of contents as a tree: a list of TocNode (name, local, entry, params,
        children), read from the contents file Info.contents_entry names; [] where there is none.
        Raises ObjectLost where the contents file cannot be read."""
        return _document.toc(self)

    def index(self) -> List[IndexEntry]:
        """The index as a tree: a list of IndexEntry (keyword, targets, see_also, children,
        params), read from Info.index_entry; [] where there is none. Raises ObjectLost where the
        index file cannot be read."""
        return _document.index(self)

    def resolve(self, link: Union[str, bytes], base: Union[str, bytes, Entry, None] = None) -> Link:
        """What `link`, as written in the page or sitemap entry `base` (a name or an Entry; None
        for the root), leads to, as the help viewer resolves it: a Link whose `entry` is the Entry
        (None where it is not an entry here, and `kind` says what it is: "missing", "other file",
        "outside"). Fragments and queries are set apart, %-escapes undone, backslashes taken as
        slashes, ms-its:FILE::/path (mk:@MSITStore:, its:) followed into this file where FILE is
        its name, a relative link joined to the base's folder as a browser joins it, never above
        the root; the name is looked up exactly, then with ASCII letters in either case."""
        return _document.resolve(self, link, base)

    def text(self, name: Union[Name, Entry], ignore_case: bool = False) -> str:
        """A page's text as str: decoded by its byte-order mark, else the charset it declares
        (<meta charset>, <meta http-equiv=Content-Type>, an XML declaration), else the help file's
        code page (Info.charset), else as UTF-8; bytes that do not decode become U+FFFD. Raises as
        read() does."""
        return _document.text(self, name, ignore_case)

    # -- facts --

    @property
    def info(self) -> Info:
        """What the help file's system object says: title, default topic, contents and index
        files, language id, code page (read once, then kept)."""
        if self._info is not None:
            return self._info
        record = _native.Info()
        record.size = ctypes.sizeof(_native.Info)
        handle = self._acquire()
        try:
            status = _native.get_info(handle, ctypes.byref(record))
        finally:
            self._release()
        if status not in (Status.OK, Status.NOT_FOUND):
            raise Error("the help file's facts cannot be read: %s" % status_text(status))
        raw = RawInfo(record.title or b"", record.default_topic or b"", record.contents_file or b"",
                      record.index_file or b"")
        codec = "utf-8"
        if record.code_page:
            try:
                codec = codecs.lookup("cp%d" % record.code_page).name
            except LookupError:
                pass
        text = [value.decode(codec, "replace") for value in raw]
        info: Info = _document.complete_info(
            self, Info(text[0], text[1], text[2], text[3], record.language, record.code_page, status == Status.OK, raw),
            record)
        self._info = info
        return info

    # -- extraction --

    def extract(self, outdir: "PathLike", members: Optional[Iterable["Member"]] = None,
                exist_ok: bool = False) -> Extraction:
        """Writes the help file's tree into the directory `outdir`, as the chmtree command does,
        and returns what the command would print, as an Extraction (a list of Events). This is
        zipfile's extractall(), by the command's rules.

        `outdir` must not exist (FileExistsError): it is made here (mode 0o777 less the umask).
        With `exist_ok`, it may also be an empty directory that exists already (not a link to
        one): one that holds anything raises OSError (ENOTEMPTY), before anything is written.
        Every entry whose name begins with "/" becomes a folder or a file holding its bytes;
        missing folders are made; the container's bookkeeping is not written; names that would
        lead outside `outdir` are passed over (an Event SKIPPED); nothing is written through a
        link; a file whose bytes cannot be had comes out empty (an Event LOST). A fatal condition
        (a folder or file that cannot be made, a write that fails) raises ExtractionFailed; what
        was written before it stays.

        `members` (names, str or bytes, or Entries, as zipfile takes them) extracts only those
        entries, each file with the folders on its way, by the same rules and with the same
        events as the whole tree, in directory order; `entries` and `missing` count only them.
        A name no entry bears raises NoSuchEntry, an entry of the container's bookkeeping
        ValueError, both before anything is made. zipfile's extract(member, path) is
        extract(path, [member]).

        The handle's `threads` decide how many threads write. On the main thread, Ctrl-C
        (KeyboardInterrupt) stops the extraction: the files being written at that moment are
        removed, what was written before stays, and the KeyboardInterrupt goes on. Unlike
        zipfile, nothing gets a date (the format stores none): files have the time they are
        written.
        """
        return _extract.extract(self, outdir, members, exist_ok)

    def _extract_into(self, handle: int, fd: int, only: Optional[List[int]] = None) -> Extraction:
        return _extract.extract_into(self, handle, fd, only)


# ---- opening -------------------------------------------------------------------------------------


def open_handle(source: _Source, keep: Optional[bytes], fd: Optional[int]) -> HelpFile:
    """Opens a handle on `source`: the path it names, else the descriptor `fd` (which becomes the
    handle's, and is closed here if the open fails), else the bytes `keep`."""
    if _lifecycle.exiting:
        if fd is not None:
            os.close(fd)
        _lifecycle.refuse_after_exit()
    options = _native.Options()
    _native.options_init(ctypes.byref(options))
    if source.max_memory is not None:
        options.max_memory = source.max_memory
    if source.threads is not None:
        options.threads = source.threads

    said = Said()
    callback = _native.MESSAGE_FUNCTION(said.hear)
    options.message = callback

    handle = _native.Handle()
    if source.origin == FROM_PATH:
        assert source.path is not None
        status = _native.open_path(os.fsencode(source.path), ctypes.byref(options), ctypes.byref(handle))
    elif fd is not None:
        status = _native.open_fd(fd, ctypes.byref(options), ctypes.byref(handle))
    else:
        assert keep is not None
        status = _native.open_memory(keep, len(keep), ctypes.byref(options), ctypes.byref(handle))
    error_number = ctypes.get_errno()

    if status == Status.OK:
        if source.origin == FROM_PATH:
            # The size of what the handle reads, as near its open as can be told.
            try:
                source = source._replace(size=os.stat(source.path).st_size)  # type: ignore[arg-type]
            except OSError:
                pass
        assert handle.value is not None  # an open that succeeds gives a handle
        return HelpFile(handle.value, keep, fd, source, said, callback)
    if fd is not None:
        os.close(fd)
    filename = source.filename
    if status == Status.SYSTEM_ERROR:
        raise OSError(error_number, os.strerror(error_number), filename)
    if status == Status.NOT_A_HELP_FILE:
        raise NotAHelpFile(filename)
    if status == Status.NO_MEMORY:
        raise MemoryError("the help file's directory does not fit in memory")
    if status == Status.INVALID_ARGUMENT:
        raise ValueError("the library refused the options or the source")
    raise Error("the help file cannot be opened: %s" % status_text(status))


def reopen(source: _Source, digest: bytes, doing: str) -> HelpFile:
    """A new handle on the path of `source`, which must still hold the help file it held: the
    same size and a directory of the same `digest`; else chmtree.Error says what differs."""
    chm = open_handle(source, None, None)
    try:
        size = chm._source.size
        why = None
        if source.size is not None and size is not None and size != source.size:
            why = "it is %d bytes long, not %d" % (size, source.size)
        else:
            handle = chm._acquire()
            try:
                if chm._directory_digest(handle) != digest:
                    why = "its directory is another"
            finally:
                chm._release()
        if why is not None:
            raise Error("cannot %s HelpFile: %s no longer holds the help file it was opened from (%s)"
                        % (doing, printable(source.path or ""), why))
    except BaseException:
        chm.close()
        raise
    return chm


def _unpickle(path: str, filename: Optional[str], size: Optional[int], max_memory: Optional[int],
              threads: Optional[int], digest: bytes) -> HelpFile:
    """The handle a pickle of one opened from a path gives: the path opened again (HelpFile.__reduce__)."""
    return reopen(_Source(FROM_PATH, filename, path, size, max_memory, threads), digest, "unpickle")


# Pickles name it chmtree._unpickle.
_unpickle.__module__ = "chmtree"
