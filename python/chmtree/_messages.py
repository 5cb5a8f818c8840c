"""What the library says about a help file, kept for HelpFile.messages and handed to the losses it
bears on.

The library says a line through the handle's message function, on whatever thread made it speak.
Each handle keeps the first MESSAGES_KEPT lines it hears (HelpFile.messages) and counts the rest
(HelpFile.messages_dropped), so that a long-lived handle that is told the same thing on every
read does not grow without bound. A read takes the lines said on its own thread while it ran from
a short record of the latest ones; and the lines the library says only once, when it first reads
the compressed section (the warning that the section's data is not as long as its table says),
are kept aside and handed to every loss of an object in that section, which they may explain.
"""

from __future__ import annotations

import collections
import threading
from typing import Any, Deque, List, Optional, Tuple

#: How many of the lines said about one help file HelpFile.messages keeps: the first ones.
MESSAGES_KEPT = 1000

# How many of the latest lines are kept with the thread that made the library say them: enough
# for the few lines one read makes the library say while others read the same handle.
_RECENT = 256

# Lines said once, when the compressed section is first read, that bear on every later loss in it.
_SECTION_NOTES = ("Warning: Content Length not same as Compressed Length",)
_NOTES_KEPT = 8


class Said:
    """The lines said about one help file: the first kept, the rest counted, the latest with
    their thread, the section's notes aside."""

    __slots__ = ("kept", "dropped", "heard", "recent", "notes")

    def __init__(self) -> None:
        self.kept: List[str] = []
        self.dropped = 0
        self.heard = 0  # lines heard so far: a read's mark
        self.recent: Deque[Tuple[int, int, str]] = collections.deque(maxlen=_RECENT)
        self.notes: List[str] = []

    def hear(self, context: Any, line: Optional[bytes]) -> None:
        """The handle's message function (chmtree_options.message)."""
        text = line.decode("utf-8", "surrogateescape") if line else ""
        if text.endswith("\n"):
            text = text[:-1]
        self.heard += 1
        self.recent.append((self.heard, threading.get_ident(), text))
        if len(self.kept) < MESSAGES_KEPT:
            self.kept.append(text)
        else:
            self.dropped += 1
        if text.startswith(_SECTION_NOTES) and text not in self.notes and len(self.notes) < _NOTES_KEPT:
            self.notes.append(text)

    def since(self, mark: int, compressed: bool) -> List[str]:
        """What was said on this thread after `mark` (a value of `heard`), and for an object of the
        compressed section, the section's notes besides."""
        me = threading.get_ident()
        lines = [text for heard, ident, text in list(self.recent) if heard > mark and ident == me]
        if compressed:
            lines.extend(note for note in self.notes if note not in lines)
        return lines
