"""Read Compiled HTML Help files (.chm): list their objects, read any of them, extract them all.

    import chmtree

    with chmtree.open("manual.chm") as chm:
        print(chm.info.title)
        for entry in chm:
            if not entry.is_folder:
                data = chm.read(entry)          # the object's bytes, exactly as stored
        page = chm.read("/index.htm")
        losses = chm.extract("manual")          # the tree the chmtree command writes

A help file is a container of named objects: pages, images, stylesheets and scripts, the help
compiler's own files ("/#SYSTEM", "/$FIftiMain", ...) and the container's bookkeeping
("::DataSpace/NameList"). This module reads them through the chmtree library (libchmtree.so.1),
with ctypes: it needs no compiler.

Damaged files: a read never hands out bytes that could not be had exactly as stored. An object
whose bytes are lost (the file is cut short, its compressed data is damaged, ...) raises
ObjectLost, which carries its name and the reason, in the words of the chmtree command's
"Couldn't read" lines; every other object of the file still reads exactly.

Copies and pickles: copy.copy(chm) and copy.deepcopy(chm) open a second handle on the same source
(a path again, the same bytes, a file object's descriptor duplicated); a handle opened from a path
pickles as that path, and is opened there again when unpickled, provided the file is still the
one it read (its size and directory). An Entry of one handle is read by any other that lists the
same entry at its index, as every handle of the same help file does.

Threads: every call into the library releases the GIL (the library is loaded as a ctypes.CDLL),
so several threads can read one handle at the same time and decode on several processors. close()
waits for the calls that other threads have under way on the handle.

The library is found as libchmtree.so.1 by the system's loader, or at the path that the
environment variable CHMTREE_LIBRARY names.
"""

from __future__ import annotations

import codecs
import ctypes
import enum
import errno
import hashlib
import io
import operator
import os
import signal
import stat
import struct
import threading
from typing import Any, BinaryIO, Iterator, List, NamedTuple, Optional, Union

from . import _document, _native
from ._document import IndexEntry, Link, TocNode

__all__ = [
    "open", "HelpFile", "Entry", "Info", "RawInfo", "Event", "EventKind", "Extraction", "Status",
    "Error", "NotAHelpFile", "ObjectLost", "NoSuchEntry", "ExtractionFailed",
    "FOLDER", "INTERNAL", "SYSTEM", "UNSAFE", "COMPRESSED",
    "library_version", "library_path", "__version__", "TocNode", "IndexEntry", "Link",
]

__version__ = "1.2.0"

#: The version of the library in use ("1.2.0"), and the file it was loaded from.
library_version: str = _native.library_version
library_path: str = _native.library_path

# What an entry is (Entry.flags).
FOLDER = 0x01      #: a name that ends in "/": a folder, which has no bytes
INTERNAL = 0x02    #: the container's bookkeeping ("::DataSpace/NameList"); not extracted
SYSTEM = 0x04      #: a help compiler's system file: "/#..." or "/$..."
UNSAFE = 0x08      #: a name an extraction passes over ("/../x", "//x", longer than 255 bytes)
COMPRESSED = 0x10  #: its bytes lie in the compressed section

# Where the interpreter cannot make a bytes object to read into (not CPython), objects up to this
# size are read into a buffer that each thread keeps for the next read, larger ones into a buffer
# of their own (so that no thread keeps a large one), and copied out.
_SCRATCH_MAX = 1 << 20
_new_bytes = _native.new_bytes
# Entries are taken from the library this many at a time while iterating.
_BATCH = 256


class Status(enum.IntEnum):
    """The outcome of a library call, as the C header numbers it."""

    OK = 0
    LOST_PAST_FILE_END = 1
    LOST_PAST_SECTION_END = 2
    LOST_DAMAGED = 3
    LOST_CUT_SHORT = 4
    LOST_UNDECODABLE = 5
    LOST_NO_SECTION = 6
    NO_MEMORY = 7
    NOT_FOUND = 8
    INVALID_ARGUMENT = 9
    NOT_A_HELP_FILE = 10
    SYSTEM_ERROR = 11
    IS_FOLDER = 12
    EXTRACT_FAILED = 13
    EXTRACT_INTERRUPTED = 14

    @property
    def text(self) -> str:
        """The library's few words for it: "compressed data damaged", "not enough memory", ..."""
        return _status_text(self)


def _status(number: int) -> Union[Status, int]:
    """`number` as a Status, or as it is where this module does not know it (a newer library)."""
    try:
        return Status(number)
    except ValueError:
        return number


def _status_text(number: int) -> str:
    return _native.status_text(number).decode("utf-8", "replace")


def _decode(raw: bytes) -> str:
    """A name as str: UTF-8, with any other byte as a lone surrogate (as os.fsdecode does), so
    that the str always leads back to the same bytes."""
    return raw.decode("utf-8", "surrogateescape")


