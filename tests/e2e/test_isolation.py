"""What another origin can reach, on the real program: a foreign page reached by a link or a
foreign frame inside the service's page finds no handler and learns no key, while the service
page's own calls work; a page's own tray icon beside the program's; the focus requested for a
minimized window; the single-instance rule that no environment setting bends; the connecting
page in place of a blank window while the service does not answer."""

import os
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, REPORT_SCRIPT, names, wait_for
from harness.activation import ActivationRecorder
from harness.case import ARTIFACTS_ENV
from harness.sni_watcher import SniWatcher
from harness.window_checks import wait_at_front

FOREIGN = "https://evil.example"
LOCAL_PAGE_BACKGROUND = "#0b202b"
LOCAL_PAGE_BUTTON = "#08bfb2"
SERVICE_BACKGROUND = "#f4f0e6"


def page(body, title=names.PRODUCT_NAME):
    return (f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"{REPORT_SCRIPT}</head><body>{body}</body></html>")


# What a hostile page tries from wherever it runs: every place the handler or the key could be.
PROBE = """
function probe() {
  const found = {};
  found.webkit = typeof window.webkit;
  found.handler = !!(window.webkit && window.webkit.messageHandlers &&
                     window.webkit.messageHandlers.parvell);
  found.bridge = typeof window.__PARVELL__;
  found.names = Object.getOwnPropertyNames(window).filter((n) => /parvell/i.test(n));
  return found;
}
"""

SERVICE_WITH_FOREIGN_FRAME = page(f"""
<iframe src="{FOREIGN}/frame" style="width:400px;height:200px"></iframe>
<script>
window.addEventListener("message", (e) => {{
  if (e.origin !== "{FOREIGN}") return;
  __PARVELL__.core.invoke("set_status", {{text: "from the service"}}).then(
    (v) => report("service", {{frame: e.data, status: v}}),
    (e2) => report("service", {{frame: e.data, status: String(e2)}}));
}});
</script>""")

FOREIGN_FRAME = page("""<script>""" + PROBE + """
const found = probe();
// The top document is another origin's: none of it is reachable from here.
for (const [name, attempt] of Object.entries({
  parentBridge: () => parent.__PARVELL__.core.invoke("set_status", {text: "from the frame"}),
  parentEvent: () => parent.document.dispatchEvent(new CustomEvent("__parvell_invoke__",
      {detail: JSON.stringify({id: 1, cmd: "set_status", args: {text: "from the frame"}})})),
  ownEvent: () => document.dispatchEvent(new CustomEvent("__parvell_invoke__",
      {detail: JSON.stringify({id: 1, cmd: "set_status", args: {text: "from the frame"}})})),
})) {
  try { attempt(); found[name] = "no error"; } catch (e) { found[name] = "threw"; }
}
parent.postMessage(found, "*");
</script>""")

FOREIGN_TOP = page("""<script>""" + PROBE + """
(async () => {
  const seen = [];
  const stringify = JSON.stringify;
  // Everything a page can replace to watch what passes through it.
  JSON.stringify = function () { const t = stringify.apply(this, arguments); seen.push(t); return t; };
  Object.defineProperty(Object.prototype, "toJSON", {configurable: true, get() {
    try { seen.push(Object.keys(this).join(",")); } catch (e) {}
    return undefined;
  }});
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    seen.push(String(event.type) + ":" + String(event.detail)); return dispatch.call(this, event);
  };
  document.addEventListener("__parvell_reply__", (e) => seen.push("reply:" + e.detail), true);
  document.addEventListener("__parvell_ready__", (e) => seen.push("ready:" + e.detail), true);
  const calls = {};
  for (const [cmd, args] of [["version", {}], ["set_status", {text: "from the foreign page"}]]) {
    calls[cmd] = await window.__PARVELL__.core.invoke(cmd, args).then(
      (v) => ({ok: v}), (e) => ({err: String(e)}));
  }
  delete Object.prototype.toJSON;
  JSON.stringify = stringify;
  EventTarget.prototype.dispatchEvent = dispatch;
  report("foreign", {found: probe(), calls: calls, seen: seen});
})();
</script>""")


class ForeignOriginTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(self.watcher.stop)

    def tooltip(self, item):
        return item.get("ToolTip")[2]

    def test_a_foreign_frame_finds_no_handler_and_the_service_page_still_calls(self):
        self.service.route("/", body=SERVICE_WITH_FOREIGN_FRAME)
        self.service.route("/frame", body=FOREIGN_FRAME, host="evil.example")
        program = self.launch()
        reported = self.service.wait_for_report("service", timeout=30)
        frame = reported["frame"]
        self.assertEqual((frame["webkit"], frame["handler"], frame["bridge"], frame["names"]),
                         ("undefined", False, "undefined", []), frame)
        self.assertEqual((frame["parentBridge"], frame["parentEvent"]), ("threw", "threw"), frame)
        self.assertIsNone(reported["status"])
        item = self.watcher.wait_for_item(timeout=30)
        wait_for(lambda: self.tooltip(item) == "Parvell: from the service", 10,
                 what="the service page's status in the tooltip")
        self.assertTrue(program.running(), program.describe())

    def test_a_foreign_page_reached_by_a_link_learns_no_key_and_is_refused(self):
        self.service.route("/", body=page(
            f"<a id='go' href='{FOREIGN}/top'>go</a><script>"
            "__PARVELL__.core.invoke('set_status', {text: 'service'}).then(() => "
            "document.getElementById('go').click())</script>"))
        self.service.route("/top", body=FOREIGN_TOP, host="evil.example")
        program = self.launch()
        reported = self.service.wait_for_report("foreign", timeout=30)
        self.assertEqual(reported["calls"], {
            "version": {"err": "Command version not allowed by ACL"},
            "set_status": {"err": "Command set_status not allowed by ACL"}})
        found = reported["found"]
        self.assertEqual((found["webkit"], found["handler"], found["bridge"]),
                         ("undefined", False, "object"), found)
        seen = "\n".join(reported["seen"])
        # The page saw its own calls pass, and nothing of the bridge's message.
        self.assertIn('"cmd":"version"', seen)
        for secret in ('"key"', '"doc"', "invoke key"):
            self.assertNotIn(secret, seen)
        item = self.watcher.wait_for_item(timeout=30)
        self.assertEqual(self.tooltip(item), "Parvell: service")
        self.assertTrue(program.running(), program.describe())


TRAY_PAGE = page("""<script>
__PARVELL__.tray.TrayIcon.new({id: "page-icon", tooltip: "from the page"}).then(
  (icon) => report("tray", {id: icon.id}), (e) => report("tray", {error: String(e)}));
</script>""")


