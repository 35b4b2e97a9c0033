#!/usr/bin/python3
"""Runs end-to-end test files, each test case in its own private namespace.

    /usr/bin/python3 tests/e2e/run.py [-k PATTERN] [--timeout S] [--jobs N] test_startup.py ...

For every test case the runner starts
    unshare --mount --net --pid --fork --kill-child --mount-proc python3 run.py --inner FILE ID
which sets up loopback networking, /etc/hosts and a trust store with the run's test CA (see
harness/namespace.py) and runs that one case with unittest. With --jobs N, up to N cases of a
file run at once, each still in its own namespaces. With --slots DIR:N, every run.py given the
same DIR runs at most N cases at once between them (ctest runs several files at once). Needs
root. Ends with the line "N passed, N failed, N skipped" and a non-zero status when a case
failed or timed out.
"""

import argparse
import concurrent.futures
import contextlib
import fcntl
import importlib.util
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import namespace, names  # noqa: E402
from harness.case import ARTIFACTS_ENV, PKI_ENV  # noqa: E402
from harness.pki import Pki, make_pki  # noqa: E402

RESULT_ENV = "PARVELL_E2E_RESULT"


def load_module(path):
    path = Path(path).resolve()
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[path.stem] = module
    spec.loader.exec_module(module)
    return module


def case_ids(path, pattern):
    suite = unittest.defaultTestLoader.loadTestsFromModule(load_module(path))

    def flatten(item):
        if isinstance(item, unittest.TestSuite):
            for child in item:
                yield from flatten(child)
        else:
            yield item

    ids = [test.id() for test in flatten(suite)]
    return [i for i in ids if not pattern or pattern in i]


def run_inner(path, case_id):
    work = Path(tempfile.mkdtemp(prefix="parvell-ns-"))
    try:
        namespace.setup(work, Pki(Path(os.environ[PKI_ENV])))
        namespace.use_private_temp(work)
        load_module(path)
        suite = unittest.defaultTestLoader.loadTestsFromName(case_id)
        result = unittest.TextTestRunner(stream=sys.stderr, verbosity=2).run(suite)
        # One case a run: it failed when any of its checks (subtests included) failed.
        failed = not result.wasSuccessful()
        skipped = not failed and bool(result.skipped)
        counts = {"passed": int(not failed and not skipped), "failed": int(failed),
                  "skipped": int(skipped)}
        Path(os.environ[RESULT_ENV]).write_text(json.dumps(counts))
        return 0 if counts["failed"] == 0 else 1
    finally:
        namespace.end_all_other_processes()
        shutil.rmtree(work, ignore_errors=True)


class CaseSlots:
    """At most `count` cases at once between every runner that uses `directory`: a case holds
    a lock on one of the files slot-0 ... slot-<count-1> there while it runs. The kernel drops
    the lock of a runner that dies, so a killed run leaves no slot taken."""

    def __init__(self, directory, count):
        self._directory = Path(directory)
        self._directory.mkdir(parents=True, exist_ok=True)
        self._count = count

    @contextlib.contextmanager
    def taken(self):
        while True:
            # A random order, so that no runner always wins the first free slot.
            for index in random.sample(range(self._count), self._count):
                fd = os.open(self._directory / f"slot-{index}", os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    os.close(fd)
                    continue
                try:
                    yield
                finally:
                    os.close(fd)
                return
            time.sleep(0.05)


def parse_slots(text):
    directory, _, count = text.rpartition(":")
    if not directory or not count.isdigit() or int(count) < 1:
        raise argparse.ArgumentTypeError(f"not DIR:N with N at least 1: {text!r}")
    return CaseSlots(directory, int(count))


def run_case(path, case_id, pki_dir, artifacts, timeout, slots=None):
    with slots.taken() if slots else contextlib.nullcontext():
        return run_case_now(path, case_id, pki_dir, artifacts, timeout)


def run_case_now(path, case_id, pki_dir, artifacts, timeout):
    with tempfile.NamedTemporaryFile(prefix="parvell-result-", delete=False) as handle:
        result_file = Path(handle.name)
    env = dict(os.environ)
    env.update({namespace.MARKER: "1", PKI_ENV: str(pki_dir), RESULT_ENV: str(result_file),
                ARTIFACTS_ENV: str(artifacts)})
    command = namespace.unshare_prefix() + [sys.executable, str(Path(__file__).resolve()),
                                            "--inner", str(path), case_id]
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, start_new_session=True,
                               preexec_fn=namespace.die_with_parent)
    try:
        process.wait(timeout)
        timed_out = False
    except subprocess.TimeoutExpired:
        # Killing unshare kills the namespace's first process, and with it every process
        # of the case.
        process.kill()
        process.wait()
        timed_out = True
    elapsed = time.monotonic() - started
    try:
        counts = json.loads(result_file.read_text() or "{}")
    except ValueError:
        counts = {}
    finally:
        result_file.unlink(missing_ok=True)
    if timed_out:
        print(f"TIMEOUT {case_id} after {timeout:.0f}s", file=sys.stderr)
        return {"passed": 0, "failed": 1, "skipped": 0}
    if not counts:
        print(f"CRASHED {case_id}: exit status {process.returncode}, no result", file=sys.stderr)
        return {"passed": 0, "failed": 1, "skipped": 0}
    print(f"[{elapsed:5.1f}s] {case_id}", file=sys.stderr)
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("-k", dest="pattern", help="run only cases whose id contains this")
    parser.add_argument("--timeout", type=float, default=180.0, help="seconds per case")
    parser.add_argument("--artifacts", help="where failures leave screenshots and logs")
    parser.add_argument("--jobs", type=int, default=1,
                        help="cases of a file that run at once (each in its own namespaces)")
    parser.add_argument("--slots", type=parse_slots, metavar="DIR:N",
                        help="at most N cases at once between every run.py given this DIR")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    if args.inner:
        return run_inner(args.files[0], args.files[1])

    if os.geteuid() != 0:
        print("end-to-end tests need root (private mount and network namespaces)",
              file=sys.stderr)
        return 2
    artifacts = Path(args.artifacts or tempfile.mkdtemp(prefix="parvell-e2e-artifacts-"))
    pki_dir = Path(tempfile.mkdtemp(prefix="parvell-pki-"))
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    try:
        make_pki(pki_dir, names.certificate_names())
        with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
            for path in args.files:
                runs = [pool.submit(run_case, path, case_id, pki_dir, artifacts, args.timeout,
                                    args.slots)
                        for case_id in case_ids(path, args.pattern)]
                for run in runs:
                    for key, value in run.result().items():
                        totals[key] += value
    finally:
        shutil.rmtree(pki_dir, ignore_errors=True)
    if artifacts.is_dir() and not any(artifacts.iterdir()):
        artifacts.rmdir()
    print(f"{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    if totals["failed"]:
        print(f"artifacts of failed cases: {artifacts}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