def _printable(name: str) -> str:
    """`name` as the chmtree command shows it: control characters (C0, DEL, C1) and bytes that
    are not UTF-8 as \\xNN, everything else as it is."""
    if name.isprintable():
        return name
    out = []
    for char in name:
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02X" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02X" % code)
        elif 0x80 <= code <= 0x9F:
            # Two bytes in UTF-8, and the command escapes both.
            out.append("\\xC2\\x%02X" % code)
        else:
            out.append(char)
    return "".join(out)


def _shown_path(name: str) -> str:
    """The path the command names an object by: its name without the leading "/"."""
    return _printable(name[1:] if name.startswith("/") else name)


# ---- exceptions ------------------------------------------------------------------------------


class Error(Exception):
    """Base class of this module's own exceptions."""


class NotAHelpFile(Error):
    """Nothing in the file reads as a help file's directory: another kind of file, an empty one,
    or one cut short before its directory."""

    def __init__(self, filename: Optional[str]) -> None:
        super().__init__(filename)
        self.filename = filename

    def __str__(self) -> str:
        where = _printable(self.filename) if self.filename is not None else "the data"
        return "%s: no directory of a help file found in it (not a CHM file, or cut short)" % where


class ObjectLost(Error):
    """The bytes of an object could not be had exactly as stored.

    `name` is the object's name ("/a/b.htm"), `reason` the library's words for why ("compressed
    data damaged"), `status` the Status, `messages` what the library said about the help file
    while reading it (such as "Compression method not LZXC: ..."). str() of it is the chmtree
    command's line for the same loss: "Couldn't read a/b.htm: compressed data damaged".
    """

    def __init__(self, name: str, reason: str, status: Union[Status, int], messages: List[str]) -> None:
        super().__init__(name, reason, status)
        self.name = name
        self.reason = reason
        self.status = status
        self.messages = messages

    def __str__(self) -> str:
        return "Couldn't read %s: %s" % (_shown_path(self.name), self.reason)


class NoSuchEntry(Error, KeyError):
    """No entry bears the name (also a KeyError). `cut_short`: the help file is cut short inside
    its directory, so that the entry may be among what was lost."""

    def __init__(self, name: str, cut_short: bool = False) -> None:
        super().__init__(name)
        self.name = name
        self.cut_short = cut_short

    def __str__(self) -> str:
        if self.cut_short:
            return ("no entry named %r: the help file is cut short (its directory ends early), and the entry may "
                    "be among what was lost" % self.name)
        return "no entry named %r" % self.name


class ExtractionFailed(Error):
    """A fatal condition stopped an extraction: a folder or file that cannot be made, a write
    that fails. `text` is what the command prints for it ("mkdir failed on PATH\\nmkdir: File
    exists\\n"); `events` are the events before it. What was written so far stays."""

    def __init__(self, text: str, events: List["Event"]) -> None:
        super().__init__(text)
        self.text = text
        self.events = events

    def __str__(self) -> str:
        return self.text.rstrip("\n")


# ---- records ---------------------------------------------------------------------------------


class Entry:
    """One entry of the help file's directory.

    `raw` is the name as stored (bytes), `name` the same as str (exactly the UTF-8 text where the
    bytes are UTF-8; any other byte as a lone surrogate, as os.fsdecode gives it); `size` the
    object's length in bytes, `section` the content section that holds it, `index` its place in
    directory order, `flags` the FOLDER, INTERNAL, SYSTEM, UNSAFE and COMPRESSED bits.
    """

    __slots__ = ("index", "raw", "size", "section", "flags", "_owner")

    def __init__(self, owner: object, index: int, raw: bytes, size: int, section: int, flags: int) -> None:
        self._owner = owner
        self.index = index
        self.raw = raw
        self.size = size
        self.section = section
        self.flags = flags

    @property
    def name(self) -> str:
        return _decode(self.raw)

    @property
    def is_folder(self) -> bool:
        """A name that ends in "/": a folder, which has no bytes."""
        return bool(self.flags & FOLDER)

    @property
    def is_internal(self) -> bool:
        """The container's bookkeeping (a name that does not begin with "/"); not extracted."""
        return bool(self.flags & INTERNAL)

    @property
    def is_system(self) -> bool:
        """A help compiler's system file: "/#..." or "/$..."."""
        return bool(self.flags & SYSTEM)

    @property
    def is_unsafe(self) -> bool:
        """A name an extraction passes over: it would lead outside the output directory, or is
        longer than 255 bytes."""
        return bool(self.flags & UNSAFE)

    @property
    def is_compressed(self) -> bool:
        """Its bytes lie in the compressed section."""
        return bool(self.flags & COMPRESSED)

    @property
    def content_type(self) -> str:
        """The content type a browser must be told ("text/html", "image/png", ...), knowing the
        help files' habits (.hhc and .hhk are HTML, .stylesheet CSS, ...); a name without an
        extension is told by its first bytes, read from its help file while that is open."""
        return _document.entry_content_type(self)

    def __repr__(self) -> str:
        return "<chmtree.Entry %r size=%d section=%d flags=0x%02x>" % (self.name, self.size, self.section, self.flags)


