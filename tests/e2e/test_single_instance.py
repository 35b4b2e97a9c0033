"""Single instance on the real program: a second launch hands over to the running instance and
brings its window forward without showing anything of its own; a socket file left by a killed
instance does not stop the next start; launches at the same instant leave one instance."""

import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from Xlib import X, display as xdisplay

from harness import E2ETestCase, REPORT_SCRIPT, Program, names, wait_for
from harness.program import binary_path
from harness.sni_watcher import SniWatcher
from harness.window_checks import WindowCreations, wait_at_front

PAGE = (f"<!doctype html><html><head><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>"
        "<body><script>report('loaded', {})</script></body></html>")
# Ending is what the tests check; how fast is measured by bench/app/second_launch.py. The bound
# only keeps a launch that does not end from hanging the test.
LAUNCH_ENDS_WITHIN = 10.0
# After "--" even what looks like an option is handed over (before it, an unknown option is
# refused: test_desktop_start.py).
EXTRA_ARGUMENTS = ["--", "--new-window", "https://evil.example/x", "two words", "ärger", ""]
SIMULTANEOUS_LAUNCHES = 20


class SingleInstanceCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)
        self.watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(self.watcher.stop)

    def start_first(self):
        loads = len(self.service.reports("loaded"))
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        # The page is in: the web view's processes are up and have made their windows.
        self.service.wait_for_report("loaded", timeout=30, count=loads + 1)
        item = self.watcher.wait_for_item(timeout=30)
        # The window hides on close only once the program knows a tray host shows its item.
        self.watcher.wait_for_property_read("IsStatusNotifierHostRegistered",
                                            sender=item.unique_name, timeout=15)
        item.get("Id")
        wait_at_front(self, window.id, what="the first show to focus the window")
        return program, window

    def launch_again(self, args=(), cwd=None):
        """A later launch; waits for its end and answers it."""
        later = self.launch(args, cwd=cwd)
        later.wait(LAUNCH_ENDS_WITHIN)
        return later


class SecondLaunchTest(SingleInstanceCase):
    def test_second_launch_ends_at_once_and_the_first_window_comes_forward(self):
        first, window = self.start_first()
        item = self.watcher.items[0]
        page_loads = len(self.service.reports("loaded"))
        elsewhere = tempfile.mkdtemp(prefix="parvell-elsewhere-")
        self.addCleanup(os.rmdir, elsewhere)

        def hidden_by_close():
            self.screen.request_close(window.id)
            self.screen.wait_until(window.id, lambda w: not w.viewable and not w.iconic,
                                   what="the closed window to be hidden")

        def minimized():
            self.screen.minimize(window.id)
            self.screen.wait_until(window.id, lambda w: w.iconic, what="the window minimized")

        for name, put_away in [("hidden by a close", hidden_by_close), ("minimized", minimized)]:
            with self.subTest(name):
                put_away()
                creations = WindowCreations(self.display.name)
                self.addCleanup(creations.close)
                later = self.launch_again(EXTRA_ARGUMENTS, cwd=elsewhere)
                self.assertEqual(later.returncode, 0, later.describe())
                wait_at_front(self, window.id, what=f"the first window to come forward ({name})")
                # The later launch never opened the display: no new X client made a window.
                self.assertEqual(creations.by_new_clients(), [],
                                 "windows of a new X client appeared during the second launch")
                self.assertEqual(later.stderr, "", later.describe())

        # One tray item all along, one window, and the arguments did nothing to the page.
        self.assertEqual([i.unique_name for i in self.watcher.registrations], [item.unique_name])
        self.assertEqual([w.id for w in self.screen.windows(title=names.PRODUCT_NAME)],
                         [window.id])
        self.assertEqual(len(self.service.reports("loaded")), page_loads)
        self.assertTrue(first.running(), first.describe())


