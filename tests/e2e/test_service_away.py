"""A minute without the service on the real program: its root answers 502 from the start. The
service is asked at most 8 times in that minute, the window shows none of the service's own
error page, the tray icon's tooltip says "not connected" and why once the minute is over, and
everything is as before once the service answers again. The case waits on the program's own
timers, not on the window manager, so it runs beside another file."""

import time
import unittest

from harness import E2ETestCase, REPORT_SCRIPT, Response, names, wait_for
from harness.sni_watcher import SniWatcher

PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:#f4f0e6;height:100vh">
<script>report("loaded", {{href: location.href}});</script></body></html>"""
# The service's own error page, in a colour the window's page does not have.
ERROR_PAGE = "<html><body style='background:#000;color:#fff'>502 Bad Gateway (proxy)</body></html>"
WARN = "[WARN] cannot show the service: "
MOST_REQUESTS_IN_A_MINUTE = 8


class AwayForAMinuteTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.failing = True
        self.service.route("/", handler=lambda _request: (
            Response(502, ERROR_PAGE, "text/html") if self.failing
            else Response(200, PAGE, "text/html")))

    def root_requests(self, since=0.0, until=None):
        return [r for r in self.service.find_requests(names.APP_HOST, "/", "GET")
                if r.time >= since and (until is None or r.time <= until)]

    def test_an_error_status_for_a_minute_asks_little_and_the_tray_says_why(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        item = watcher.wait_for_item(timeout=20)
        began = wait_for(lambda: self.root_requests(), 20, what="the first request")[0].time
        self.assertEqual(item.tooltip_text(), names.PRODUCT_NAME)
        notice = f"{names.PRODUCT_NAME}: not connected: the service answered 502 Bad Gateway"
        wait_for(lambda: item.tooltip_text() == notice, 75, interval=0.5,
                 what="the tooltip's notice")
        noticed = time.monotonic()
        asked = self.root_requests(began, began + 60)
        print(f"requests in the first 60 s: {len(asked)}; notice after {noticed - began:.1f} s")
        self.assertGreaterEqual(noticed - began, 59.0)
        self.assertLessEqual(len(asked), MOST_REQUESTS_IN_A_MINUTE)
        # The window never shows the service's own error page: its black is nowhere.
        self.assertLess(self.screen.pixels(window.geometry)["#000000"], 100)

        self.failing = False
        self.service.wait_for_report("loaded", timeout=70)
        wait_for(lambda: item.tooltip_text() == names.PRODUCT_NAME, 10,
                 what="the tooltip back to the program's")
        log = self.home.read_log()
        self.assertEqual([l for l in log.splitlines() if WARN in l and "502 Bad Gateway" in l],
                         [l for l in log.splitlines() if WARN in l])
        self.assertEqual(log.count(WARN), 1, log)
        self.assertIn("[INFO] the service is shown again after 1 min", log)
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