class RawInfo(NamedTuple):
    """Info's strings as the help file stores them, in its code page."""

    title: bytes
    default_topic: bytes
    contents_file: bytes
    index_file: bytes


class Info(NamedTuple):
    """What the help compiler's system object ("/#SYSTEM") says of the help file.

    The strings are decoded from the help file's code page where Python knows it, else as UTF-8
    (bytes that do not decode become U+FFFD); `raw` holds them as stored. "" where the help file
    does not say; `language` (the Windows language id, 0x0409 for US English) and `code_page`
    (1252, 936, ...) are 0 when not given. `found` is False when the help file has no readable
    system object.

    `charset` is the code page's name as browsers and codecs know it ("windows-1252", "gbk",
    ...; "" when not known), `compiled_file` the name the help file was compiled to.
    `directory_whole` and `sections_whole` are False where the file is cut short: inside its
    directory (entries may be missing), or before the last byte its directory places (objects lie
    past its end). `default_entry` is the default topic as an Entry (None where there is none or
    it names no entry), `contents_entry` and `index_entry` the contents and index files that
    toc() and index() read: the ones the system object names (`contents_named`, `index_named`),
    else the first entry whose name ends in .hhc (.hhk); None where there is none.
    """

    title: str
    default_topic: str
    contents_file: str
    index_file: str
    language: int
    code_page: int
    found: bool
    raw: RawInfo
    charset: str = ""
    compiled_file: str = ""
    directory_whole: bool = True
    sections_whole: bool = True
    default_entry: Optional["Entry"] = None
    contents_entry: Optional["Entry"] = None
    contents_named: bool = False
    index_entry: Optional["Entry"] = None
    index_named: bool = False


class EventKind(enum.IntEnum):
    """What an extraction's event is."""

    MESSAGE = 1  #: a line the reader said about the help file, before the entry it came with
    LOST = 2     #: a file whose bytes could not be had: "Couldn't read PATH: REASON"; it is empty
    SKIPPED = 3  #: an entry passed over: "Skipped NAME: REASON"
    FATAL = 4    #: the fatal condition (raised as ExtractionFailed, never in the list)


class Event(NamedTuple):
    """One thing an extraction tells, as the chmtree command prints it.

    `text` is the command's line or lines, with their line ends; `name` the entry it is about
    (None where there is none); `status` why a file was lost (Status.OK otherwise).
    """

    kind: EventKind
    name: Optional[str]
    status: Union[Status, int]
    text: str

    def __str__(self) -> str:
        return self.text.rstrip("\n")


class Extraction(List[Event]):
    """What an extraction tells: the list of its events in the command's order, with `entries`
    (the files and folders the help file lists for the tree) and `missing` (those of them lost or
    passed over). Empty, with `missing` 0, when the tree is complete."""

    entries: int = 0
    missing: int = 0

    @property
    def summary(self) -> Optional[str]:
        """The command's last line where something is missing ("N of M files and folders could
        not be extracted"), else None."""
        if not self.missing:
            return None
        return "%d of %d files and folders could not be extracted" % (self.missing, self.entries)


# ---- the handle ------------------------------------------------------------------------------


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


def _name_bytes(name: Union[str, bytes, bytearray, memoryview]) -> bytes:
    if isinstance(name, str):
        return name.encode("utf-8", "surrogateescape")
    if isinstance(name, (bytes, bytearray, memoryview)):
        return bytes(name)
    raise TypeError("a name must be str, bytes or a chmtree.Entry, not %s" % type(name).__name__)


def _count(value: Any, what: str, limit: int) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None
    if number < 0:
        raise ValueError("%s must not be negative: %d" % (what, number))
    if number > limit:
        raise ValueError("%s is too large: %d" % (what, number))
    return number


_CLOSED = "I/O operation on a closed help file"


