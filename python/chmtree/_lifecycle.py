"""The handles of this process through a fork and through the interpreter's exit.

After os.fork(), the child has only the thread that forked: a handle that another thread was
using at that moment may be in the middle of a library call that will never end there (a lock of
the library's held), so the child leaves it alone and says so when it is used; every other handle
reads on in the child as in the parent.

At the interpreter's exit, before it begins to tear itself down, every handle still open is
closed: extractions under way are told to stop, the calls under way on other (daemon) threads are
waited for, and a call another thread begins after that waits for the exit rather than reach a
library whose caller is going away. Nothing the library does (a message from one of its
extraction threads, the end of a read) then meets an interpreter that is no longer there.
"""

from __future__ import annotations

import atexit
import os
import threading
import weakref
from typing import TYPE_CHECKING, NoReturn

if TYPE_CHECKING:  # pragma: no cover
    from ._helpfile import HelpFile

# Every handle open in this process.
handles: "weakref.WeakSet[HelpFile]" = weakref.WeakSet()

# Set when the interpreter's exit has begun (the atexit handler below has run).
exiting = False


def park() -> NoReturn:
    """Where a thread other than the main one calls into a help file once the exit has begun: it
    waits for the exit, which ends it."""
    threading.Event().wait()
    raise AssertionError("unreachable")  # pragma: no cover


def refuse_after_exit() -> None:
    """A call beginning once the exit has begun: another thread waits for the exit (park); the main
    thread, in a later exit handler, gets ValueError."""
    if threading.current_thread() is not threading.main_thread():
        park()
    raise ValueError("the interpreter is exiting: no help file can be read any more")


def _after_fork_in_child() -> None:
    for helpfile in list(handles):
        helpfile._forked()


def _at_exit() -> None:
    global exiting
    exiting = True
    for helpfile in list(handles):
        helpfile._shut_down()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)
atexit.register(_at_exit)
