"""The records the module hands out: an entry of the directory, the help file's facts, an
extraction's events."""

from __future__ import annotations

import enum
from typing import Any, List, NamedTuple, Optional, Tuple, Union

from . import _document
from ._status import Status
from ._text import decode

# What an entry is (Entry.flags).
FOLDER = 0x01      #: a name that ends in "/": a folder, which has no bytes
INTERNAL = 0x02    #: the container's bookkeeping ("::DataSpace/NameList"); not extracted
SYSTEM = 0x04      #: a help compiler's system file: "/#..." or "/$..."
UNSAFE = 0x08      #: a name an extraction passes over ("/../x", "//x", longer than 255 bytes)
COMPRESSED = 0x10  #: its bytes lie in the compressed section


class Entry:
    """One entry of the help file's directory, as zipfile's ZipInfo is one member of an archive.

    `raw` is the name as stored (bytes), `name` the same as str (exactly the UTF-8 text where the
    bytes are UTF-8; any other byte as a lone surrogate, as os.fsdecode gives it); `size` the
    object's length in bytes, `section` the content section that holds it, `index` its place in
    directory order, `flags` the FOLDER, INTERNAL, SYSTEM, UNSAFE and COMPRESSED bits.
    `filename` and `file_size` are zipfile's names for `name` and `size`. Unlike a ZipInfo it has
    no date, no CRC and no compressed size: the format stores none for an object.

    An Entry is read by the handle it came from and by any other handle that lists the same entry
    at its index (a copy of the handle, one unpickled, another open of the same file). It pickles
    as what identifies it there: its index, name, size, section and flags.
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
        """The name as str ("/a/b.htm")."""
        return decode(self.raw)

    @property
    def filename(self) -> str:
        """zipfile's name for `name`."""
        return decode(self.raw)

    @property
    def file_size(self) -> int:
        """zipfile's name for `size`."""
        return self.size

    def is_dir(self) -> bool:
        """Whether the entry is a folder (its name ends in "/"), as ZipInfo.is_dir() tells."""
        return bool(self.flags & FOLDER)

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

    def __copy__(self) -> "Entry":
        return Entry(self._owner, self.index, self.raw, self.size, self.section, self.flags)

    def __deepcopy__(self, memo: Any) -> "Entry":
        return self.__copy__()

    def __reduce__(self) -> Tuple[Any, ...]:
        # Not the handle it came from: that is no part of the entry, and cannot be pickled.
        return (Entry, (None, self.index, self.raw, self.size, self.section, self.flags))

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
    default_entry: Optional[Entry] = None
    contents_entry: Optional[Entry] = None
    contents_named: bool = False
    index_entry: Optional[Entry] = None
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

    kind: Union[EventKind, int]
    name: Optional[str]
    status: Union[Status, int]
    text: str

    def __str__(self) -> str:
        return self.text.rstrip("\n")


class Extraction(List[Event]):
    """What an extraction tells: the list of its events in the command's order, with `entries`
    (the files and folders the help file lists for the tree, or of those given as members) and
    `missing` (those of them lost or passed over). Empty, with `missing` 0, when the tree is
    complete."""

    entries: int = 0
    missing: int = 0

    @property
    def summary(self) -> Optional[str]:
        """The command's last line where something is missing ("N of M files and folders could
        not be extracted"), else None."""
        if not self.missing:
            return None
        return "%d of %d files and folders could not be extracted" % (self.missing, self.entries)
