"""HelpFile.contents: many objects read in the order their bytes lie in the help file, through
chmtree_read_each, which decodes each part of the compressed data once. The library reads on a
thread of its own while the caller takes the objects one by one, a few held between them."""

from __future__ import annotations

import ctypes
import queue
import threading
from typing import TYPE_CHECKING, Any, Dict, Iterable, Iterator, List, Optional, Tuple, Union

from . import _native
from ._errors import ObjectLost
from ._records import FOLDER, Entry
from ._text import Name

if TYPE_CHECKING:  # pragma: no cover
    from ._helpfile import HelpFile

# Batches read ahead of the caller at most, and what makes a batch: this many objects, or bytes.
AHEAD = 4
BATCH_OBJECTS = 256
BATCH_BYTES = 4 << 20
_DONE = object()


def contents(helpfile: "HelpFile", names: Optional[Iterable[Union[Name, Entry]]],
             lost: str) -> Iterator[Tuple[Entry, Union[bytes, ObjectLost]]]:
    if lost not in ("raise", "yield"):
        raise ValueError("lost must be 'raise' or 'yield', not %r" % (lost,))
    entries: Dict[int, Entry] = {entry.index: entry for entry in helpfile}
    only: Optional[List[int]] = None
    if names is not None:
        handle = helpfile._acquire()
        try:
            only = []
            for name in names:
                index, _, flags, shown = helpfile._locate(handle, name)
                if flags & FOLDER:
                    raise IsADirectoryError(21, "the entry is a folder, which has no bytes", shown)
                only.append(index)
        finally:
            helpfile._release()
    given: "queue.Queue[Any]" = queue.Queue(AHEAD)
    stop = threading.Event()
    parts: List[bytes] = []

    batch: List[Any] = []
    held = [0]

    def hand_over() -> bool:
        """Puts the batch in the queue for the caller; False where the caller has gone."""
        while not stop.is_set():
            try:
                given.put(list(batch), timeout=0.1)
                batch.clear()
                held[0] = 0
                return True
            except queue.Full:
                continue
        return False

    def on_each(_context: Any, index: int, status: int, offset: int, data: Any, length: int) -> int:
        if status != 0:
            parts.clear()
            batch.append((index, status))
        else:
            parts.append(ctypes.string_at(data, length) if length else b"")
            if offset + length < entries[index].size:
                return 0
            batch.append((index, parts[0] if len(parts) == 1 else b"".join(parts)))
            held[0] += offset + length
            parts.clear()
        if len(batch) < BATCH_OBJECTS and held[0] < BATCH_BYTES:
            return 0
        return 0 if hand_over() else 1

    callback = _native.EACH_FUNCTION(on_each)
    options = _native.ReadEachOptions()
    _native.read_each_options_init(ctypes.byref(options))
    chosen: Any = None
    if only is not None:
        chosen = (ctypes.c_size_t * max(len(only), 1))(*only)
        options.only = ctypes.cast(chosen, ctypes.POINTER(ctypes.c_size_t))
        options.only_count = len(only)
    # Pieces of 16 MiB at most are handed over, a larger object joined from them.
    options.piece = 16 << 20
    outcome: List[int] = []

    def run() -> None:
        handle = helpfile._acquire()
        try:
            outcome.append(_native.read_each(handle, ctypes.byref(options), callback, None))
        finally:
            helpfile._release()
            if batch:
                hand_over()
            while True:
                try:
                    given.put(_DONE, timeout=0.1)
                    break
                except queue.Full:
                    if stop.is_set():
                        break

    mark = helpfile._said.heard
    reader = threading.Thread(target=run, name="chmtree contents", daemon=True)
    reader.start()
    try:
        while True:
            items = given.get()
            if items is _DONE:
                break
            for index, data in items:
                entry = entries[index]
                if isinstance(data, int):
                    error = helpfile._lost(data, entry.name, mark, entry.flags)
                    if lost == "raise":
                        raise error
                    yield entry, error  # type: ignore[misc]
                else:
                    yield entry, data
        if outcome and outcome[0] not in (0, 14):
            raise helpfile._lost(outcome[0], helpfile.filename or "")
    finally:
        stop.set()
        while reader.is_alive():
            try:
                given.get(timeout=0.1)
            except queue.Empty:
                pass
        reader.join()
        del chosen
