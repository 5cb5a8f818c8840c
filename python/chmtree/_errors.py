"""The module's exceptions (and, handed on from _status, the library's statuses).

Every exception here pickles and unpickles to an equal one (its attributes whole), so that one
raised in a worker process (multiprocessing, dask) reaches the parent as it was raised.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, List, Optional, Tuple, Union

from ._status import Status, status_of, status_text
from ._text import printable, shown_path

if TYPE_CHECKING:  # pragma: no cover
    from ._records import Event


class Error(Exception):
    """Base class of this module's own exceptions."""


class NotAHelpFile(Error):
    """Nothing in the file reads as a help file's directory: another kind of file, an empty one,
    or one cut short before its directory. `filename` is the path (None for bytes)."""

    def __init__(self, filename: Optional[str]) -> None:
        super().__init__(filename)
        self.filename = filename

    def __str__(self) -> str:
        where = printable(self.filename) if self.filename is not None else "the data"
        return "%s: no directory of a help file found in it (not a CHM file, or cut short)" % where

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.filename,))


class ObjectLost(Error):
    """The bytes of an object could not be had exactly as stored.

    `name` is the object's name ("/a/b.htm"), `reason` the library's words for why ("compressed
    data damaged"), `status` the Status, `filename` the help file's path (or the file object's
    name; None for bytes), `messages` what the library said about the help file that bears on the
    loss: the lines it said while reading the object (such as "Compression method not LZXC:
    ..."), and for an object of the compressed section the warning about the section's length it
    said once, when the section was first read ("Warning: Content Length not same as ...").

    `line` is the chmtree command's line for the same loss ("Couldn't read a/b.htm: compressed
    data damaged"); str() of it begins with the help file's name, as an OSError's names its file:
    "manual.chm: Couldn't read a/b.htm: compressed data damaged" ("<bytes>: ..." for a help file
    opened from bytes, "<file object>: ..." for a file object without a name).
    """

    def __init__(self, name: str, reason: str, status: Union[Status, int], messages: List[str],
                 filename: Optional[str] = None, source: str = "<bytes>") -> None:
        super().__init__(name, reason, status)
        self.name = name
        self.reason = reason
        self.status = status
        self.messages = messages
        self.filename = filename
        self._source = source

    @property
    def line(self) -> str:
        """The chmtree command's line for this loss: "Couldn't read PATH: REASON"."""
        return "Couldn't read %s: %s" % (shown_path(self.name), self.reason)

    def __str__(self) -> str:
        where = printable(self.filename) if self.filename is not None else self._source
        return "%s: %s" % (where, self.line)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.name, self.reason, self.status, self.messages, self.filename, self._source))


class NoSuchEntry(Error, KeyError):
    """No entry bears the name (also a KeyError, as zipfile's getinfo raises). `cut_short`: the help
    file is cut short inside its directory, so that the entry may be among what was lost."""

    def __init__(self, name: str, cut_short: bool = False) -> None:
        super().__init__(name)
        self.name = name
        self.cut_short = cut_short

    def __str__(self) -> str:
        if self.cut_short:
            return ("no entry named %r: the help file is cut short (its directory ends early), and the entry may "
                    "be among what was lost" % self.name)
        return "no entry named %r" % self.name

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.name, self.cut_short))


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

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.text, self.events))
