"""The library's statuses: what a call of it returns, and its words for each."""

from __future__ import annotations

import enum
from typing import Union

from . import _native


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
    LOST_OVER_LIMIT = 15

    @property
    def text(self) -> str:
        """The library's few words for it: "compressed data damaged", "not enough memory", ..."""
        return status_text(self)


def status_of(number: int) -> Union[Status, int]:
    """`number` as a Status, or as it is where this module does not know it (a newer library)."""
    try:
        return Status(number)
    except ValueError:
        return number


def status_text(number: int) -> str:
    """The library's words for the status `number`."""
    text: bytes = _native.status_text(number)
    return text.decode("utf-8", "replace")
