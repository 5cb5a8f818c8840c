"""Runs the browser tests (test_browser.py) where headless Chromium is there, else says why not and
exits 77, which ctest takes for a skipped test: a missing browser never passes for a test passed."""

from __future__ import annotations

import sys
import unittest

import browser

if __name__ == "__main__":
    found = browser.chromium()
    if found is None:
        print("python.browser skipped: no Chromium found (Debian: apt-get install chromium; or set CHMTREE_CHROMIUM "
              "to its path)")
        sys.exit(77)
    print("python.browser: %s" % found)
    sys.stdout.flush()
    result = unittest.main(module="test_browser", exit=False, verbosity=2).result
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
