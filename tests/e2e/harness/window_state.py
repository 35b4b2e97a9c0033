"""The window-state cases' fixtures: the program's window-state file (read strictly: a key
twice is an error), records to compare it with, and a case that starts the program with a tray
watcher and moves, closes and shows its window as a user would."""

import json
import time

from . import names
from .case import E2ETestCase
from .service import REPORT_SCRIPT
from .sni_watcher import SniWatcher
from .waiting import wait_for

WIDTH, HEIGHT = 1280, 820
FIRST_SHOW_DELAY = 0.9
KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
        "fullscreen"]

PAGE = f"""<!doctype html><html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>
{REPORT_SCRIPT}</head><body style="margin:0;background:#f4f0e6;height:100vh"></body></html>"""


class DuplicateKey(ValueError):
    pass


def _no_repeats(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise DuplicateKey(f"repeated key in {keys}")
    return dict(pairs)


def parse_state(text):
    """The file's records, refusing repeated keys as the program's reader does."""
    return json.loads(text, object_pairs_hook=_no_repeats)


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True,
           decorated=True, fullscreen=False):
    return dict(zip(KEYS, [width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
                           fullscreen]))


class WindowStateCase(E2ETestCase):
    """With TRAY_HOST (the default) a tray host is on the bus, so a close request hides the
    window."""

    TRAY_HOST = True

    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)
        if self.TRAY_HOST:
            self.tray = SniWatcher(self.bus.address).start()
            self.addCleanup(self.tray.stop)

    def start_program(self):
        """Launches the program and waits for its window to be shown; returns both. The window
        is created hidden and shown by the delayed first show, whatever the state file says."""
        program = self.launch()

        def first_viewable():
            shown = [w for w in self.screen.windows(pid=program.pid, title=names.PRODUCT_NAME)
                     if w.viewable]
            return (time.monotonic(), shown[0]) if shown else None

        shown_at, window = wait_for(first_viewable, 30, interval=0.02,
                                    what="the program's window to be shown")
        self.assertGreaterEqual(shown_at - program.started_at, FIRST_SHOW_DELAY,
                                "the window was shown before the delayed first show")
        return program, window

    def tray_item(self, program):
        """The program's tray item; its bus name carries the process id."""
        tag = f"-{program.pid}-"
        return wait_for(lambda: next((i for i in self.tray.items if tag in i.bus_name), None), 20,
                        what=f"the tray item of process {program.pid}")

    def state_text(self):
        return self.home.window_state_file.read_text()

    def saved(self):
        return parse_state(self.state_text())["main"]

    def assert_file_holds(self, expected, ignore=()):
        """The file holds one record, under "main", with the ten keys in order, written with
        two-space indentation; its values are `expected` except the keys in `ignore`."""
        text = self.state_text()
        state = parse_state(text)
        self.assertEqual(list(state), ["main"], text)
        self.assertEqual(list(state["main"]), KEYS, text)
        self.assertEqual(text, json.dumps(state, indent=2) + "\n")
        actual = {k: v for k, v in state["main"].items() if k not in ignore}
        self.assertEqual(actual, {k: v for k, v in expected.items() if k not in ignore}, text)
        return state["main"]

    def write_state(self, text):
        self.home.app_state_dir.mkdir(parents=True, exist_ok=True)
        self.home.window_state_file.write_text(text)

    def close(self, program, window):
        """Asks the window manager to close the window; answers the window once it is hidden.
        The program saves before it hides, so the file is complete by then."""
        self.screen.request_close(window.id)
        hidden = self.screen.wait_until(window.id, lambda w: not w.viewable, timeout=10,
                                        what="the window to be hidden after the close request")
        self.assertTrue(program.running(), program.describe())
        return hidden

    def show_from_tray(self, program, window):
        self.tray_item(program).activate(0, 0)
        return self.screen.wait_until(window.id, lambda w: w.viewable, timeout=10,
                                      what="the window to come back from the tray")

    def move_resize(self, window, x, y, width, height):
        """Moves the frame's top-left corner to (x, y) and sizes the client area, as a user's
        drag would; answers the window once the display shows it."""
        self.screen.move_resize(window.id, x, y, width, height)
        return self.screen.wait_until(
            window.id, lambda w: (w.frame.x, w.frame.y, w.geometry.width, w.geometry.height)
            == (x, y, width, height), what=f"the window at {x},{y} sized {width}x{height}")

    def quit_with_keys(self, program, window):
        self.screen.press("ctrl+q", window.id)
        self.assertEqual(program.wait(15), 0, program.describe())

    def assert_placed(self, window, x, y, width, height):
        """The client area has the size and the frame's top-left corner the position."""
        self.assertEqual((window.geometry.width, window.geometry.height), (width, height), window)
        self.assertEqual((window.frame.x, window.frame.y), (x, y), window)