class HelpFile:
    """An open help file: see chmtree.open.

    Iterating it gives its entries in directory order; len() is their number, [i] the entry at
    index i, `name in chm` whether an entry bears the name. A context manager: leaving the block
    closes it.

    copy.copy() and copy.deepcopy() give a second handle on the same source, with the same
    options, to be closed on its own: a path is opened again (and must still hold the same help
    file: the same size and the same directory, else chmtree.Error), bytes are shared, and a file
    object's descriptor is duplicated (one read into memory shares those bytes). A handle opened
    from a path can be pickled: unpickling opens the path again, with the same checks; one opened
    from bytes or from a file object cannot (TypeError).
    """

    def __init__(self, handle: int, keep: Any, fd: Optional[int], source: "_Source", messages: List[str],
                 pending: dict, callback: Any) -> None:
        self._handle: Optional[int] = handle
        self._keep = keep            # the bytes the handle reads from
        self._fd = fd                # or the descriptor, closed with the handle
        self._source = source        # what it was opened from, to open it again
        self._callback = callback    # the message function the library holds
        self._pending = pending      # per thread, what the library said during the current call
        self._lock = threading.Lock()
        self._busy = 0               # calls under way on other threads
        self._idle: Optional[threading.Event] = None
        self._info: Optional[Info] = None
        self._digest: Optional[bytes] = None
        self._token = _document.Token(self)  # marks the entries of this handle
        #: The path the help file was opened from (or the name of the file object), None for bytes.
        self.filename = source.filename
        #: Every line the library said about the help file so far, in order, without line ends
        #: ("Compression method not LZXC: LZXX", "Warning: Content Length not same as ...").
        self.messages = messages

    # -- the guard that keeps close() from freeing a handle in use --

    def _acquire(self) -> int:
        with self._lock:
            handle = self._handle
            if handle is None:
                raise ValueError(_CLOSED)
            self._busy += 1
        return handle

    def _release(self) -> None:
        with self._lock:
            self._busy -= 1
            if self._busy == 0 and self._idle is not None:
                self._idle.set()

    def close(self) -> None:
        """Closes the handle and releases what it holds, after the calls that other threads have
        under way on it. Closing a closed handle does nothing."""
        with self._lock:
            handle = self._handle
            if handle is None:
                return
            self._handle = None
            idle = None
            if self._busy:
                idle = self._idle = threading.Event()
        if idle is not None:
            idle.wait()
        _native.close(handle)
        self._keep = None
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self) -> "HelpFile":
        if self._handle is None:
            raise ValueError(_CLOSED)
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else "open"
        return "<chmtree.HelpFile %s %s>" % (state, self.filename if self.filename is not None else "from memory")

    # -- copies and pickles --

    def __copy__(self) -> "HelpFile":
        handle = self._acquire()
        try:
            source = self._source
            if source.origin == _FROM_PATH:
                return _reopen(source, self._directory_digest(handle), "copy")
            if self._fd is not None:
                return _open_handle(source, None, os.dup(self._fd))
            return _open_handle(source, self._keep, None)
        finally:
            self._release()

    def __deepcopy__(self, memo: dict) -> "HelpFile":
        # Nothing of a handle is shared that either one could change: bytes are immutable, and
        # the library's state is each handle's own.
        return self.__copy__()

    def __reduce__(self) -> tuple:
        source = self._source
        if source.origin != _FROM_PATH:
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
            count = _native.entry_count(handle)
            digest.update(struct.pack("<Q", count))
            for index in range(count):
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
            return _native.entry_count(handle)
        finally:
            self._release()

    def _batch(self, start: int) -> List[Entry]:
        """The entries from index `start` on, _BATCH of them at most: taken under one acquire."""
        handle = self._acquire()
        try:
            end = min(start + _BATCH, _native.entry_count(handle))
            record = _native.Entry()
            reference = ctypes.byref(record)
            entry_at, string_at, owner = _native.entry_at, ctypes.string_at, self._token
            batch = []
            for index in range(start, end):
                if entry_at(handle, index, reference) != 0:
                    break
                batch.append(Entry(owner, index, string_at(record.name, record.name_length), record.length,
                                   record.section, record.flags))
            return batch
        finally:
            self._release()

    def __iter__(self) -> Iterator[Entry]:
        start = 0
        while True:
            batch = self._batch(start)
            if not batch:
                return
            for entry in batch:
                if self._handle is None:
                    raise ValueError(_CLOSED)
                yield entry
            start += len(batch)

    def __getitem__(self, index: int) -> Entry:
        if not isinstance(index, int):
            index = operator.index(index)
        handle = self._acquire()
        try:
            count = _native.entry_count(handle)
            position = index + count if index < 0 else index
            entry = self._entry(handle, position) if 0 <= position < count else None
        finally:
            self._release()
        if entry is None:
            raise IndexError("entry index out of range: %d of %d" % (index, count))
        return entry

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, (str, bytes, bytearray, memoryview)):
            return False
        return self.find(name) is not None

    def find(self, name: Union[str, bytes], ignore_case: bool = False) -> Optional[Entry]:
        """The first entry in directory order named `name` (str or bytes), or None. With
        `ignore_case`, ASCII letters match in either case, as the Windows viewer resolves links."""
        raw = _name_bytes(name)
        index = ctypes.c_size_t()
        handle = self._acquire()
        try:
            if _native.find(handle, raw, len(raw), 1 if ignore_case else 0, ctypes.byref(index)) != Status.OK:
                return None
            return self._entry(handle, index.value)
        finally:
            self._release()

    # -- reads --

    def _locate(self, handle: int, name: Union[str, bytes, Entry]) -> tuple:
        """(index, length, flags, name as str) of the entry `name` names."""
        if isinstance(name, Entry):
            if name._owner is not self._token:
                self._check_entry(handle, name)
            return name.index, name.size, name.flags, name.name
        raw = name.encode("utf-8", "surrogateescape") if type(name) is str else _name_bytes(name)
        index = ctypes.c_size_t()
        record = _native.Entry()
        if (_native.find(handle, raw, len(raw), 0, ctypes.byref(index)) != 0
                or _native.entry_at(handle, index.value, ctypes.byref(record)) != 0):
            raise NoSuchEntry(_decode(raw), not self.info.directory_whole)
        return index.value, record.length, record.flags, name if type(name) is str else _decode(raw)

    def _check_entry(self, handle: int, entry: Entry) -> None:
        """Raises ValueError, saying why, unless this help file lists `entry` (an Entry of another
        handle) as it is: the same name, size, section and flags at its index."""
        record = _native.Entry()
        count = _native.entry_count(handle)
        if not 0 <= entry.index < count or _native.entry_at(handle, entry.index, ctypes.byref(record)) != Status.OK:
            why = "this one lists %d entries" % count
        else:
            raw = ctypes.string_at(record.name, record.name_length)
            if raw != entry.raw:
                why = "entry %d here is %r" % (entry.index, _decode(raw))
            elif (record.length, record.section, record.flags) != (entry.size, entry.section, entry.flags):
                why = ("here it is %d bytes in section %d with flags 0x%02x, not %d bytes in section %d with flags "
                       "0x%02x" % (record.length, record.section, record.flags, entry.size, entry.section, entry.flags))
            else:
                return
        raise ValueError("the entry %r (index %d) is not one of this help file's: %s" % (entry.name, entry.index, why))

    @staticmethod
    def _range(length: int, offset: Any, size: Any) -> tuple:
        offset = _count(offset, "offset", _native.UINT64_MAX)
        if offset > length:
            raise ValueError("offset %d is past the end of the object (%d bytes)" % (offset, length))
        if size is None:
            size = length - offset
        else:
            size = _count(size, "size", _native.UINT64_MAX)
            if size > length - offset:
                raise ValueError("%d bytes at offset %d reach past the end of the object (%d bytes)"
                                 % (size, offset, length))
        if size > min(_native.SIZE_MAX, _native.BYTES_MAX):
            raise MemoryError("%d bytes do not fit in memory here" % size)
        return offset, size

    def _lost(self, status: int, name: str) -> Exception:
        if status == Status.IS_FOLDER:
            return IsADirectoryError(errno.EISDIR, "the entry is a folder, which has no bytes", name)
        if status == Status.NOT_FOUND:
            return NoSuchEntry(name)
        if status == Status.INVALID_ARGUMENT:
            return ValueError("the library refused the read of %r" % name)
        said = self._pending.pop(threading.get_ident(), []) if self._pending else []
        return ObjectLost(name, _status_text(status), _status(status), said)

    def read(self, name: Union[str, bytes, Entry], offset: int = 0, size: Optional[int] = None,
             ignore_case: bool = False) -> bytes:
        """The bytes of the object `name` (a str or bytes name, or an Entry: of this handle, or of
        another that lists it alike, such as a copy of this one or another open of the same file):
        `size` bytes at `offset` of it, by default all of them from `offset` on. With
        `ignore_case`, a name is found with ASCII letters in either case where it is not found as
        given (as the help viewer finds it).

        Raises ObjectLost when they cannot be had exactly as stored (a range is read where its
        own bytes can be had, even where other bytes of the object cannot), NoSuchEntry (a
        KeyError) when no entry bears the name, IsADirectoryError for a folder, ValueError for a
        range outside the object, a closed handle or an Entry this help file does not list (the
        message says what differs), TypeError for a name or number of the wrong type. The GIL is
        released while the library reads.
        """
        if ignore_case and not isinstance(name, Entry):
            name = self.find(name) or self.find(name, ignore_case=True) or name
        # The guard of _acquire and _release, written out: this is the path every read takes.
        lock = self._lock
        with lock:
            handle = self._handle
            if handle is None:
                raise ValueError(_CLOSED)
            self._busy += 1
        try:
            if type(name) is Entry and name._owner is self._token:
                index, length, flags, shown = name.index, name.size, name.flags, None
            else:
                index, length, flags, shown = self._locate(handle, name)
            if flags & FOLDER:
                raise IsADirectoryError(errno.EISDIR, "the entry is a folder, which has no bytes",
                                        shown if shown is not None else name.name)
            if type(offset) is int and offset == 0 and size is None and length <= _native.BYTES_MAX:
                size = length
            else:
                offset, size = self._range(length, offset, size)
            if _new_bytes is not None and size:
                # Read straight into the bytes object that is returned.
                data = _new_bytes(None, size)
                status = _native.read(handle, index, offset, data, size)
            else:
                buffer = _scratch_buffer(size) if size <= _SCRATCH_MAX else ctypes.create_string_buffer(size)
                status = _native.read(handle, index, offset, buffer, size)
                data = ctypes.string_at(buffer, size) if status == 0 else b""
            if status == 0:
                if self._pending:
                    self._pending.pop(threading.get_ident(), None)
                return data
        finally:
            with lock:
                self._busy -= 1
                if self._busy == 0 and self._idle is not None:
                    self._idle.set()
        raise self._lost(status, shown if shown is not None else name.name)

    def read_into(self, name: Union[str, bytes, Entry], buffer: Any, offset: int = 0) -> int:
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
                if self._pending:
                    self._pending.pop(threading.get_ident(), None)
                return size
        finally:
            self._release()
        raise self._lost(status, shown)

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

    def text(self, name: Union[str, bytes, Entry], ignore_case: bool = False) -> str:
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
            raise Error("the help file's facts cannot be read: %s" % _status_text(status))
        raw = RawInfo(record.title or b"", record.default_topic or b"", record.contents_file or b"",
                      record.index_file or b"")
        codec = "utf-8"
        if record.code_page:
            try:
                codec = codecs.lookup("cp%d" % record.code_page).name
            except LookupError:
                pass
        text = [value.decode(codec, "replace") for value in raw]
        self._info = _document.complete_info(
            self, Info(text[0], text[1], text[2], text[3], record.language, record.code_page, status == Status.OK, raw),
            record)
        return self._info

    # -- extraction --

    def extract(self, outdir: Union[str, bytes, "os.PathLike[Any]"]) -> Extraction:
        """Writes the help file's tree into the new directory `outdir`, as the chmtree command
        does, and returns what the command would print, as an Extraction (a list of Events).

        `outdir` must not exist (FileExistsError): it is made here (mode 0o777 less the umask).
        Every entry whose name begins with "/" becomes a folder or a file holding its bytes;
        missing folders are made; the container's bookkeeping is not written; names that would
        lead outside `outdir` are passed over (an Event SKIPPED); nothing is written through a
        link; a file whose bytes cannot be had comes out empty (an Event LOST). A fatal condition
        (a folder or file that cannot be made, a write that fails) raises ExtractionFailed; what
        was written before it stays.

        The handle's `threads` decide how many threads write. On the main thread, Ctrl-C
        (KeyboardInterrupt) stops the extraction: the files being written at that moment are
        removed, what was written before stays, and the KeyboardInterrupt goes on.
        """
        path = os.fspath(outdir)
        handle = self._acquire()
        try:
            os.mkdir(path)
            flags = os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
            try:
                fd = os.open(path, flags)
            except OSError:
                # As the command does when it cannot enter what it made; a link that took its
                # place stays.
                try:
                    os.rmdir(path)
                except OSError:
                    pass
                raise
            try:
                return self._extract_into(handle, fd)
            finally:
                os.close(fd)
        finally:
            self._release()

    def _extract_into(self, handle: int, fd: int) -> Extraction:
        events = Extraction()
        fatal: List[str] = []

        def on_event(context: Any, pointer: Any) -> None:
            event = pointer.contents
            text = event.text.decode("utf-8", "surrogateescape") if event.text else ""
            if event.kind == EventKind.FATAL:
                fatal.append(text)
                return
            name = _decode(event.name) if event.name is not None else None
            kind = EventKind(event.kind) if event.kind in EventKind._value2member_map_ else event.kind
            events.append(Event(kind, name, _status(event.status), text))

        callback = _native.EVENT_FUNCTION(on_event)
        stop = _native.SigAtomic(0)
        options = _native.ExtractOptions(ctypes.sizeof(_native.ExtractOptions), callback, None, ctypes.pointer(stop))
        result = _native.ExtractResult(ctypes.sizeof(_native.ExtractResult))
        status = _interruptible(
            lambda: _native.extract_into(handle, fd, ctypes.byref(options), ctypes.byref(result)), stop)
        if status == Status.OK:
            events.entries = result.entries
            events.missing = result.missing
            return events
        if status == Status.EXTRACT_FAILED:
            raise ExtractionFailed("".join(fatal), list(events))
        if status == Status.EXTRACT_INTERRUPTED:
            raise KeyboardInterrupt
        raise Error("the extraction could not start: %s" % _status_text(status))


