"""Headless Chromium for the browser tests: where it is, and the DOM or a screenshot of a page.

Chromium is the one CHMTREE_CHROMIUM names, else `chromium` (Debian's package), `chromium-browser`
or `google-chrome` on PATH. It runs headless with a fresh profile and without the background
traffic it would otherwise try (this machine's network is closed); --no-sandbox only when running
as root, where Chromium will not start without it.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from typing import List, Optional


def chromium() -> Optional[str]:
    named = os.environ.get("CHMTREE_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def _run(arguments: List[str], timeout: float) -> bytes:
    program = chromium()
    if program is None:
        raise RuntimeError("no Chromium")
    profile = tempfile.mkdtemp(prefix="chmtree-chromium-")
    try:
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        done = subprocess.run([program, *flags, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)
        if done.returncode != 0:
            raise RuntimeError("chromium exited %d: %s" % (done.returncode, done.stderr.decode("utf-8", "replace")[-2000:]))
        return done.stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def dump_dom(url: str, wait_ms: int = 5000, timeout: float = 120) -> str:
    """The DOM of the page at `url` once it has loaded (and `wait_ms` of its virtual time passed)."""
    return _run(["--virtual-time-budget=%d" % wait_ms, "--dump-dom", url], timeout).decode("utf-8", "replace")


def screenshot(url: str, path: str, width: int = 1280, height: int = 800, wait_ms: int = 5000,
               timeout: float = 120) -> None:
    """A PNG of the page at `url`, as a window of `width` x `height` shows it."""
    _run(["--virtual-time-budget=%d" % wait_ms, "--window-size=%d,%d" % (width, height), "--hide-scrollbars",
          "--screenshot=" + os.path.abspath(path), url], timeout)
