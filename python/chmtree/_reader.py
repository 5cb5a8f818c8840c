"""Objects read as they are asked for: HelpFile.open (a binary file object over one object, read a
range at a time through the library) and HelpFile.verify (every object read, nothing written)."""

from __future__ import annotations

import ctypes
import errno
import io
from typing import TYPE_CHECKING, Any, List, Optional, Union

from . import _native
from ._errors import ObjectLost
from ._records import FOLDER, Entry
from ._text import Name

if TYPE_CHECKING:  # pragma: no cover
    from ._helpfile import HelpFile

_new_bytes = _native.new_bytes
# The buffer of the io.BufferedReader that open() gives.
_BUFFER_SIZE = io.DEFAULT_BUFFER_SIZE
_BufferedReader = io.BufferedReader
# Objects up to this size are read into a bytes object made zeroed (bytes(size)), which is quicker
# for them than one made unfilled through a foreign call; larger ones into an unfilled one.
_ZEROED_MAX = 8192
# verify() reads an object of up to this many bytes whole, a larger one in pieces of this size.
VERIFY_PIECE = 16 << 20


class ObjectReader(io.RawIOBase):
    """The raw reader under HelpFile.open(): one object of a help file, read a range at a time
    through the library. Seekable; read-only; `name` is the object's name. It holds the help file
    open in the sense that it keeps the HelpFile object alive, but closing the HelpFile ends it:
    reads then raise ValueError."""

    # Each open() makes one, so it is made and checked with as few calls as can be: io.RawIOBase's
    # __init__ does nothing (it is not called), and the checks of a closed reader are written out.
    # Its attributes are slots, and `closed` is one of them rather than IOBase's property, which
    # each of io.BufferedReader's calls asks for; close() sets IOBase's own flag too, so that
    # IOBase's methods see the reader closed as well.
    __slots__ = ("_helpfile", "_index", "_length", "_flags", "_position", "_name", "closed")
    closed: bool

    def __init__(self, helpfile: "HelpFile", index: int, length: int, flags: int, name: Union[str, Entry]) -> None:
        self._helpfile = helpfile
        self._index = index
        self._length = length
        self._flags = flags
        self._position = 0
        self._name = name  # or the Entry, whose name is made into a str only when asked for
        self.closed = False

    @property
    def name(self) -> str:
        """The object's name ("/a/b.htm")."""
        name = self._name
        return name if type(name) is str else name.name  # type: ignore[union-attr]

    @property
    def mode(self) -> str:
        """"rb": objects are only read."""
        return "rb"

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    def readable(self) -> bool:
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        return True

    def seekable(self) -> bool:
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        return True

    def tell(self) -> int:
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_open()
        if whence == io.SEEK_SET:
            position = offset
        elif whence == io.SEEK_CUR:
            position = self._position + offset
        elif whence == io.SEEK_END:
            position = self._length + offset
        else:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % (whence,))
        if position < 0:
            raise OSError(errno.EINVAL, "negative seek position %d" % position)
        self._position = position
        return position

    def readinto(self, buffer: Any) -> int:
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        left = self._length - self._position
        if left <= 0:
            return 0  # at the end, or past it: told without a view of the buffer
        view = memoryview(buffer).cast("B")
        size = min(view.nbytes, left)
        if size <= 0:
            return 0
        target = ctypes.c_char.from_buffer(view)
        try:
            self._helpfile._read_at(self._index, self._position, ctypes.byref(target), size, self._name, self._flags)
        finally:
            del target
        self._position += size
        return size

    def readall(self) -> bytes:
        # In one piece: io.BufferedReader.read() hands this bytes object on as it is.
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        size = self._length - self._position
        if size <= 0:
            return b""
        data: bytes
        if size <= _ZEROED_MAX:
            # Made zeroed: quicker for a small object than made unfilled through a foreign call.
            data = bytes(size)
            self._helpfile._read_at(self._index, self._position, data, size, self._name, self._flags)
        elif _new_bytes is not None:
            data = _new_bytes(None, size)
            self._helpfile._read_at(self._index, self._position, data, size, self._name, self._flags)
        else:  # pragma: no cover - not CPython
            buffer = ctypes.create_string_buffer(size)
            self._helpfile._read_at(self._index, self._position, buffer, size, self._name, self._flags)
            data = buffer.raw
        self._position += size
        return data

    def close(self) -> None:
        if not self.closed:
            self.closed = True
            self.__dict__["__IOBase_closed"] = True

    def __repr__(self) -> str:
        return "<chmtree object reader %r of %r>" % (self.name, self._helpfile)


def open_object(helpfile: "HelpFile", name: Union[Name, Entry], mode: str) -> io.BufferedReader:
    """HelpFile.open: see there."""
    if mode not in ("r", "rb"):
        raise ValueError("open() takes mode 'r' or 'rb': help files are only read, not %r" % (mode,))
    shown: Union[str, Entry]
    if type(name) is Entry and name._owner is helpfile._token:
        if helpfile._handle is None:
            raise helpfile._closed_error()
        index, length, flags, shown = name.index, name.size, name.flags, name
    else:
        handle = helpfile._acquire()
        try:
            index, length, flags, shown = helpfile._locate(handle, name)
        finally:
            helpfile._release()
    if flags & FOLDER:
        raise IsADirectoryError(errno.EISDIR, "the entry is a folder, which has no bytes",
                                shown if type(shown) is str else shown.name)  # type: ignore[union-attr]
    # A small object gets a buffer of its own size (at least 1 byte), not the default's.
    return _BufferedReader(ObjectReader(helpfile, index, length, flags, shown),
                           length if 0 < length < _BUFFER_SIZE else _BUFFER_SIZE if length else 1)


def verify(helpfile: "HelpFile") -> List[ObjectLost]:
    """HelpFile.verify: see there."""
    lost: List[ObjectLost] = []
    buffer: Optional[Any] = None
    room = 0
    for entry in helpfile:
        if entry.flags & FOLDER or entry.size == 0:
            continue
        piece = min(entry.size, VERIFY_PIECE)
        if piece > room:
            buffer = None  # the smaller one given back first
            buffer = ctypes.create_string_buffer(piece)
            room = piece
        offset = 0
        try:
            while offset < entry.size:
                size = min(piece, entry.size - offset)
                helpfile._read_at(entry.index, offset, buffer, size, entry, entry.flags)
                offset += size
        except ObjectLost as error:
            lost.append(error)
    return lost