def _interruptible(call: Any, stop: Any) -> int:
    """Runs the library call `call` so that Ctrl-C can stop it: on the main thread, the call goes
    on a thread of its own while this one waits, sets `stop` on KeyboardInterrupt, waits for the
    call to end and raises the KeyboardInterrupt again. Elsewhere it is called directly (signals
    reach only the main thread)."""
    if threading.current_thread() is not threading.main_thread():
        return call()
    outcome: List[Any] = []
    # Whether the call has ended is told by an Event of its own: after a KeyboardInterrupt
    # inside Thread.join, Python 3.11 may take the thread for ended while it still runs.
    done = threading.Event()
    # Whether the call has begun, or never will: decided under the lock, by the thread as it
    # begins or by this one on a KeyboardInterrupt, whichever comes first. Thread.start tells
    # nothing: a KeyboardInterrupt can come inside it after the thread was made, before it has
    # an ident, and the thread then runs all the same.
    gate = threading.Lock()
    began = [False]
    cancelled = [False]

    def run() -> None:
        with gate:
            if cancelled[0]:
                return
            began[0] = True
        try:
            outcome.append(call())
        except BaseException as error:  # pragma: no cover - a ctypes call raises nothing itself
            outcome.append(error)
        finally:
            done.set()

    mask = getattr(signal, "pthread_sigmask", None)
    try:
        worker = threading.Thread(target=run, name="chmtree-extract", daemon=True)
        # SIGINT is held back on the new thread, and so on the library's threads after it, so
        # that the signal's handler runs on another thread (this one, while it waits) and never
        # cuts a system call of theirs short.
        held = mask(signal.SIG_BLOCK, {signal.SIGINT}) if mask is not None else None
        try:
            worker.start()
        finally:
            if mask is not None:
                mask(signal.SIG_SETMASK, held)
        # The timeout lets Python run its signal handlers while the call goes on.
        while not done.wait(0.05):
            pass
    except BaseException:
        # The call must be over before the directory is closed: a second Ctrl-C cuts neither
        # this decision nor the wait short.
        while True:
            try:
                with gate:
                    cancelled[0] = not began[0]
                if began[0]:
                    stop.value = 1
                    done.wait()
                break
            except BaseException:
                pass
        raise
    if isinstance(outcome[0], BaseException):  # pragma: no cover
        raise outcome[0]
    return outcome[0]


