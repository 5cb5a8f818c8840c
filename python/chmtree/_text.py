"""Names and numbers as the module takes and shows them: a stored name as str and back, a name as
the chmtree command shows it, and the checks of the numbers a caller passes."""

from __future__ import annotations

import operator
from typing import Union

Name = Union[str, bytes, bytearray, memoryview]


def decode(raw: bytes) -> str:
    """A name as str: UTF-8, with any other byte as a lone surrogate (as os.fsdecode does), so
    that the str always leads back to the same bytes."""
    return raw.decode("utf-8", "surrogateescape")


def name_bytes(name: Name) -> bytes:
    """A name given as str or bytes, as the bytes the help file stores."""
    if isinstance(name, str):
        return name.encode("utf-8", "surrogateescape")
    if isinstance(name, (bytes, bytearray, memoryview)):
        return bytes(name)
    raise TypeError("a name must be str, bytes or a chmtree.Entry, not %s" % type(name).__name__)


def printable(name: str) -> str:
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


def shown_path(name: str) -> str:
    """The path the command names an object by: its name without the leading "/"."""
    return printable(name[1:] if name.startswith("/") else name)


def count(value: object, what: str, limit: int) -> int:
    """`value` as a count of at most `limit`: TypeError for what is no integer, ValueError for a
    negative or too large one, each naming `what`."""
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None
    if number < 0:
        raise ValueError("%s must not be negative: %d" % (what, number))
    if number > limit:
        raise ValueError("%s is too large: %d" % (what, number))
    return number
