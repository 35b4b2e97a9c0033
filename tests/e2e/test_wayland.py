"""The program as a native Wayland client: weston (with its X11 backend inside the test's Xvfb,
which gives it a seat with keyboard and pointer) as the compositor, GDK's Wayland backend and no
DISPLAY. The page loads and calls the bridge, the tray item registers, a close from the window's
own title bar hides the window and a second launch brings it back; the window-state file keeps the
position that Wayland withholds and gives back the size; GTK and GDK print no warning."""

import json
import os
import re
import subprocess
from pathlib import Path

from harness import E2ETestCase, REPORT_SCRIPT, Program, names, wait_for
from harness.desktop import SCREEN_HEIGHT, SCREEN_WIDTH, base_environment
from harness.program import binary_path
from harness.settings_portal import SettingsPortal
from harness.sni_watcher import SniWatcher
from harness.x11 import Geometry

SOCKET = "wayland-parvell"
PAGE_COLOUR = "#3c7a1e"
# A page that reports its first load (with bridge calls: the version, and the program's attention
# request, which Wayland has no way to show) and every change of its visibility.
PAGE = f"""<!doctype html><html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>
{REPORT_SCRIPT}</head><body style="margin:0;background:{PAGE_COLOUR};height:100vh"><script>
const bridge = window.__PARVELL__;
const size = () => ({{width: window.innerWidth, height: window.innerHeight}});
const call = (cmd, args) => bridge.core.invoke(cmd, args).then(
  (ok) => ({{ok}}), (error) => ({{err: String(error)}}));
(async () => {{
  const version = await call("plugin:app|version");
  const attention = await call("attention");
  report("loaded", {{version, attention, visibility: document.visibilityState, ...size()}});
}})();
document.addEventListener("visibilitychange",
  () => report("visibility", {{state: document.visibilityState, ...size()}}));
window.addEventListener("resize", () => report("resized", size()));
</script></body></html>"""
# What GLib's logging prints for a critical or a warning of GTK, GDK, GLib or GIO.
TOOLKIT_COMPLAINT = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|GdkPixbuf)-(CRITICAL|WARNING)")