# ---- opening ---------------------------------------------------------------------------------


Source = Union[str, "os.PathLike[Any]", bytes, bytearray, memoryview, BinaryIO]


def _descriptor(file: Any) -> Optional[int]:
    """The descriptor of a file object that is a regular file on disk, whose bytes are those it
    reads, else None. A file object of another kind (gzip.GzipFile, whose fileno() is that of the
    compressed file; a pipe, which cannot be read at positions) is read through read()."""
    raw = file
    if isinstance(raw, (io.BufferedReader, io.BufferedRandom)):
        raw = raw.raw
    if not isinstance(raw, io.FileIO):
        return None
    try:
        fd = file.fileno()
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
    except (OSError, ValueError):
        return None
    if isinstance(file, io.BufferedRandom):
        file.flush()
    return fd


def _read_whole(file: Any) -> bytes:
    """The whole of a file object's data: from its start where it can seek (its position is put
    back), else from where it stands to its end."""
    try:
        seekable = file.seekable()
    except (AttributeError, OSError, ValueError):
        seekable = False
    if seekable:
        position = file.tell()
        file.seek(0)
        try:
            data = file.read()
        finally:
            file.seek(position)
    else:
        data = file.read()
    if not isinstance(data, bytes):
        if isinstance(data, (bytearray, memoryview)):
            return bytes(data)
        raise TypeError("the file must be opened in binary mode: read() gave %s" % type(data).__name__)
    return data


