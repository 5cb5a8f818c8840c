"""Handles under dask: a dask.bag over the entries of every corpus file, mapped by a function that
holds the handles (so each worker process unpickles them: their paths opened again), on a
LocalCluster of worker processes on the loopback, hashes every object as a serial run does; the
entries and losses it gives back are read by the parent's handles. Runs where dask.bag and
distributed import (Debian's python3-dask and python3-distributed): in the suite's interpreter,
else in Debian's python3; skipped, saying so, where neither has them."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import unittest
from typing import Optional

import support

DEBIAN_PYTHON = "/usr/bin/python3"

_SCRIPT = textwrap.dedent("""
    import hashlib, json, sys
    import dask.bag
    import distributed
    import chmtree

    def digest(helpfiles, which, entry):
        try:
            return [which, entry.name, hashlib.sha256(helpfiles[which].read(entry)).hexdigest()]
        except chmtree.ObjectLost as error:
            return [which, entry.name, error.line]

    if __name__ == "__main__":  # not in the workers, which import this file again
        handles = [chmtree.open(path) for path in sys.argv[1:]]
        entries = [(which, entry) for which, chm in enumerate(handles) for entry in chm if not entry.is_folder]
        serial = sorted(digest(handles, which, entry) for which, entry in entries)
        # Worker processes, on the loopback only, without the dashboard.
        with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=True, host="127.0.0.1",
                                      dashboard_address=None, worker_dashboard_address=None) as cluster, \\
                distributed.Client(cluster) as client:
            bag = dask.bag.from_sequence(entries, npartitions=12)
            # The handles travel inside the function, pickled as their paths.
            hashed = bag.map(lambda task: digest(handles, task[0], task[1])).compute()
            # Entries made in a worker come back and are read by the parent's handles.
            back = dask.bag.from_sequence(range(len(handles)), npartitions=len(handles)).map(
                lambda which: [e for e in handles[which] if not e.is_folder][:50]).compute()
            workers = len(client.scheduler_info()["workers"])
        again = [[chm.read(e) == chm.read(e.name) for e in mine] for chm, mine in zip(handles, back)]
        print(json.dumps({"same": sorted(hashed) == serial, "objects": len(serial), "workers": workers,
                          "back": [all(row) and len(row) > 0 for row in again]}))
""")


def dask_python() -> Optional[str]:
    """An interpreter that has dask.bag and distributed: this one, else Debian's."""
    for python in (sys.executable, DEBIAN_PYTHON):
        if not os.path.exists(python):
            continue
        probe = subprocess.run([python, "-c", "import dask.bag, distributed"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return python
    return None


class DaskBag(unittest.TestCase):
    def test_a_bag_over_handles_on_a_local_cluster_hashes_every_object_as_a_serial_run_does(self) -> None:
        containers = support.need_corpus(self)
        python = dask_python()
        if python is None:
            self.skipTest("dask.bag and distributed are not installed (Debian: apt-get install python3-dask "
                          "python3-distributed)")
        with support.TempDir() as scratch:
            script = os.path.join(scratch, "bag.py")
            with open(script, "w") as f:
                f.write(_SCRIPT)
            env = dict(os.environ, DASK_TEMPORARY_DIRECTORY=scratch, DASK_DISTRIBUTED__WORKER__DAEMON="False")
            done = subprocess.run([python, script] + [c.path for c in containers], cwd=scratch, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=500)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        result = __import__("json").loads(done.stdout.strip().splitlines()[-1])
        self.assertEqual(result["workers"], 3)
        self.assertTrue(result["same"], "the bag's hashes differ from the serial run's")
        self.assertEqual(result["back"], [True] * len(containers))
        self.assertGreater(result["objects"], 0)


if __name__ == "__main__":
    unittest.main()
