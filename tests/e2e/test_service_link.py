"""The window stays the service's, or shows where it is: a click on a link to another site goes
to the browser, a page of another site that a script took the window to is named under the
window's bar with a button back; the window's first frames. The faults of the service's root are
in test_service_faults.py, the minute away and the tray's notice in test_service_away.py."""

import os
import signal
import time
import unittest

from harness import E2ETestCase, REPORT_SCRIPT, Response, names, wait_for
from harness.browser import TestBrowser
from harness.ocr import wait_for_text, window_text, word_position
from harness.procs import web_processes

# The dashboard: it reports its load and stays.
STILL_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:#f4f0e6;height:100vh">
<script>report("loaded", {{href: location.href}});</script></body></html>"""

OUTSIDE_HOST = "evil.example"
OUTSIDE_URL = f"https://{OUTSIDE_HOST}/help"
# A plain link (no target) to an outside address at the page's top left, and, when the service
# says so, a script that takes the window there by itself.
LINK_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:#f4f0e6;height:100vh">
<a id="out" href="{OUTSIDE_URL}" style="position:fixed;left:0;top:0;width:300px;height:60px;
display:block">help</a>
<script>
report("loaded", {{href: location.href}}).finally(() => {{
  if (document.body.dataset.away) location.href = "https://{OUTSIDE_HOST}/outside";
}});
</script></body></html>"""
OUTSIDE_PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:#ffffff;height:100vh"><h1>Sign in</h1>
<script>report("outside", {{href: location.href}});</script></body></html>"""


class NavigationTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.send_away = False
        self.service.route("/", handler=self.serve)
        self.service.route("/outside", body=OUTSIDE_PAGE, host=OUTSIDE_HOST)
        self.service.route("/help", body=OUTSIDE_PAGE, host=OUTSIDE_HOST)

    def serve(self, _request):
        page = LINK_PAGE
        if self.send_away:
            self.send_away = False
            page = page.replace("<body ", '<body data-away="1" ')
        return Response(200, page, "text/html")

    def outside_requests(self):
        return self.service.find_requests(OUTSIDE_HOST)

    def test_a_click_on_an_outside_link_goes_to_the_browser_and_the_window_stays(self):
        browser = TestBrowser(self.home)
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.service.wait_for_report("loaded", timeout=30)
        self.screen.activate(window.id)
        self.screen.click(window.geometry.x + 40, window.geometry.y + 30)
        wait_for(lambda: browser.opened() == [OUTSIDE_URL], 15, what="the browser to open it")
        # The window's page is still the service's: nothing was asked of the outside host, and
        # the page was not loaded again.
        self.assertEqual(self.outside_requests(), [])
        self.assertEqual(len(self.service.reports("loaded")), 1)
        self.assertNotIn("not part of", window_text(self.screen, window.geometry, negate=False))
        self.assertTrue(program.running())

    def test_a_page_the_script_took_outside_is_named_and_the_service_comes_back(self):
        self.send_away = True
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.service.wait_for_report("outside", timeout=30)
        geometry = window.geometry
        wait_for_text(self.screen, geometry, f"not part of {names.PRODUCT_NAME}", OUTSIDE_HOST,
                      f"Back to {names.PRODUCT_NAME}", negate=False)

        # The bar's button loads the service (which sends the window away once more).
        self.send_away = True
        back = wait_for(lambda: word_position(self.screen, geometry, "Back"), 10,
                        what="the bar's button")
        self.screen.click(int(back[0]), int(back[1]))
        again = self.service.wait_for_report("loaded", timeout=15, count=2)
        self.assertEqual(again["href"], names.WEBAPP_URL)
        self.service.wait_for_report("outside", timeout=15, count=2)

        # The web process killed while the outside page is shown: the reload is the service's.
        outside_before = len(self.outside_requests())
        for pid in web_processes(program.pid):
            os.kill(pid, signal.SIGKILL)
        back_again = self.service.wait_for_report("loaded", timeout=30, count=3)
        self.assertEqual(back_again["href"], names.WEBAPP_URL)
        self.assertEqual(len(self.outside_requests()), outside_before)
        wait_for(lambda: "not part of" not in window_text(self.screen, geometry, negate=False),
                 10, interval=0.5, what="the bar to go")
        self.assertTrue(program.running())


BACKGROUND = "#0b202b"
PAGE_COLOUR = "#f4f0e6"
# The service takes this long with its page, so that the window is up well before it.
SLOW_ANSWER = 1.5


class FirstFramesTest(E2ETestCase):
    def test_from_its_first_map_the_window_shows_the_background_or_the_page(self):
        def slow(_request):
            time.sleep(SLOW_ANSWER)
            return Response(200, STILL_PAGE, "text/html")

        self.service.route("/", handler=slow)
        program = self.launch()
        samples = []

        def sample_until_loaded():
            for w in self.screen.windows(pid=program.pid):
                if w.viewable and w.title == names.PRODUCT_NAME:
                    counts = self.screen.pixels(w.geometry)
                    samples.append((time.monotonic(), counts, w.geometry))
            return self.service.reports("loaded") and len(samples) > 3

        wait_for(sample_until_loaded, 30, interval=0.02, what="the page's load")
        # A few frames more, as the page paints.
        for _ in range(5):
            sample_until_loaded()
        print(f"{len(samples)} frames sampled from the first map to the load")
        self.assertGreater(len(samples), 5)
        for at, counts, geometry in samples:
            area = geometry.width * geometry.height
            ours = counts[BACKGROUND] + counts[PAGE_COLOUR]
            self.assertGreaterEqual(ours, area * 0.995,
                                    f"frame at {at - program.started_at:.2f} s: "
                                    f"{counts.most_common(4)}")
        self.assertGreater(samples[-1][1][PAGE_COLOUR], samples[-1][2].width * 100)


if __name__ == "__main__":
    unittest.main()