def open(source: Source, max_memory: Optional[int] = None, threads: Optional[int] = None) -> HelpFile:
    """Opens a help file: a path (str or os.PathLike), its bytes (bytes, bytearray, memoryview),
    or a binary file object.

    A file object that is a regular file on disk is read through a descriptor of its own (the
    whole file, whatever its position; the file object may be closed at once); any other (io.BytesIO,
    gzip.open(...), a pipe) is read whole into memory first, from its start where it can seek.
    bytes are read in place and kept for as long as the handle; a bytearray or memoryview is
    copied. A path given as bytes can be passed as os.fsdecode(path).

    `max_memory`: the most decoded data the handle keeps cached for later reads, in bytes
    (default 256 MiB; reads go on under any cap, decoding again what is no longer held).
    `threads`: how many threads extract() may write with (default: as many as the processors,
    at most 10). Reads never start threads.

    Raises FileNotFoundError, PermissionError, IsADirectoryError (and other OSErrors) as the
    system says, NotAHelpFile when nothing in the file reads as a help file's directory,
    MemoryError when its directory does not fit in memory, TypeError or ValueError for an
    argument of the wrong type or value. Use it as a context manager, or call close().
    """
    if max_memory is not None:
        max_memory = _count(max_memory, "max_memory", _native.UINT64_MAX)
    if threads is not None:
        threads = _count(threads, "threads", _native.UINT_MAX)

    if isinstance(source, (bytes, bytearray, memoryview)):
        return _open_bytes(source, max_memory, threads)
    if isinstance(source, (str, os.PathLike)):
        return _open_path(source, max_memory, threads)
    if hasattr(source, "read"):
        return _open_file_object(source, max_memory, threads)
    raise TypeError("chmtree.open needs a path, bytes or a binary file, not %s" % type(source).__name__)


def _open_bytes(source: Any, max_memory: Optional[int], threads: Optional[int]) -> HelpFile:
    """open() of bytes (kept as they are), a bytearray or a memoryview (copied)."""
    keep = source if isinstance(source, bytes) else bytes(source)
    return _open_handle(_Source(_FROM_BYTES, None, None, None, max_memory, threads), keep, None)


