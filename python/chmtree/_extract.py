"""HelpFile.extract: the tree the chmtree command writes, through the library's extraction
(chmtree_extract_into), into a new directory or an empty one, whole or of some members; Ctrl-C
stops it."""

from __future__ import annotations

import ctypes
import errno
import os
import signal
import threading
from typing import TYPE_CHECKING, Any, Callable, Iterable, List, Optional

from . import _lifecycle, _native
from ._errors import Error, ExtractionFailed
from ._records import INTERNAL, Entry, Event, EventKind, Extraction
from ._status import Status, status_of, status_text

if TYPE_CHECKING:  # pragma: no cover
    from ._helpfile import HelpFile, Member, PathLike

_DIRECTORY_FLAGS = (os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | getattr(os, "O_NOFOLLOW", 0)
                    | getattr(os, "O_CLOEXEC", 0))


def _indexes(helpfile: "HelpFile", handle: int, members: Iterable["Member"]) -> List[int]:
    """The directory indexes of the members given, in the order given."""
    if isinstance(members, (str, bytes, bytearray, memoryview, Entry)):
        raise TypeError("members must be a list of names or entries, not one %s" % type(members).__name__)
    indexes = []
    for member in members:
        if not isinstance(member, (str, bytes, bytearray, memoryview, Entry)):
            raise TypeError("a member must be a name (str or bytes) or a chmtree.Entry, not %s" % type(member).__name__)
        index, _, flags, name = helpfile._locate(handle, member)
        if flags & INTERNAL:
            raise ValueError("%r is the container's bookkeeping, which an extraction does not write" % name)
        indexes.append(index)
    return indexes


def _empty(fd: int, path: str) -> bool:
    """Whether the directory open as `fd` holds nothing."""
    try:
        return not os.listdir(fd)
    except TypeError:  # pragma: no cover - a system where listdir takes no descriptor
        return not os.listdir(path)


def extract(helpfile: "HelpFile", outdir: "PathLike", members: Optional[Iterable["Member"]],
            exist_ok: bool) -> Extraction:
    """HelpFile.extract: see there."""
    path = os.fspath(outdir)
    try:
        return _extract(helpfile, path, members, exist_ok)
    except KeyboardInterrupt:
        # Stopped by the interpreter's exit (on another thread than the main one, which waits
        # for the exit here, its handle given back), or by Ctrl-C.
        if _lifecycle.exiting:
            _lifecycle.refuse_after_exit()
        raise


def _extract(helpfile: "HelpFile", path: Any, members: Optional[Iterable["Member"]], exist_ok: bool) -> Extraction:
    handle = helpfile._acquire()
    try:
        only = None if members is None else _indexes(helpfile, handle, members)
        made = True
        try:
            os.mkdir(path)
        except FileExistsError:
            if not exist_ok:
                raise
            made = False
        try:
            fd = os.open(path, _DIRECTORY_FLAGS)
        except OSError:
            # As the command does when it cannot enter what it made; a link that took its place
            # stays.
            if made:
                try:
                    os.rmdir(path)
                except OSError:
                    pass
            raise
        try:
            if not made and not _empty(fd, os.fsdecode(path)):
                raise OSError(errno.ENOTEMPTY, os.strerror(errno.ENOTEMPTY), os.fsdecode(path))
            return extract_into(helpfile, handle, fd, only)
        finally:
            os.close(fd)
    finally:
        helpfile._release()


def extract_into(helpfile: "HelpFile", handle: int, fd: int, only: Optional[List[int]]) -> Extraction:
    """The extraction of the open handle `handle` below the directory `fd`: of the entries at the
    indexes `only`, or of all where it is None."""
    events = Extraction()
    fatal: List[str] = []

    def on_event(context: Any, pointer: Any) -> None:
        event = pointer.contents
        text = event.text.decode("utf-8", "surrogateescape") if event.text else ""
        if event.kind == EventKind.FATAL:
            fatal.append(text)
            return
        name = event.name.decode("utf-8", "surrogateescape") if event.name is not None else None
        kind = EventKind(event.kind) if event.kind in EventKind._value2member_map_ else event.kind
        events.append(Event(kind, name, status_of(event.status), text))

    callback = _native.EVENT_FUNCTION(on_event)
    stop = _native.SigAtomic(0)
    options = _native.ExtractOptions(ctypes.sizeof(_native.ExtractOptions), callback, None, ctypes.pointer(stop))
    chosen = None
    if only is not None:
        chosen = (ctypes.c_size_t * max(len(only), 1))(*only)
        options.only = ctypes.cast(chosen, ctypes.POINTER(ctypes.c_size_t))
        options.only_count = len(only)
    result = _native.ExtractResult(ctypes.sizeof(_native.ExtractResult))
    # At the interpreter's exit the flag is set, so that the exit does not wait for the whole tree.
    with helpfile._lock:
        helpfile._stops.append(stop)
    try:
        status = _interruptible(
            lambda: int(_native.extract_into(handle, fd, ctypes.byref(options), ctypes.byref(result))), stop)
    finally:
        with helpfile._lock:
            helpfile._stops.remove(stop)
    del chosen
    if status == Status.OK:
        events.entries = result.entries
        events.missing = result.missing
        return events
    if status == Status.EXTRACT_FAILED:
        raise ExtractionFailed("".join(fatal), list(events))
    if status == Status.EXTRACT_INTERRUPTED:
        raise KeyboardInterrupt
    raise Error("the extraction could not start: %s" % status_text(status))


def _interruptible(call: Callable[[], int], stop: Any) -> int:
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
    result: int = outcome[0]
    return result