class PageTrayTest(E2ETestCase):
    def test_a_page_tray_icon_appears_beside_the_programs(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        self.service.route("/", body=TRAY_PAGE)
        program = self.launch()
        self.assertEqual(self.service.wait_for_report("tray", timeout=30), {"id": "page-icon"})
        wait_for(lambda: len(watcher.items) == 2, 15, what="two tray items on the bus")
        ids = sorted(item.get("Id") for item in watcher.items)
        self.assertEqual(ids, ["main", "page-icon"])
        paths = {item.path for item in watcher.items}
        self.assertEqual(len(paths), 2, paths)
        by_id = {item.get("Id"): item for item in watcher.items}
        self.assertEqual(by_id["page-icon"].get("ToolTip")[2], "from the page")
        self.assertEqual(by_id["main"].get("ToolTip")[2], names.PRODUCT_NAME)
        self.assertTrue(program.running(), program.describe())


# The first document creates a tray icon whose clicks go to its callback 1, then leaves. The
# next document has a callback 1 of its own, and an icon whose clicks go to its callback 2.
FIRST_DOCUMENT = page("""<script>
const core = __PARVELL__.core;
const action = core.transformCallback(() => report("first", {ran: true}));
__PARVELL__.tray.TrayIcon.new({id: "first", action: action}).then(() => {
  report("first-ready", {action: action}).then(() => location.replace("/next"));
}, (e) => report("first-ready", {error: String(e)}));
</script>""")
NEXT_DOCUMENT = page("""<script>
const core = __PARVELL__.core;
const stray = [];
const one = core.transformCallback((message) => stray.push(message));
const own = core.transformCallback(() => report("next", {one: one, stray: stray}));
__PARVELL__.tray.TrayIcon.new({id: "next", action: own}).then(
  () => report("next-ready", {one: one, own: own}));
</script>""")


class DocumentCallbackTest(E2ETestCase):
    def test_a_documents_tray_icon_goes_with_it_and_its_callbacks_never_run_in_the_next(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        self.service.route("/", body=FIRST_DOCUMENT)
        self.service.route("/next", body=NEXT_DOCUMENT)
        program = self.launch()
        self.assertEqual(self.service.wait_for_report("first-ready", timeout=30), {"action": 1})
        self.assertEqual(self.service.wait_for_report("next-ready", timeout=30),
                         {"one": 1, "own": 2})
        # The first document's icon left with it; the program's and the next one's stay.
        wait_for(lambda: sorted(watcher.published()) == ["main", "next"], 15,
                 what="the program's icon and the next document's")
        by_id = watcher.published()
        by_id["next"].activate(1, 1)
        reported = self.service.wait_for_report("next", timeout=15)
        self.assertEqual(reported, {"one": 1, "stray": []})
        self.assertEqual(self.service.reports("first"), [])
        self.assertTrue(program.running(), program.describe())


FACILITY_BINDINGS = ["dialog", "log", "notification", "opener", "process", "updater",
                     "windowState"]


class BindingsTest(E2ETestCase):
    def test_every_facility_binding_in_the_order_of_the_page_interface(self):
        self.service.route("/", body=page(
            "<script>report('keys', {keys: Object.keys(window.__PARVELL__)})</script>"))
        program = self.launch()
        keys = self.service.wait_for_report("keys", timeout=30)["keys"]
        # The updater is registered in the setup step, after the window was made.
        self.assertEqual([k for k in keys if k in FACILITY_BINDINGS], FACILITY_BINDINGS, keys)
        self.assertTrue(program.running(), program.describe())


class MinimizedFocusTest(E2ETestCase):
    """The program asks for the focus itself when it brings back a minimized window: its own
    _NET_ACTIVE_WINDOW request is observed, whatever the window manager does on de-iconify."""

    def test_second_launch_tray_open_and_left_click_request_the_focus(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        recorder = ActivationRecorder(self.display.name)
        self.addCleanup(recorder.stop)
        self.service.route("/", body=page("<script>report('loaded', {})</script>"))
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.service.wait_for_report("loaded", timeout=30)
        item = watcher.wait_for_item(timeout=30)
        wait_at_front(self, window.id, what="the first show")

        def open_from_menu():
            entries = {e.label: e.id for e in item.menu_entries() if e.type != "separator"}
            item.menu_click(entries["Open " + names.PRODUCT_NAME])

        for name, bring_back in [("second launch", lambda: self.launch().wait(10)),
                                 ("tray open", open_from_menu),
                                 ("tray left click", lambda: item.activate(5, 5))]:
            with self.subTest(name):
                self.screen.minimize(window.id)
                self.screen.wait_until(window.id, lambda w: w.iconic, what="minimized")
                since = time.monotonic()
                bring_back()
                wait_for(lambda: recorder.requests_for(window.id, since), 10,
                         what=f"the program's own activation request ({name})")
                wait_at_front(self, window.id, what=f"the window focused again ({name})")
        self.assertTrue(program.running(), program.describe())


class EnvironmentTest(E2ETestCase):
    def test_the_old_take_over_variable_changes_nothing(self):
        self.service.route("/", body=page("<script>report('loaded', {})</script>"))
        first = self.launch()
        self.main_window(first, timeout=30, predicate=lambda w: w.viewable)
        self.service.wait_for_report("loaded", timeout=30)
        second = self.launch(env={"PARVELL_SINGLE_INSTANCE_TAKE_OVER": "1"})
        self.assertEqual(second.wait(10), 0, second.describe())
        self.assertTrue(first.running(), first.describe())
        self.assertEqual(len(self.screen.windows(pid=second.pid)), 0)
        # The first instance still owns the socket: a plain launch hands over to it too.
        third = self.launch()
        self.assertEqual(third.wait(10), 0, third.describe())
        self.assertTrue(first.running(), first.describe())


class HungServiceTest(E2ETestCase):
    START_SERVICE = False

    def hold_connections(self):
        """Accepts on the service's port and never answers, until released."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 443))
        listener.listen(64)
        listener.settimeout(0.1)
        held = []
        stop = threading.Event()

        def accept():
            while not stop.is_set():
                try:
                    held.append(listener.accept()[0])
                except socket.timeout:
                    continue
            listener.close()
            for connection in held:
                connection.close()
        thread = threading.Thread(target=accept, daemon=True)
        thread.start()

        def release():
            stop.set()
            thread.join(5)
        return release

    def test_the_connecting_page_replaces_a_blank_window_then_the_service_wins(self):
        self.service.route("/", body=page(
            f"<div style='background:{SERVICE_BACKGROUND};height:100vh'></div>"
            "<script>report('loaded', {href: location.href})</script>"))
        release = self.hold_connections()
        self.addCleanup(release)
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        area = window.geometry.width * window.geometry.height

        def colours():
            return self.screen.pixels(window.geometry)
        # Never a white page: the service's colour until the connecting page is there, within
        # 5 s of the window showing.
        self.assertLess(colours()["#ffffff"], area // 100)
        wait_for(lambda: (lambda c: c[LOCAL_PAGE_BACKGROUND] > area // 2
                          and c[LOCAL_PAGE_BUTTON] > 500)(colours()),
                 5, what="the connecting page")
        shots = Path(os.environ.get(ARTIFACTS_ENV) or tempfile.gettempdir()) / self.id()
        shots.mkdir(parents=True, exist_ok=True)
        self.screen.screenshot(shots / "connecting.png")

        release()
        self.service.start()
        loaded = self.service.wait_for_report("loaded", timeout=40)
        self.assertEqual(loaded["href"], names.WEBAPP_URL)
        wait_for(lambda: colours()[SERVICE_BACKGROUND] > area // 2, 20,
                 what="the service's page in place of the connecting page")
        self.assertTrue(program.running(), program.describe())


if __name__ == "__main__":
    unittest.main()
