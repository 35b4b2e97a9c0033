"""Start-up: the first request, the window's first appearance, closed standard streams, and a
start while the service is down."""

import time
import unittest

from harness import E2ETestCase, REPORT_SCRIPT, Streams, names, wait_for
from harness.desktop import SCREEN_HEIGHT, SCREEN_WIDTH

WIDTH, HEIGHT = 1280, 820
FIRST_SHOW_DELAY = 0.9
# Colours of the program's own "Connecting…" page: its background and its "Try again" button.
LOCAL_PAGE_BACKGROUND = "#0b202b"
LOCAL_PAGE_BUTTON = "#08bfb2"
SERVICE_PAGE_BACKGROUND = "#f4f0e6"

SERVICE_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:{SERVICE_PAGE_BACKGROUND};height:100vh">
<script>
const bridge = window.__PARVELL__;
report('loaded', {{
  userAgent: navigator.userAgent,
  href: location.href,
  invoke: typeof (bridge && bridge.core && bridge.core.invoke),
  listen: typeof (bridge && bridge.event && bridge.event.listen),
}});
</script>
</body></html>"""


class FirstStartTest(E2ETestCase):
    def test_service_page_requested_with_the_fixed_user_agent_then_window_shown_centred(self):
        self.service.route("/", body=SERVICE_PAGE)
        program = self.launch()

        # Watch the window from the first moment: it is created hidden and only shown by the
        # delayed first show, so it cannot be visible before that delay has passed.
        def first_viewable():
            visible = [w for w in self.screen.windows(pid=program.pid) if w.viewable]
            return (time.monotonic(), visible[0]) if visible else None

        shown_at, window = wait_for(first_viewable, 30, interval=0.02,
                                    what="the program's window to be shown")
        self.assertGreaterEqual(shown_at - program.started_at, FIRST_SHOW_DELAY,
                                "the window was visible before the delayed first show")

        request = self.service.wait_for_request(names.APP_HOST, "/", "GET")
        self.assertEqual(request.header_values("User-Agent"), [names.USER_AGENT])
        loaded = self.service.wait_for_report("loaded")
        self.assertEqual(loaded["userAgent"], names.USER_AGENT)
        self.assertEqual(loaded["href"], names.WEBAPP_URL)
        self.assertEqual((loaded["invoke"], loaded["listen"]), ("function", "function"))
        # Loaded once, at creation: showing the window does not load the page again.
        self.assertEqual(len(self.service.find_requests(names.APP_HOST, "/", "GET")), 1,
                         self.service.describe())

        self.assertEqual(window.title, names.PRODUCT_NAME)
        self.assertEqual((window.geometry.width, window.geometry.height), (WIDTH, HEIGHT))
        self.assertTrue(window.centred_on(SCREEN_WIDTH, SCREEN_HEIGHT),
                        f"not centred on {SCREEN_WIDTH}x{SCREEN_HEIGHT}: {window}")
        self.assertFalse(window.maximized)
        self.assertEqual(wait_for(self.screen.focused_window, 10, what="focus"), window.id)
        self.assertEqual(len(self.screen.windows(pid=program.pid, title=names.PRODUCT_NAME)), 1)
        self.assertTrue(program.running(), program.describe())

    def test_runs_with_its_standard_streams_closed(self):
        self.service.route("/", body=SERVICE_PAGE)
        program = self.launch(streams=Streams.CLOSED)
        self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.service.wait_for_report("loaded")
        # The closed streams were reopened on /dev/null, so no file the program opens later
        # (the log file, a socket) can land on descriptor 0, 1 or 2 by accident.
        self.assertEqual(program.standard_stream_targets(), ["/dev/null"] * 3)
        self.assertTrue(program.running())


class OfflineStartTest(E2ETestCase):
    START_SERVICE = False

    def colours(self, window):
        return self.screen.pixels(window.geometry)

    def test_local_page_while_the_service_is_down_then_the_service_once_it_is_up(self):
        self.service.route("/", body=SERVICE_PAGE)
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        area = window.geometry.width * window.geometry.height

        # The "Connecting to app.parvell.localhost…" page: its dark background fills the
        # window and its "Try again" button is drawn in the accent colour.
        wait_for(lambda: (lambda c: c[LOCAL_PAGE_BACKGROUND] > area // 2
                          and c[LOCAL_PAGE_BUTTON] > 500)(self.colours(window)),
                 30, what="the program's local page")
        self.assertEqual(self.service.requests, [])
        self.assertTrue(program.running(), program.describe())

        self.service.start()
        loaded = self.service.wait_for_report("loaded", timeout=30)
        self.assertEqual(loaded["href"], names.WEBAPP_URL)
        self.assertEqual(loaded["userAgent"], names.USER_AGENT)
        wait_for(lambda: (lambda c: c[SERVICE_PAGE_BACKGROUND] > area // 2
                          and c[LOCAL_PAGE_BUTTON] == 0)(self.colours(window)),
                 20, what="the service's page in place of the local page")
        self.assertEqual(self.main_window(program).id, window.id)


if __name__ == "__main__":
    unittest.main()


class StartupFailureTest(E2ETestCase):
    """Start-up failures end the program with their message on standard error and status 101,
    before any window exists."""

    def assert_fails_with(self, program, message):
        status = program.wait(30)
        self.assertEqual(status, 101, program.describe())
        self.assertIn(message, program.stderr, program.describe())
        self.assertEqual([w for w in self.screen.windows(pid=program.pid) if w.viewable], [])

    def test_no_display(self):
        program = self.launch(env={"DISPLAY": "", "WAYLAND_DISPLAY": ""})
        self.assert_fails_with(program, "Parvell could not start: cannot open the display")

    def test_no_session_bus_for_the_tray(self):
        program = self.launch(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        self.assert_fails_with(program, "Failed to setup app: ")
