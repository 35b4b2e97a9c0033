"""The window as the desktop's other clients have it, on the real program: its own icon in its
sizes (_NET_WM_ICON), the keys of the desktop's web clients (reload, reload past the cache, full
screen, close to the tray, the history, with the mouse's side buttons too), and the zoom, which
goes on from the view's level after a reload and is kept across starts."""

import json
import struct
from pathlib import Path

from harness import REPORT_SCRIPT, E2ETestCase, names, wait_for
from harness.sni_watcher import SniWatcher
from harness.window_checks import wait_at_front

APP_ICON_RGBA = Path(__file__).resolve().parents[2] / "icons" / "icon-32x32.rgba"


def page(name, body=""):
    """A page that reports its name and its CSS width whenever it is shown (also from the
    history's page cache)."""
    return (f"<!doctype html><html><head><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}"
            "</head><body>" + body + "<script>addEventListener('pageshow', function () {"
            f"report('shown', {{name: {json.dumps(name)}, width: innerWidth}}); }});"
            "</script></body></html>")


class WindowCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=page("root"))
        self.shown = 0

    def start(self):
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        wait_at_front(self, window.id, what="the first show to focus the window")
        return program, window

    def wait_shown(self, name=None):
        """The next page shown; its name is checked when given."""
        self.shown += 1
        data = self.service.wait_for_report("shown", count=self.shown, timeout=20)
        if name is not None:
            self.assertEqual(data["name"], name, data)
        return data

    def root_requests(self):
        return len(self.service.find_requests(names.APP_HOST, "/", "GET"))

    @property
    def zoom_file(self):
        return self.home.app_state_dir / ".zoom-levels.json"

    def saved_zoom(self):
        try:
            return json.loads(self.zoom_file.read_text()).get("main")
        except (OSError, ValueError):
            return None

    def wait_saved_zoom(self, level):
        wait_for(lambda: self.saved_zoom() is not None and abs(self.saved_zoom() - level) < 1e-9,
                 10, what=f"zoom level {level} in {self.zoom_file}")


class IconTest(WindowCase):
    def test_the_window_carries_the_application_icon_in_its_sizes(self):
        _, window = self.start()
        data = self.screen.cardinals(window.id, "_NET_WM_ICON")
        icons = {}
        at = 0
        while at + 2 <= len(data):
            width, height = data[at], data[at + 1]
            icons[(width, height)] = data[at + 2:at + 2 + width * height]
            at += 2 + width * height
        self.assertEqual(at, len(data), "the property holds whole images")
        self.assertLessEqual({(16, 16), (32, 32), (48, 48), (128, 128), (256, 256)}, set(icons))
        # The 32 px image is the application icon's pixels (ARGB, one CARDINAL each).
        rgba = APP_ICON_RGBA.read_bytes()
        expected = [struct.unpack(">I", bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])))[0]
                    for i in range(0, len(rgba), 4)]
        self.assertEqual(list(icons[(32, 32)]), expected)


class KeysTest(WindowCase):
    def test_reload_keys_make_one_request_each(self):
        _, window = self.start()
        self.wait_shown("root")
        for keys in ("F5", "ctrl+r", "ctrl+shift+r"):
            with self.subTest(keys=keys):
                before = self.root_requests()
                self.screen.press(keys, window.id)
                self.wait_shown("root")
                self.assertEqual(self.root_requests(), before + 1, keys)

    def test_f11_toggles_full_screen_and_ctrl_w_hides_the_window(self):
        # With a tray to come back from: the close button, and so Ctrl+W, hides the window.
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        program, window = self.start()
        watcher.wait_for_item(timeout=30)
        self.screen.press("F11", window.id)
        self.screen.wait_until(window.id, lambda w: "FULLSCREEN" in w.states,
                               what="F11 to make the window full screen")
        self.screen.press("F11", window.id)
        self.screen.wait_until(window.id, lambda w: "FULLSCREEN" not in w.states,
                               what="F11 again to leave full screen")
        self.screen.press("ctrl+w", window.id)
        self.screen.wait_until(window.id, lambda w: not w.viewable and not w.iconic,
                               what="Ctrl+W to hide the window")
        self.assertTrue(program.running(), "Ctrl+W closes to the tray, it does not quit")

    def test_history_by_keys_and_by_the_mouses_side_buttons(self):
        self.service.route("/", body=page("root", "<a id='next' href='/next'>next</a>"))
        self.service.route("/next", body=page("next"))
        _, window = self.start()
        self.wait_shown("root")
        # A click on the link: the navigation is the user's.
        self.screen.click(window.geometry.x + 12, window.geometry.y + 16)
        self.wait_shown("next")
        x, y = (int(c) for c in window.geometry.center)
        for step, expected in (("alt+Left", "root"), ("alt+Right", "next"), (8, "root"),
                               (9, "next")):
            with self.subTest(step=step):
                if isinstance(step, int):
                    # Each click elsewhere: xdotool waits for a move that would not come.
                    x += 5
                    self.screen.click(x, y, button=step)
                else:
                    self.screen.press(step, window.id)
                self.wait_shown(expected)


class ZoomTest(WindowCase):
    def test_zoom_goes_on_from_the_views_level_after_a_reload_and_survives_a_restart(self):
        program, window = self.start()
        width_at_1 = self.wait_shown("root")["width"]
        self.screen.press("ctrl+plus", window.id)
        self.screen.press("ctrl+plus", window.id)
        self.wait_saved_zoom(1.4)
        self.screen.press("F5", window.id)
        self.wait_shown("root")
        self.screen.press("ctrl+minus", window.id)
        self.wait_saved_zoom(1.2)

        self.screen.press("ctrl+q", window.id)
        self.assertEqual(program.wait(15), 0)
        program, window = self.start()
        width = self.wait_shown("root")["width"]
        self.assertAlmostEqual(width, width_at_1 / 1.2, delta=2)

