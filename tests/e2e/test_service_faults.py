"""The window shows the live service, or says plainly why not, and finds its way back by itself:
faults of the service's root made and mended while the program runs (an error status, the
service stopped, a certificate the machine does not trust, a name that does not resolve, the
network gone), what the window and the log say about each and how often the service is asked
while it fails. The program is a test build whose retries come every 2 s rather than after 1.5 s
doubling up to a minute (the program's own are in test_service_away.py). The case waits on the
program's own retries and on the network, not on the window manager, so it runs beside another
file. A link to another site, the window's bar and its
first frames are in test_service_link.py; the minute away and the tray's notice in
test_service_away.py."""

import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, REPORT_SCRIPT, Response, TestService, names, wait_for
from harness.ocr import wait_for_text
from harness.pki import make_pki
from harness.retries import RETRY_TIMINGS, TEST_FIRST, TEST_LONGEST, most_tries
from harness.updates import RELEASES_ENV, test_build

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
# The program is a test build whose retries come every 2 s.
WATCH_FAULT_FOR = 5.0
# Tries within WATCH_FAULT_FOR: the failing load, up to RELOAD_AFTER_MS after the fault was made,
# its retries, and one to spare.
MOST_REQUESTS_WHILE_WATCHED = most_tries(WATCH_FAULT_FOR, TEST_FIRST, TEST_LONGEST) + 1
BACK_WITHIN = 3.0
WARN = "[WARN] cannot show the service: "


def set_links(state):
    """Every interface of the case's network up or down at once."""
    subprocess.run(["ip", "-batch", "-"], input=f"link set v0 {state}\nlink set lo {state}\n",
                   text=True, check=True)


class ServiceCase(E2ETestCase):
    TEST_TIMINGS = RETRY_TIMINGS

    def setUp(self):
        super().setUp()
        self.binary = test_build()
        if self.binary is None:
            self.skipTest(f"no test build ({RELEASES_ENV})")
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
        program = self.launch(binary=self.binary)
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
                asked = len(self.root_requests(made, made + WATCH_FAULT_FOR))
                if name in ("502",):
                    self.assertGreaterEqual(asked, 2, "the service is tried again")
                self.assertLessEqual(asked, MOST_REQUESTS_WHILE_WATCHED, self.service.describe())
                if name == "untrusted":
                    handshakes = len([f for f in untrusted.tls_failures
                                      if made <= f.time <= made + WATCH_FAULT_FOR])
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


if __name__ == "__main__":
    unittest.main()
