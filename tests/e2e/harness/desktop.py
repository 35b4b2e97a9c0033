"""The desktop a test case runs in: Xvfb with openbox, a private session bus, a fresh HOME."""

import os
import select
import shutil
import subprocess
import tempfile
from pathlib import Path

from . import names
from .waiting import wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 1000


def _stop(process, timeout=5.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Display:
    """Xvfb on a display number it picks itself, with openbox managing its windows."""

    def __init__(self, width=SCREEN_WIDTH, height=SCREEN_HEIGHT, window_manager=True):
        self.width, self.height = width, height
        self._window_manager = window_manager
        self.xvfb = None
        self.openbox = None
        self.name = None

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            # Xvfb writes the number and the newline separately; the pipe stays open until the
            # newline is in, or Xvfb dies of SIGPIPE writing it.
            received = b""
            while not received.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 15)
                chunk = os.read(read_end, 32) if ready else b""
                if not chunk:
                    break
                received += chunk
            number = received.decode().strip()
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not number:
            _stop(self.xvfb)
            raise RuntimeError("Xvfb did not report its display number")
        self.name = f":{number}"
        if self._window_manager:
            self.openbox = subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env(os.environ),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(self._window_manager_running, 15, what="openbox to manage the display")
        return self

    def _window_manager_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(os.environ),
                             capture_output=True, text=True).stdout
        return "window id" in out

    def env(self, base):
        env = dict(base)
        env["DISPLAY"] = self.name
        return env

    def stop(self):
        _stop(self.openbox)
        _stop(self.xvfb)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SessionBus:
    """A private D-Bus session bus on a socket in `directory`."""

    def __init__(self, directory):
        self.socket = Path(directory) / "session-bus"
        self.address = f"unix:path={self.socket}"
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.address}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.socket.exists() or self.process.poll() is not None, 10,
                 what="the session bus socket")
        if self.process.poll() is not None:
            raise RuntimeError("dbus-daemon ended at start")
        return self

    def stop(self):
        _stop(self.process)

    def restart(self):
        """Ends the bus daemon, which closes every connection to it, and starts a new one at the
        same address, as when a desktop session's bus is restarted."""
        self.stop()
        self.socket.unlink(missing_ok=True)
        return self.start()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Home:
    """A fresh HOME with its own XDG directories, and the paths of the program's files in it."""

    def __init__(self, root=None):
        self._owned = root is None
        self.root = Path(root or tempfile.mkdtemp(prefix="parvell-home-"))
        self.config = self.root / ".config"
        self.state = self.root / ".local" / "state"
        self.data = self.root / ".local" / "share"
        self.cache = self.root / ".cache"
        self.runtime = self.root / "runtime"
        for directory in (self.config, self.state, self.data, self.cache, self.runtime):
            directory.mkdir(parents=True, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    @property
    def app_state_dir(self):
        return self.state / names.IDENTIFIER

    @property
    def log_file(self):
        return self.app_state_dir / f"{names.PRODUCT_NAME}.log"

    @property
    def window_state_file(self):
        return self.app_state_dir / ".window-state.json"

    @property
    def website_data_dir(self):
        return self.data / names.IDENTIFIER

    @property
    def single_instance_socket(self):
        return self.runtime / (names.IDENTIFIER.replace(".", "_") + "_si.sock")

    def read_log(self):
        return self.log_file.read_text(errors="replace") if self.log_file.exists() else ""

    def wait_for_log(self, text, timeout=10.0):
        """Waits until the log file holds `text` and returns the first line that does."""
        def probe():
            return next((line for line in self.read_log().splitlines() if text in line), None)
        return wait_for(probe, timeout, what=f"{text!r} in {self.log_file}")

    def env(self, base):
        env = dict(base)
        env.update(HOME=str(self.root), XDG_CONFIG_HOME=str(self.config),
                   XDG_STATE_HOME=str(self.state), XDG_DATA_HOME=str(self.data),
                   XDG_CACHE_HOME=str(self.cache), XDG_RUNTIME_DIR=str(self.runtime),
                   NO_AT_BRIDGE="1")
        return env

    def remove(self):
        if self._owned:
            shutil.rmtree(self.root, ignore_errors=True)


def base_environment():
    """The environment programs start from: the runner's, less what could reach the host's
    desktop session or change how the program under test behaves."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "WEBKIT_",
                                "PYTHON", "VIRTUAL_ENV", "PYENV"))
           and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "HOME")}
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", GDK_BACKEND="x11")
    return env