class StartupMessages:
    """Records the startup-notification messages that X clients broadcast on the root window
    (_NET_STARTUP_INFO_BEGIN and _NET_STARTUP_INFO, 20 bytes each), reassembled."""

    def __init__(self, display_name):
        self._connection = xdisplay.Display(display_name)
        self._connection.screen().root.change_attributes(event_mask=X.PropertyChangeMask)
        self._begin = self._connection.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self._more = self._connection.intern_atom("_NET_STARTUP_INFO")
        self._connection.sync()
        self._lock = threading.Lock()
        self._messages = []
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        partial = {}
        while not self._stopping.is_set():
            while self._connection.pending_events():
                event = self._connection.next_event()
                if event.type != X.ClientMessage or event.client_type not in (self._begin,
                                                                              self._more):
                    continue
                _, data = event.data
                key = event.window.id
                text = (b"" if event.client_type == self._begin else partial.get(key, b""))
                text += bytes(data)
                if b"\0" in text:
                    partial.pop(key, None)
                    with self._lock:
                        self._messages.append(text[:text.index(b"\0")].decode(errors="replace"))
                else:
                    partial[key] = text
            time.sleep(0.05)

    def messages(self):
        with self._lock:
            return list(self._messages)

    def close(self):
        self._stopping.set()
        self._thread.join(5)
        self._connection.close()


def startup_id(display_name, window_id):
    """The window's _NET_STARTUP_ID, or None."""
    connection = xdisplay.Display(display_name)
    try:
        window = connection.create_resource_object("window", window_id)
        prop = window.get_full_property(connection.intern_atom("_NET_STARTUP_ID"),
                                        X.AnyPropertyType)
        if prop is None:
            return None
        value = prop.value
        return value.decode() if isinstance(value, bytes) else str(value)
    finally:
        connection.close()


class ActivationTokenTest(SingleInstanceCase):
    def test_the_window_comes_forward_with_the_later_launchs_token(self):
        first, window = self.start_first()
        messages = StartupMessages(self.display.name)
        self.addCleanup(messages.close)
        cases = [
            ("DESKTOP_STARTUP_ID", "launcher-4242-testhost-parvell-desktop-1_TIME98765"),
            ("XDG_ACTIVATION_TOKEN", "wayland-style token 7f3a"),
        ]
        for variable, token in cases:
            with self.subTest(variable):
                self.screen.request_close(window.id)
                self.screen.wait_until(window.id, lambda w: not w.viewable,
                                       what="the closed window to be hidden")
                later = self.launch(env={variable: token})
                later.wait(LAUNCH_ENDS_WITHIN)
                self.assertEqual(later.returncode, 0, later.describe())
                wait_at_front(self, window.id, what="the window to come forward")
                self.assertEqual(startup_id(self.display.name, window.id), token)
                # The running instance tells the launcher that its launch is complete (blanks,
                # quotes and backslashes escaped, as the message format wants).
                escaped = "".join("\\" + c if c in ' "\\' else c for c in token)
                wait_for(lambda: f'remove: ID="{escaped}"' in messages.messages(), 10,
                         what=f"the launch feedback for {token!r} to end: {messages.messages()}")

        # A token that fails the check travels nowhere; the window still comes forward.
        self.screen.request_close(window.id)
        self.screen.wait_until(window.id, lambda w: not w.viewable, what="the window hidden")
        oversized = "x" * 257
        later = self.launch(env={"DESKTOP_STARTUP_ID": oversized})
        later.wait(LAUNCH_ENDS_WITHIN)
        self.assertEqual(later.returncode, 0, later.describe())
        wait_at_front(self, window.id, what="the window to come forward without a token")
        self.assertNotEqual(startup_id(self.display.name, window.id), oversized)
        self.assertFalse(any(oversized in m for m in messages.messages()))
        self.assertTrue(first.running(), first.describe())


def accept_queue(path):
    """Connections waiting to be accepted on the listening Unix socket at `path`."""
    out = subprocess.run(["ss", "-xlnH", "src", str(path)], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[2])


