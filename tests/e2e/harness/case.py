"""unittest base class: each test gets a fresh desktop, HOME, session bus and test service."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from . import namespace, names
from .desktop import Display, Home, SessionBus, base_environment
from .pki import Pki
from .program import Program, Streams, binary_path
from .service import TestService
from .x11 import Screen

PKI_ENV = "PARVELL_E2E_PKI"
ARTIFACTS_ENV = "PARVELL_E2E_ARTIFACTS"
# A directory for the reports of a sanitizer build of the program (scripts/sanitizers.sh): each
# launch writes into a directory of its own there, since process ids repeat from case to case in
# the private PID namespaces and a report file named after one would overwrite an earlier one.
SANITIZER_LOGS_ENV = "PARVELL_E2E_SANITIZER_LOGS"


def sanitizer_log_env():
    """ASAN_OPTIONS and UBSAN_OPTIONS as given, plus a fresh log_path for this launch."""
    root = os.environ.get(SANITIZER_LOGS_ENV)
    if not root:
        return {}
    directory = tempfile.mkdtemp(prefix="launch-", dir=root)
    os.chmod(directory, 0o777)  # some cases run the program as another user
    env = {}
    for variable, name in (("ASAN_OPTIONS", "asan"), ("UBSAN_OPTIONS", "ubsan")):
        given = os.environ.get(variable, "")
        env[variable] = ":".join(filter(None, (given, f"log_path={directory}/{name}")))
    return env


TIMINGS_ENV = "PARVELL_TEST_TIMINGS"


def timings_env(timings):
    """The variable that sets a test build's timings (whole seconds by name); nothing for none."""
    if not timings:
        return {}
    return {TIMINGS_ENV: ",".join(f"{name}={int(seconds)}" for name, seconds in timings.items())}


class E2ETestCase(unittest.TestCase):
    """Runs inside the private namespace that tests/e2e/run.py sets up for every case.

    Class settings: START_SERVICE (the test service listens from the start), HTTP_PORT (also
    serve plain HTTP on that port, None for no), TEST_TIMINGS (the timings a test build of the
    program takes when it starts, see tests/e2e/README.md; `self.test_timings` is a case's own
    copy, which it may change before a launch).
    """

    START_SERVICE = True
    HTTP_PORT = 80
    TEST_TIMINGS = {}

    def setUp(self):
        if not namespace.inside():
            self.skipTest("end-to-end tests run through tests/e2e/run.py")
        self.pki = Pki(Path(os.environ[PKI_ENV]))
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.bus = SessionBus(self.home.root).start()
        self.addCleanup(self.bus.stop)
        self.display = Display().start()
        self.addCleanup(self.display.stop)
        self.screen = Screen(self.display.name, self.desktop_env())
        self.addCleanup(self.screen.close)
        self.service = TestService(self.pki, https_port=443, http_port=self.HTTP_PORT)
        self.addCleanup(self.service.stop)
        if self.START_SERVICE:
            self.service.start()
        self._programs = []
        self.test_timings = dict(self.TEST_TIMINGS)

    def tearDown(self):
        # tearDown runs before the cleanups: the artifacts of a failure are collected while
        # the desktop and the program are still there.
        self._collect_artifacts_on_failure()

    def desktop_env(self, extra=None):
        env = self.display.env(self.home.env(base_environment()))
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        env.update(extra or {})
        return env

    def launch(self, args=(), env=None, cwd=None, streams=Streams.CAPTURE, binary=None,
               user=None):
        """Starts the program (PARVELL_BINARY unless `binary` is given, as `user` when given); it
        is killed at the end of the test if still running."""
        env = {**sanitizer_log_env(), **timings_env(self.test_timings), **(env or {})}
        program = Program([binary or binary_path(), *args], self.desktop_env(env),
                          cwd=cwd or self.home.root, streams=streams, user=user)
        self._programs.append(program)
        self.addCleanup(program.discard_output)
        self.addCleanup(program.kill)
        return program

    def main_window(self, program, timeout=20.0, predicate=None):
        """The program's window titled with the product name."""
        return self.screen.find_window(pid=program.pid, title=names.PRODUCT_NAME,
                                       predicate=predicate, timeout=timeout,
                                       what=f"the {names.PRODUCT_NAME!r} window")

    # Failure diagnostics ----------------------------------------------------------------------

    def _failed_so_far(self):
        """Whether setUp, the test method or one of its subtests has failed. The outcome's
        success flag cannot tell: unittest sets it afresh for tearDown, which runs as a part of
        its own. The failures are in the result already."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        return any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in result.errors + result.failures)

    def _collect_artifacts_on_failure(self):
        if not self._failed_so_far():
            return
        directory = Path(os.environ.get(ARTIFACTS_ENV) or tempfile.gettempdir()) / self.id()
        directory.mkdir(parents=True, exist_ok=True)
        try:
            self.screen.screenshot(directory / "screen.png")
        except Exception as error:  # noqa: BLE001 - diagnostics must not hide the failure
            print(f"screenshot failed: {error}", file=sys.stderr)
        (directory / "service.txt").write_text(self.service.describe())
        for index, program in enumerate(self._programs):
            (directory / f"program-{index}.txt").write_text(program.describe())
        if self.home.log_file.exists():
            shutil.copy(self.home.log_file, directory / "Parvell.log")
        print(f"\nartifacts of {self.id()}: {directory}", file=sys.stderr)
        for index, program in enumerate(self._programs):
            print(f"--- program {index} ---\n{program.describe()}", file=sys.stderr)
        print(f"--- service ---\n{self.service.describe()}", file=sys.stderr)
