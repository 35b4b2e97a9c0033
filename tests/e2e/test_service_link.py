"""The window shows the live service, or says plainly why not, and finds its way back by itself:
faults of the service's root made and mended while the program runs (an error status, the
service stopped, a certificate the machine does not trust, a name that does not resolve, the
network gone), what the window and the log say about each and how often the service is asked
while it fails; a link to another site, and a page of another site under the window's bar; the
window's first frames. The minute away and the tray's notice are in test_service_away.py."""

import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, REPORT_SCRIPT, Response, TestService, names, wait_for
from harness.browser import TestBrowser
from harness.ocr import wait_for_text, window_text, word_position
from harness.procs import process_tree
from harness.pki import make_pki

# The dashboard reports each load, then loads itself again after a moment, as a page that
# follows its own links would: a fault made in between meets the next load.
RELOAD_AFTER_MS = 1500
PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}</head>
<body style="margin:0;background:#f4f0e6;height:100vh"><script>
report("loaded", {{href: location.href}}).finally(() => {{
  if (!location.search.includes("still")) setTimeout(() => location.replace("/"), {RELOAD_AFTER_MS});
}});
</script></body></html>"""
STILL_PAGE = PAGE.replace("location.search.includes(\"still\")", "true")
# The service's own error page: never to be left on screen.
ERROR_PAGE = "<html><body style='background:#000;color:#fff'>502 Bad Gateway (proxy)</body></html>"

UNKNOWN_HOST = "nowhere.example"
WATCH_FAULT_FOR = 8.0
# Tries within WATCH_FAULT_FOR: the failing load, then retries after about 1.5 s and 4.5 s.
MOST_REQUESTS_WHILE_WATCHED = 4
BACK_WITHIN = 3.0
WARN = "[WARN] cannot show the service: "


def set_links(state):
    """Every interface of the case's network up or down at once."""
    subprocess.run(["ip", "-batch", "-"], input=f"link set v0 {state}\nlink set lo {state}\n",
                   text=True, check=True)



class ServiceCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.fault = None
        self.service.route("/", handler=self.serve)

    def serve(self, request):
        if self.fault == "502":
            return Response(502, ERROR_PAGE, "text/html")
        if self.fault == "no name":
            return Response(302, "", "text/html", {"Location": f"https://{UNKNOWN_HOST}/"})
        return Response(200, STILL_PAGE if "still" in request.query else PAGE, "text/html")

    def root_requests(self, since=0.0, until=None):
        return [r for r in self.service.find_requests(names.APP_HOST, "/", "GET")
                if r.time >= since and (until is None or r.time <= until)]

    def warnings(self):
        return [line for line in self.home.read_log().splitlines() if WARN in line]

    def start(self):
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.service.wait_for_report("loaded", timeout=30)
        return program, window


class FaultTableTest(ServiceCase):
    def untrusted_service(self):
        """A second service on the same address whose certificate comes from a CA of its own,
        which the machine does not trust."""
        directory = Path(tempfile.mkdtemp(prefix="parvell-other-ca-"))
        other = TestService(make_pki(directory, names.certificate_names()), http_port=None)
        other.route("/", body=PAGE)
        return other

    def test_each_fault_of_the_root_is_named_logged_and_mended_without_a_click(self):
        program, window = self.start()
        geometry = window.geometry
        untrusted = self.untrusted_service()
        self.addCleanup(untrusted.stop)
        faults = [
            # name, make, mend, words in the window, words in the log's Warn line
            ("502", lambda: setattr(self, "fault", "502"), lambda: setattr(self, "fault", None),
             ["502", "Bad Gateway"], "the service answered 502 Bad Gateway"),
            ("refused", self.service.stop, self.service.start,
             ["refused the connection", names.APP_HOST], f"connection refused by {names.APP_HOST}"),
            ("untrusted", lambda: (self.service.stop(), untrusted.start()),
             lambda: (untrusted.stop(), self.service.start()),
             ["not trusted", "Parvell Test CA"], f"the certificate of {names.APP_HOST} is not "
             "trusted (issued by CN=Parvell Test CA)"),
            # GLib resolves every name under "localhost" itself, so the service's root sends
            # the window to a name that does not resolve.
            ("no name", lambda: setattr(self, "fault", "no name"),
             lambda: setattr(self, "fault", None),
             ["could not be resolved", UNKNOWN_HOST],
             f"the name {UNKNOWN_HOST} could not be resolved"),
            # Every interface down, the loopback one too (the service listens there).
            ("no network", lambda: set_links("down"), lambda: set_links("up"),
             ["not connected to a network"], "no network"),
        ]
        self.addCleanup(set_links, "up")
        figures = []
        for name, make, mend, shown, logged in faults:
            with self.subTest(fault=name):
                warned = len(self.warnings())
                loads = len(self.service.reports("loaded"))
                # The next load of the dashboard meets the fault.
                made = time.monotonic()
                make()
                wait_for_text(self.screen, geometry, *shown, timeout=20)
                line = wait_for(lambda: (lambda w: w[warned:] if len(w) > warned else None)(
                    self.warnings()), 15, what="the Warn line")
                self.assertIn(logged, line[0])
                self.assertIn(f"https://{UNKNOWN_HOST}/" if name == "no name" else names.WEBAPP_URL,
                              line[0])
                wait_for(lambda: time.monotonic() - made >= WATCH_FAULT_FOR,
                         WATCH_FAULT_FOR + 5, interval=0.2)
                # One Warn line for the change, none for the retries.
                self.assertEqual(len(self.warnings()), warned + 1, self.warnings()[warned:])
                asked = len(self.root_requests(made))
                if name in ("502",):
                    self.assertGreaterEqual(asked, 2, "the service is tried again")
                self.assertLessEqual(asked, MOST_REQUESTS_WHILE_WATCHED, self.service.describe())
                if name == "untrusted":
                    handshakes = len(untrusted.tls_failures)
                    self.assertGreaterEqual(handshakes, 2, "the service is tried again")
                    self.assertLessEqual(handshakes, MOST_REQUESTS_WHILE_WATCHED)

                mended = time.monotonic()
                mend()
                answered = wait_for(lambda: next(
                    (r for r in self.root_requests(mended) if self.fault is None), None), 30,
                    what="a request after the fault was mended")
                # Back without a click: the next retry (or the network's return) loads it.
                self.service.wait_for_report("loaded", timeout=30, count=loads + 1)
                back = self.service.reports("loaded")[loads].request.time
                since = mended if name == "no network" else answered.time
                figures.append(f"{name}: {asked} tries in {WATCH_FAULT_FOR:.0f} s, back "
                               f"{back - since:.1f} s after "
                               f"{'its return' if name == 'no network' else 'the answer'}")
                self.assertLess(back - since, BACK_WITHIN)
                self.assertEqual(self.service.reports("loaded")[loads].data["href"],
                                 names.WEBAPP_URL)
        print("; ".join(figures))

        log = self.home.read_log()
        self.assertRegex(log, r"\[INFO\] Parvell \S+ started: process \d+, X11, WebKitGTK "
                              r"[\d.]+, web content (sandboxed|not sandboxed)")
        self.assertGreaterEqual(log.count("[INFO] the service is shown again after "), 5, log)
        self.assertNotIn("?", "".join(l for l in log.splitlines() if WARN in l))
        self.assertTrue(program.running())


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


def web_processes(program_pid):
    found = []
    for pid in process_tree(program_pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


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
