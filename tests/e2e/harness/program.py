"""Launching the program under test (path from PARVELL_BINARY) and observing the process."""

import enum
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from .waiting import wait_for


class Streams(enum.Enum):
    CAPTURE = "capture"  # standard output and error go to files the test can read
    CLOSED = "closed"    # all three standard streams are closed when the program starts


def binary_path():
    path = os.environ.get("PARVELL_BINARY")
    if not path:
        raise RuntimeError("PARVELL_BINARY is not set")
    return path


def _close_standard_streams():
    for fd in (0, 1, 2):
        try:
            os.close(fd)
        except OSError:
            pass


class Program:
    """One run of a program. Its output goes to files, so a chatty program never blocks on a
    full pipe and the test can read what it wrote so far at any time."""

    def __init__(self, argv, env, cwd=None, streams=Streams.CAPTURE, user=None):
        """`user`: a uid to run the program as (with the same gid), for cases that need an
        unprivileged user."""
        self.argv = [str(a) for a in argv]
        self.started_at = None
        self._output_dir = Path(tempfile.mkdtemp(prefix="parvell-out-"))
        self.stdout_path = self._output_dir / "stdout"
        self.stderr_path = self._output_dir / "stderr"
        if streams is Streams.CLOSED:
            stdio = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, preexec_fn=_close_standard_streams)
        else:
            stdio = dict(stdin=subprocess.DEVNULL, stdout=open(self.stdout_path, "wb"),
                         stderr=open(self.stderr_path, "wb"))
        self.started_at = time.monotonic()
        if user is not None:
            stdio.update(user=user, group=user, extra_groups=[])
        self.process = subprocess.Popen(self.argv, env=env, cwd=cwd, start_new_session=True,
                                        **stdio)
        for name in ("stdout", "stderr"):
            stream = stdio.get(name)
            if hasattr(stream, "close"):
                stream.close()

    @property
    def pid(self):
        return self.process.pid

    @property
    def stdout(self):
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    @property
    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    @property
    def returncode(self):
        return self.process.poll()

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=10.0):
        """Waits for the end of the process and returns its exit status (negative: signal)."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.argv[0]} still running after {timeout:.1f}s") from None

    def signal(self, sig):
        if self.running():
            self.process.send_signal(sig)

    def kill(self):
        """Ends the program and every process it started (its session's process group)."""
        if self.running():
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            pass

    def discard_output(self):
        shutil.rmtree(self._output_dir, ignore_errors=True)

    def standard_stream_targets(self):
        """Where file descriptors 0, 1 and 2 of the running process point."""
        return [os.readlink(f"/proc/{self.pid}/fd/{fd}") for fd in (0, 1, 2)]

    def describe(self):
        return (f"command: {' '.join(self.argv)}\nexit status: {self.returncode}\n"
                f"--- stdout ---\n{self.stdout[-4000:]}\n--- stderr ---\n{self.stderr[-4000:]}")

    def wait_for_output(self, text, timeout=10.0):
        return wait_for(lambda: text in self.stdout, timeout, what=f"{text!r} on standard output")