def _open_path(source: Any, max_memory: Optional[int], threads: Optional[int]) -> HelpFile:
    """open() of a path (str or os.PathLike)."""
    path = os.fspath(source)
    filename = path if isinstance(path, str) else os.fsdecode(path)
    if b"\0" in os.fsencode(path):
        raise ValueError("embedded null byte in the path")
    # Where it is opened again: the path as given, below the directory that was current, not
    # made shorter by taking ".." away (which a link on the way would make another path).
    where = filename
    if not os.path.isabs(where):
        try:
            where = os.path.join(os.getcwd(), where)
        except OSError:
            pass
    return _open_handle(_Source(_FROM_PATH, filename, where, None, max_memory, threads), None, None)


def _open_file_object(source: Any, max_memory: Optional[int], threads: Optional[int]) -> HelpFile:
    """open() of a binary file object: through a descriptor of its own where it is a regular file
    on disk, else read whole into memory."""
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file must be opened in binary mode ('rb'), not as text")
    name = getattr(source, "name", None)
    described = _Source(_FROM_FILE, name if isinstance(name, str) else None, None, None, max_memory, threads)
    fd = _descriptor(source)
    if fd is not None:
        # A descriptor of the handle's own, so that the file object may be closed or
        # collected while the handle lives, and its number never comes to mean another file.
        return _open_handle(described, None, os.dup(fd))
    return _open_handle(described, _read_whole(source), None)


# What a handle was opened from (HelpFile._source).
_FROM_PATH = "a path"
_FROM_BYTES = "bytes"
_FROM_FILE = "a file object"


class _Source(NamedTuple):
    """What a handle was opened from, and with which options: what a copy of it, or the handle a
    pickle of it gives, opens again."""

    origin: str                # _FROM_PATH, _FROM_BYTES or _FROM_FILE
    filename: Optional[str]    # the path as given, or the file object's name; None for bytes
    path: Optional[str]        # a path: where it is opened again
    size: Optional[int]        # a path: the file's size once it was opened (None: not known)
    max_memory: Optional[int]
    threads: Optional[int]


def _open_handle(source: _Source, keep: Optional[bytes], fd: Optional[int]) -> HelpFile:
    """Opens a handle on `source`: the path it names, else the descriptor `fd` (which becomes the
    handle's, and is closed here if the open fails), else the bytes `keep`."""
    options = _native.Options()
    _native.options_init(ctypes.byref(options))
    if source.max_memory is not None:
        options.max_memory = source.max_memory
    if source.threads is not None:
        options.threads = source.threads

    messages: List[str] = []
    pending: dict = {}

    def on_message(context: Any, line: Optional[bytes]) -> None:
        text = line.decode("utf-8", "surrogateescape") if line else ""
        if text.endswith("\n"):
            text = text[:-1]
        messages.append(text)
        pending.setdefault(threading.get_ident(), []).append(text)

    callback = _native.MESSAGE_FUNCTION(on_message)
    options.message = callback

    handle = _native.Handle()
    if source.origin == _FROM_PATH:
        status = _native.open_path(os.fsencode(source.path), ctypes.byref(options), ctypes.byref(handle))
    elif fd is not None:
        status = _native.open_fd(fd, ctypes.byref(options), ctypes.byref(handle))
    else:
        status = _native.open_memory(keep, len(keep), ctypes.byref(options), ctypes.byref(handle))
    error_number = ctypes.get_errno()

    if status == Status.OK:
        pending.clear()
        if source.origin == _FROM_PATH:
            # The size of what the handle reads, as near its open as can be told.
            try:
                source = source._replace(size=os.stat(source.path).st_size)
            except OSError:
                pass
        return HelpFile(handle.value, keep, fd, source, messages, pending, callback)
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
    raise Error("the help file cannot be opened: %s" % _status_text(status))


def _reopen(source: _Source, digest: bytes, doing: str) -> HelpFile:
    """A new handle on the path of `source`, which must still hold the help file it held: the
    same size and a directory of the same `digest`; else chmtree.Error says what differs."""
    chm = _open_handle(source, None, None)
    try:
        size = chm._source.size
        why = None
        if source.size is not None and size is not None and size != source.size:
            why = "it is %d bytes long, not %d" % (size, source.size)
        elif chm._directory_digest(chm._handle) != digest:  # no other thread has it yet
            why = "its directory is another"
        if why is not None:
            raise Error("cannot %s HelpFile: %s no longer holds the help file it was opened from (%s)"
                        % (doing, _printable(source.path), why))
    except BaseException:
        chm.close()
        raise
    return chm


def _unpickle(path: str, filename: Optional[str], size: Optional[int], max_memory: Optional[int],
              threads: Optional[int], digest: bytes) -> HelpFile:
    """The handle a pickle of one opened from a path gives: the path opened again (HelpFile.__reduce__)."""
    return _reopen(_Source(_FROM_PATH, filename, path, size, max_memory, threads), digest, "unpickle")