class Weston:
    """weston on the test's X display, serving Wayland clients on SOCKET in `runtime_dir`."""

    def __init__(self, display, runtime_dir):
        self._display = display
        self._runtime = Path(runtime_dir)
        self.process = None

    def start(self):
        env = self._display.env(base_environment())
        env["XDG_RUNTIME_DIR"] = str(self._runtime)
        self.process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", f"--socket={SOCKET}", "--no-config",
             f"--width={SCREEN_WIDTH}", f"--height={SCREEN_HEIGHT}", "--idle-time=0"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: (self._runtime / SOCKET).exists() or self.process.poll() is not None,
                 20, what="weston's socket")
        if self.process.poll() is not None:
            raise RuntimeError("weston ended at start")
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class WaylandTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)
        self.weston = Weston(self.display, self.home.runtime).start()
        self.addCleanup(self.weston.stop)
        self.tray = SniWatcher(self.bus.address).start()
        self.addCleanup(self.tray.stop)
        # A Wayland desktop's settings portal, which the web content's toolkit reads from inside
        # its sandbox.
        self.portal = SettingsPortal(self.bus.address).start()
        self.addCleanup(self.portal.stop)

    def wayland_env(self, extra=None):
        env = self.home.env(base_environment())
        env.update(GDK_BACKEND="wayland", WAYLAND_DISPLAY=SOCKET,
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        env.pop("DISPLAY", None)
        env.update(extra or {})
        return env

    def launch_wayland(self, extra_env=None):
        program = Program([binary_path()], self.wayland_env(extra_env), cwd=self.home.root)
        self._programs.append(program)
        self.addCleanup(program.discard_output)
        self.addCleanup(program.kill)
        return program

    def page_on_screen(self):
        """The part of the screen that shows the page's colour, or None."""
        counts = self.screen.pixels(Geometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT))
        return counts.get(PAGE_COLOUR, 0)

    def page_bounds(self):
        """The rectangle of the screen that the page's colour fills."""
        image = self.screen.root.get_image(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 2, 0xFFFFFFFF)
        target = int(PAGE_COLOUR[1:], 16)
        words = memoryview(image.data).cast("I")
        xs, ys = [], []
        for y in range(0, SCREEN_HEIGHT, 4):
            row = words[y * SCREEN_WIDTH:(y + 1) * SCREEN_WIDTH]
            hits = [x for x in range(0, SCREEN_WIDTH, 4) if row[x] & 0xFFFFFF == target]
            if hits:
                xs += [hits[0], hits[-1]]
                ys.append(y)
        return Geometry(min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys)) if xs else None

    def wait_visibility(self, state, count=1, timeout=20):
        """Waits for the page's `count`-th report of being `state` (at its load or at a change)
        and returns it."""
        def probe():
            found = [r.data for r in self.service.reports()
                     if r.name in ("loaded", "visibility")
                     and r.data.get("state", r.data.get("visibility")) == state]
            return found[count - 1] if len(found) >= count else None
        return wait_for(probe, timeout, what=f"the page to become {state} ({count})")

    def write_state(self, record):
        self.home.app_state_dir.mkdir(parents=True, exist_ok=True)
        self.home.window_state_file.write_text(json.dumps({"main": record}, indent=2))

    def test_window_page_tray_close_and_second_launch(self):
        saved = {"width": 1000, "height": 700, "x": 123, "y": 77, "prev_x": 11, "prev_y": 22,
                 "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
        self.write_state(saved)
        program = self.launch_wayland()

        loaded = self.service.wait_for_report("loaded", timeout=30)
        self.assertEqual(loaded["version"], {"ok": "1.0.0"})
        self.assertEqual(loaded["attention"], {"ok": None})
        # The page's first scripts see the window's content size, shown or not yet.
        self.assertEqual((loaded["width"], loaded["height"]), (saved["width"], saved["height"]),
                         f"the page's size at its load event (page {loaded['visibility']})")
        item = self.tray.wait_for_item(timeout=30)
        self.assertEqual(item.get("Id"), "main")
        self.wait_visibility("visible")
        # The size the page has once shown. The first show may pass through a size without the
        # window's own title bar and shadow for a frame, which the page hears as a resize.
        def latest_size():
            sizes = [(r.data["width"], r.data["height"]) for r in self.service.reports()
                     if r.name in ("loaded", "visibility", "resized")]
            return sizes[-1] if sizes else None
        wait_for(lambda: latest_size() == (saved["width"], saved["height"]), 10,
                 what="the page at the saved size once shown")
        wait_for(self.page_on_screen, 10, what="the page on weston's screen")

        # The close button of the window's own (client-side) title bar, at the top right corner
        # above the page: a click there is the close a user makes.
        bounds = self.page_bounds()
        self.screen.click(bounds.x + bounds.width - 16, bounds.y - 20)
        self.wait_visibility("hidden", timeout=10)
        wait_for(lambda: not self.page_on_screen(), 10, what="the page to leave the screen")
        self.assertTrue(program.running(), program.describe())
        self.assertEqual(len(self.tray.items), 1)

        second = self.launch_wayland()
        self.assertEqual(second.wait(15), 0, second.describe())
        self.wait_visibility("visible", count=2, timeout=10)
        wait_for(self.page_on_screen, 10, what="the page back on weston's screen")

        quit_id = next(e.id for e in item.menu_entries() if e.label == "Quit")
        item.menu_click(quit_id)
        self.assertEqual(program.wait(15), 0, program.describe())

        state = json.loads(self.home.window_state_file.read_text())["main"]
        self.assertEqual({k: state[k] for k in ("x", "y", "prev_x", "prev_y")},
                         {k: saved[k] for k in ("x", "y", "prev_x", "prev_y")},
                         "the position that Wayland withholds was not kept")
        self.assertEqual((state["width"], state["height"]), (saved["width"], saved["height"]))
        for run in (program, second):
            self.assertEqual(TOOLKIT_COMPLAINT.findall(run.stderr + run.stdout), [],
                             run.describe())
        self.assertNotIn("[ERROR]", self.home.read_log())

    def test_maximized_state_is_restored(self):
        self.write_state({"width": 1000, "height": 650, "x": 40, "y": 30, "prev_x": 0,
                          "prev_y": 0, "maximized": True, "visible": True, "decorated": True,
                          "fullscreen": False})
        program = self.launch_wayland()
        self.wait_visibility("visible", timeout=30)
        # Maximized on weston's output: the page becomes far larger than the saved 1000 by 650.
        # (The page may first report its size before the maximize has arrived.)
        wait_for(lambda: (lambda b: b and b.width > SCREEN_WIDTH * 0.9)(self.page_bounds()), 10,
                 what="the maximized window to fill the output")
        self.assertTrue(program.running(), program.describe())
        self.assertEqual(TOOLKIT_COMPLAINT.findall(program.stderr), [], program.describe())

    def test_first_run_names_the_window_and_saves_the_size_without_a_position(self):
        # The client library prints every request the program sends to the compositor.
        program = self.launch_wayland({"WAYLAND_DEBUG": "client"})
        self.wait_visibility("visible", timeout=30)
        # The app id by which docks match the window to the desktop entry of the same name.
        app_ids = set(re.findall(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', program.stderr))
        self.assertEqual(app_ids, {names.IDENTIFIER})
        item = self.tray.wait_for_item(timeout=30)
        item.menu_click(next(e.id for e in item.menu_entries() if e.label == "Quit"))
        self.assertEqual(program.wait(15), 0, program.describe())
        state = json.loads(self.home.window_state_file.read_text())["main"]
        self.assertEqual((state["width"], state["height"], state["maximized"]),
                         (1280, 820, False), state)
        self.assertEqual([line for line in self.home.read_log().splitlines()
                          if "[ERROR]" in line or "[WARN]" in line], [])
        self.assertEqual(TOOLKIT_COMPLAINT.findall(program.stderr), [], program.describe())