def hand_over(path, message):
    """What a later launch does: connect, write, close."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(str(path))
        client.sendall(message)


class EarlyHandOverTest(SingleInstanceCase):
    def test_hand_over_before_the_window_exists_is_harmless(self):
        # With the X server stopped the instance listens but cannot open the display, so the
        # hand-overs surely arrive before its window exists.
        xvfb = self.display.xvfb
        xvfb.send_signal(signal.SIGSTOP)
        self.addCleanup(xvfb.send_signal, signal.SIGCONT)
        first = self.launch()
        path = self.home.single_instance_socket
        wait_for(lambda: path.is_socket() and hand_over(path, b"") is None, 30,
                 what="the instance to listen")
        launch = b"/elsewhere\0\0" + b"\0".join([binary_path().encode(), b"--early"])
        for _ in range(3):
            hand_over(path, launch)
        # The listener takes one connection after another: once this last, empty one is
        # accepted, the hand-overs before it have been handled.
        hand_over(path, b"")
        wait_for(lambda: not first.running() or accept_queue(path) == 0, 15,
                 what="the hand-overs to be handled")
        self.assertTrue(first.running(), f"a hand-over ended the instance\n{first.describe()}")
        xvfb.send_signal(signal.SIGCONT)

        # The delayed first show brings the window up, and the instance still listens.
        window = self.main_window(first, timeout=30, predicate=lambda w: w.viewable)
        wait_at_front(self, window.id, what="the first show to focus the window")
        self.screen.minimize(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic, what="the window minimized")
        later = self.launch_again()
        self.assertEqual(later.returncode, 0, later.describe())
        wait_at_front(self, window.id, what="the window to come forward")
        self.assertTrue(first.running(), first.describe())


class StaleSocketTest(SingleInstanceCase):
    def test_socket_left_by_a_killed_instance_does_not_stop_the_next_start(self):
        killed, _ = self.start_first()
        socket = self.home.single_instance_socket
        self.assertTrue(socket.is_socket(), socket)
        killed.kill()  # SIGKILL to the program and everything it started
        self.assertEqual(killed.returncode, -9)
        self.assertTrue(socket.is_socket(), "the killed instance's socket file is gone")
        self.watcher.wait_for_unregistered(self.watcher.registrations[0])

        survivor, window = self.start_first()
        self.assertTrue(survivor.running(), survivor.describe())
        # It listens: the next launch hands over to it.
        self.screen.request_close(window.id)
        self.screen.wait_until(window.id, lambda w: not w.viewable, what="the window hidden")
        later = self.launch_again()
        self.assertEqual(later.returncode, 0, later.describe())
        wait_at_front(self, window.id, what="the new instance's window to come forward")


class SimultaneousLaunchTest(SingleInstanceCase):
    def test_launches_at_the_same_instant_leave_exactly_one_instance(self):
        env = self.desktop_env()
        programs = [Program([binary_path()], env, cwd=self.home.root)
                    for _ in range(SIMULTANEOUS_LAUNCHES)]
        for program in programs:
            self.addCleanup(program.discard_output)
            self.addCleanup(program.kill)
        self._programs.extend(programs)

        def all_but_one_ended():
            running = [p for p in programs if p.running()]
            return running[0] if len(running) == 1 else None
        survivor = wait_for(all_but_one_ended, 60, what="all launches but one to end")
        for program in programs:
            if program is not survivor:
                self.assertEqual(program.returncode, 0, program.describe())

        window = self.main_window(survivor, timeout=30, predicate=lambda w: w.viewable)
        item = self.watcher.wait_for_item(timeout=30)
        self.assertEqual(item.unique_name, self.watcher.registrations[0].unique_name)
        self.assertEqual(len({i.unique_name for i in self.watcher.registrations}), 1,
                         self.watcher.registrations)
        self.assertEqual([w.id for w in self.screen.windows(title=names.PRODUCT_NAME)],
                         [window.id])
        # The survivor is the one that listens.
        wait_at_front(self, window.id, what="the first show to focus the window")
        self.screen.minimize(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic, what="the window minimized")
        later = self.launch_again()
        self.assertEqual(later.returncode, 0, later.describe())
        wait_at_front(self, window.id, what="the survivor's window to come forward")
        self.assertTrue(survivor.running(), survivor.describe())


if __name__ == "__main__":
    unittest.main()
