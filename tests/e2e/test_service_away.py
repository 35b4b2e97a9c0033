"""The service away on the real program: its root answers 502 from the start. The service is
asked little while it fails, the window shows none of the service's own error page, the tray
icon's tooltip says "not connected" and why once the service has been away long enough, and
everything is as before once the service answers again. The minute of the program that users
run is waited out once, on the program of the build; the whole road, the return included, runs
on a test build whose tray says so after a few seconds and whose retries come every 2 s. The
cases wait on the program's own timers, not on the window manager, so the file runs beside
another."""

import re
import time
import unittest

from harness import E2ETestCase, REPORT_SCRIPT, Response, names, wait_for
from harness.retries import RETRY_TIMINGS, TEST_FIRST, TEST_LONGEST, most_tries
from harness.sni_watcher import SniWatcher
from harness.updates import RELEASES_ENV, test_build

PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:#f4f0e6;height:100vh">
<script>report("loaded", {{href: location.href}});</script></body></html>"""
# The service's own error page, in a colour the window's page does not have.
ERROR_PAGE = "<html><body style='background:#000;color:#fff'>502 Bad Gateway (proxy)</body></html>"
WARN = "[WARN] cannot show the service: "
NOTICE = f"{names.PRODUCT_NAME}: not connected: the service answered 502 Bad Gateway"
# The tries that the waits allow, and two to spare (8 in the program's minute).
SPARE_TRIES = 2
# A test build's tray says that the service is away after this long.
TEST_NOTICE = 5


class AwayCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.failing = True
        self.service.route("/", handler=lambda _request: (
            Response(502, ERROR_PAGE, "text/html") if self.failing
            else Response(200, PAGE, "text/html")))

    def root_requests(self, since=0.0, until=None):
        return [r for r in self.service.find_requests(names.APP_HOST, "/", "GET")
                if r.time >= since and (until is None or r.time <= until)]

    def away_until_the_notice(self, notice_after, most_requests, binary=None):
        """Starts the program on the failing service and waits for the tray's notice: it comes
        no sooner than `notice_after` seconds after the first request, which is followed by at
        most `most_requests` in that time; the window never shows the service's error page."""
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        program = self.launch(binary=binary)
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        item = watcher.wait_for_item(timeout=20)
        began = wait_for(lambda: self.root_requests(), 20, what="the first request")[0].time
        self.assertEqual(item.tooltip_text(), names.PRODUCT_NAME)
        wait_for(lambda: item.tooltip_text() == NOTICE, notice_after + 15, interval=0.5,
                 what="the tooltip's notice")
        noticed = time.monotonic()
        asked = self.root_requests(began, began + notice_after)
        print(f"requests in the first {notice_after} s: {len(asked)} (at most {most_requests}); "
              f"notice after {noticed - began:.1f} s")
        self.assertGreaterEqual(noticed - began, notice_after - 1.0)
        self.assertLessEqual(len(asked), most_requests)
        # The window never shows the service's own error page: its black is nowhere.
        self.assertLess(self.screen.pixels(window.geometry)["#000000"], 100)
        return program, item

    def warnings(self):
        return [line for line in self.home.read_log().splitlines() if WARN in line]


class AwayForTheProgramsMinuteTest(AwayCase):
    def test_an_error_status_for_a_minute_asks_little_and_the_tray_says_why(self):
        program, _item = self.away_until_the_notice(60, most_tries(60) + SPARE_TRIES)
        self.assertEqual(len(self.warnings()), 1, self.warnings())
        self.assertIn("the service answered 502 Bad Gateway", self.warnings()[0])
        self.assertTrue(program.running())


class AwayOnATestBuildTest(AwayCase):
    TEST_TIMINGS = {**RETRY_TIMINGS, "not-connected": TEST_NOTICE}

    def setUp(self):
        super().setUp()
        self.binary = test_build()
        if self.binary is None:
            self.skipTest(f"no test build ({RELEASES_ENV})")

    def test_an_error_status_asks_little_the_tray_says_why_and_all_is_back_with_the_service(self):
        most = most_tries(TEST_NOTICE, TEST_FIRST, TEST_LONGEST) + SPARE_TRIES
        program, item = self.away_until_the_notice(TEST_NOTICE, most, self.binary)

        self.failing = False
        self.service.wait_for_report("loaded", timeout=TEST_LONGEST + 15)
        wait_for(lambda: item.tooltip_text() == names.PRODUCT_NAME, 10,
                 what="the tooltip back to the program's")
        log = self.home.read_log()
        self.assertEqual([l for l in self.warnings() if "502 Bad Gateway" in l], self.warnings())
        self.assertEqual(log.count(WARN), 1, log)
        away = re.search(r"\[INFO\] the service is shown again after (\d+\.\d) s", log)
        self.assertIsNotNone(away, log)
        self.assertGreaterEqual(float(away.group(1)), TEST_NOTICE)
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
