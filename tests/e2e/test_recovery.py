"""The web view comes back by itself on the real program: its web process killed (as a crash or
the out-of-memory killer would end it), or ended by the program because its page stopped
answering, the page is loaded again, its bridge answers, the window stays as it was, and the
program does not spin while it recovers."""

import os
import signal
import subprocess
import threading
import time
import unittest

from harness import E2ETestCase, REPORT_SCRIPT, Response, names, wait_for
from harness.procs import tree_cpu_seconds, web_processes
from harness.updates import RELEASES_ENV, test_build

# The page reports each load with the answer of a bridge call, so a report after a kill shows
# both that the page came back and that its bridge works again.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s</head><body><script>
(async () => {
  let version;
  try {
    version = await window.__PARVELL__.core.invoke("version");
  } catch (e) {
    version = "error: " + e;
  }
  await report("loaded", {version: version, href: location.href});
  if (document.body.dataset.hang) {
    // Answers nothing from here on: the web process's main thread never comes back.
    for (;;) {}
  }
})();
</script></body></html>"""
KILLS_IN_A_ROW = 5
# Generous bounds only keep a failing case from hanging: the backoff waits up to 8 s before the
# fifth reload, and an unanswering page is ended 30 s after the engine notices (on a test build,
# UNRESPONSIVE_LIMIT).
COMES_BACK_WITHIN = 60.0
UNRESPONSIVE_LIMIT = 5
CPU_SAMPLE_SECONDS = 5.0
CPU_SHARE_LIMIT = 0.10
# The background of the local pages' buttons; the service's test page has none of it.
BUTTON_COLOUR = "#08bfb2"


def page(hang=False):
    body = PAGE % (names.PRODUCT_NAME, REPORT_SCRIPT)
    return body.replace("<body>", '<body data-hang="1">') if hang else body


class RecoveryTest(E2ETestCase):
    def start(self, binary=None):
        program = self.launch(binary=binary)
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        first = self.service.wait_for_report("loaded", timeout=30)
        self.assertEqual(first["version"], "1.0.0")
        return program, window

    def kill_web_processes(self, program):
        pids = web_processes(program.pid)
        self.assertTrue(pids, "the program has no web process to kill")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids

    def test_a_killed_web_process_is_replaced_each_time_and_the_program_stays_calm(self):
        self.service.route("/", body=page())
        program, window = self.start()
        before = self.screen.info(window.id)
        seen = []
        for kill in range(1, KILLS_IN_A_ROW + 1):
            with self.subTest(kill=kill):
                killed = self.kill_web_processes(program)
                began = time.monotonic()
                if kill == KILLS_IN_A_ROW:
                    # While it waits (8 s by now), the window shows the local page that says
                    # the view is being reloaded, with its button, not the last frame of the
                    # page that ended.
                    wait_for(lambda: self.screen.pixels(window.geometry)[BUTTON_COLOUR] > 500,
                             timeout=6, interval=0.2, what="the reloading page")
                again = self.service.wait_for_report("loaded", timeout=COMES_BACK_WITHIN,
                                                     count=kill + 1)
                seen.append(time.monotonic() - began)
                self.assertEqual(again["version"], "1.0.0", "the bridge answers after the kill")
                self.assertEqual(again["href"], names.WEBAPP_URL)
                self.assertTrue(set(killed).isdisjoint(web_processes(program.pid)))
                self.assertTrue(program.running())
        print(f"page back after each kill (s): {', '.join(f'{s:.1f}' for s in seen)}")

        log = self.home.read_log()
        records = [line for line in log.splitlines() if "the web process of window `main`" in line]
        self.assertEqual(len(records), KILLS_IN_A_ROW, log)
        for record in records:
            self.assertIn("WARN", record)
            self.assertIn(f"crashed; loading {names.WEBAPP_URL} again", record)
        # The first failure is answered at once, the next ones after a growing wait.
        self.assertTrue(records[0].endswith(" again"), records[0])
        self.assertTrue(records[1].endswith(" again in 1000 ms"), records[1])
        self.assertTrue(records[4].endswith(" again in 8000 ms"), records[4])

        # The window is the same one, where it was and as it was.
        after = self.screen.info(window.id)
        self.assertEqual((after.viewable, after.geometry), (before.viewable, before.geometry))

        # Back and idle: the program and its web processes no longer work.
        start_cpu = tree_cpu_seconds(program.pid)
        start = time.monotonic()
        wait_for(lambda: time.monotonic() - start >= CPU_SAMPLE_SECONDS,
                 timeout=CPU_SAMPLE_SECONDS + 5, interval=0.5)
        share = (tree_cpu_seconds(program.pid) - start_cpu) / (time.monotonic() - start)
        print(f"CPU once back: {share:.1%} of a core")
        self.assertLess(share, CPU_SHARE_LIMIT)

    def test_a_page_in_an_endless_loop_is_ended_and_loaded_again(self):
        served = []
        lock = threading.Lock()

        def serve(_request):
            # Only the first load hangs; the page loaded after the recovery behaves.
            with lock:
                served.append(1)
                first = len(served) == 1
            return Response(200, page(hang=first), "text/html")

        self.service.route("/", handler=serve)
        # A test build, which ends a page that has not answered for 5 s rather than 30.
        binary = test_build()
        if binary is None:
            self.skipTest(f"no test build ({RELEASES_ENV})")
        self.test_timings["unresponsive"] = UNRESPONSIVE_LIMIT
        program, window = self.start(binary)
        # The engine notices a page that does not answer when it has something to hand it, as
        # when the user types into the frozen page.
        def poke_and_check():
            self.screen.press("space", window.id)
            return len(self.service.reports("loaded")) >= 2

        wait_for(poke_and_check, timeout=COMES_BACK_WITHIN + 30, interval=2.0,
                 what="the hung page to be loaded again")
        again = self.service.reports("loaded")[1].data
        self.assertEqual(again["version"], "1.0.0")
        log = self.home.read_log()
        self.assertIn(f"has not answered for {UNRESPONSIVE_LIMIT} s; ending its web process", log)
        self.assertIn("was ended because it stopped answering; loading", log)


class NetworkBackTest(E2ETestCase):
    def test_a_page_that_could_not_load_is_loaded_when_the_network_comes_back(self):
        # The case's network has no default route, which desktops read as "no network".
        # Attempts made before the network comes back hang (as a connection made while the
        # network was down does) and never succeed; the first attempt after it is answered.
        back = threading.Event()
        release = threading.Event()
        self.addCleanup(release.set)
        hung = []

        def serve(_request):
            if not back.is_set():
                hung.append(1)
                # Still hanging when the network is back: only a new attempt gets the page.
                release.wait(120)
                return Response(503, b"", "text/plain")
            return Response(200, page(), "text/html")

        self.service.route("/", handler=serve)
        program = self.launch()
        # The first attempt stalls, the connecting page replaces it, and the connecting page's
        # own attempt hangs too: from here on only the program can start a new one.
        wait_for(lambda: len(hung) >= 2, 30, what="two hanging attempts")
        self.assertEqual(self.service.reports("loaded"), [])
        back.set()
        subprocess.run(["ip", "route", "add", "default", "dev", "v0"], check=True)
        loaded = self.service.wait_for_report("loaded", timeout=30)
        self.assertEqual(loaded["version"], "1.0.0")
        self.assertIn(f"the network is back; loading {names.WEBAPP_URL} again",
                      self.home.read_log())
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
