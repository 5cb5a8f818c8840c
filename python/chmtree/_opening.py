"""Opening a help file from a path, bytes or a file object (chmtree.open), and zipfile's quick
check of whether something is one (chmtree.is_helpfile)."""

from __future__ import annotations

import io
import os
import stat
from typing import Any, BinaryIO, Optional, Union

from . import _native
from ._errors import NotAHelpFile
from ._helpfile import FROM_BYTES, FROM_FILE, FROM_PATH, HelpFile, _Source, open_handle
from ._text import count

#: What chmtree.open takes: a path (str, bytes or os.PathLike), a help file's bytes, or a binary
#: file object.
Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", bytearray, memoryview, BinaryIO]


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
        fd: int = file.fileno()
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
        max_memory = count(max_memory, "max_memory", _native.UINT64_MAX)
    if threads is not None:
        threads = count(threads, "threads", _native.UINT_MAX)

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
    return open_handle(_Source(FROM_BYTES, None, None, None, max_memory, threads), keep, None)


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
    return open_handle(_Source(FROM_PATH, filename, where, None, max_memory, threads), None, None)


def _open_file_object(source: Any, max_memory: Optional[int], threads: Optional[int]) -> HelpFile:
    """open() of a binary file object: through a descriptor of its own where it is a regular file
    on disk, else read whole into memory."""
    if isinstance(source, io.TextIOBase):
        raise TypeError("the file must be opened in binary mode ('rb'), not as text")
    name = getattr(source, "name", None)
    described = _Source(FROM_FILE, name if isinstance(name, str) else None, None, None, max_memory, threads)
    fd = _descriptor(source)
    if fd is not None:
        # A descriptor of the handle's own, so that the file object may be closed or
        # collected while the handle lives, and its number never comes to mean another file.
        return open_handle(described, None, os.dup(fd))
    return open_handle(described, _read_whole(source), None)


def is_helpfile(source: Source) -> bool:
    """Whether `source` (a path, bytes or a binary file object, as open() takes) holds a help file,
    as zipfile.is_zipfile() tells of a ZIP archive: True where the library finds and reads its
    directory (a file cut short inside its directory still is one; chmtree.open tells what it
    lost), False where it does not (another kind of file, an empty one, one cut short inside its
    headers) and where the file cannot be opened (OSError), as is_zipfile gives. It opens the
    directory and closes it again; a file object's position is left where it was."""
    try:
        helpfile = open(source)
    except (NotAHelpFile, OSError):
        return False
    helpfile.close()
    return True
