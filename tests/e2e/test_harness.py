"""The harness checked against programs whose behaviour is known: curl and a GTK window."""

import io
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from harness import E2ETestCase, Geometry, names, wait_for
from harness.case import ARTIFACTS_ENV
from harness.desktop import SCREEN_HEIGHT, SCREEN_WIDTH

PROBE = Path(__file__).resolve().parent / "helpers" / "probe_window.py"


class NetworkTest(E2ETestCase):
    def curl(self, url, *extra):
        return subprocess.run(["curl", "-sS", "--max-time", "10", *extra, url],
                              capture_output=True, text=True, env=self.desktop_env())

    def test_names_resolve_to_the_service_over_trusted_https(self):
        self.service.route("/hello", body="hello from the app host")
        self.service.route("/hello", body="hello from a look-alike", host="evilparvell.localhost")
        cases = [  # (url, expected body)
            (f"https://{names.APP_HOST}/hello", "hello from the app host"),
            ("https://evilparvell.localhost/hello", "hello from a look-alike"),
            (f"http://{names.APP_HOST}/hello", "hello from the app host"),
        ]
        for url, expected in cases:
            with self.subTest(url=url):
                result = self.curl(url, "-A", "probe-agent")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, expected)
        recorded = self.service.find_requests(host=names.APP_HOST, path="/hello")
        self.assertEqual([r.scheme for r in recorded], ["https", "http"])
        self.assertEqual(recorded[0].header("user-agent"), "probe-agent")
        self.assertEqual(self.curl(f"https://{names.APP_HOST}/missing", "-o", "/dev/null",
                                   "-w", "%{http_code}").stdout, "404")

    def test_names_outside_the_test_set_do_not_resolve(self):
        result = self.curl("https://unknown-host.example/")
        self.assertEqual(result.returncode, 6, result.stderr)  # could not resolve host

    def test_service_can_go_down_and_come_back(self):
        self.service.route("/", body="up")
        self.assertEqual(self.curl(names.WEBAPP_URL).stdout, "up")
        self.service.stop()
        down = self.curl(names.WEBAPP_URL)
        self.assertEqual(down.returncode, 7, down.stderr)  # connection refused
        self.service.start()
        self.assertEqual(self.curl(names.WEBAPP_URL).stdout, "up")

    def test_reports_reach_the_waiting_test(self):
        self.service.route("/", body="page")
        result = self.curl(f"https://{names.APP_HOST}/__report", "-X", "POST",
                           "-H", "Content-Type: text/plain",
                           "--data", '{"name": "probe", "data": {"value": 42}}')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.service.wait_for_report("probe"), {"value": 42})
        bad = self.curl(f"https://{names.APP_HOST}/__report", "-X", "POST", "--data", "{",
                        "-o", "/dev/null", "-w", "%{http_code}")
        self.assertEqual(bad.stdout, "400")


class WindowTest(E2ETestCase):
    def test_window_found_by_pid_and_title_centred_on_the_screen(self):
        program = self.launch([PROBE, "Probe"], binary=sys.executable)
        window = self.screen.find_window(pid=program.pid, title="Probe",
                                         predicate=lambda w: w.viewable, timeout=15)
        self.assertIn("shown", program.stdout)
        self.assertEqual((window.geometry.width, window.geometry.height), (640, 480))
        self.assertTrue(window.centred_on(SCREEN_WIDTH, SCREEN_HEIGHT), window)
        self.assertFalse(window.centred_on(SCREEN_WIDTH + 400, SCREEN_HEIGHT), window)
        self.assertEqual(self.screen.windows(pid=program.pid, title="Elsewhere"), [])

    def test_state_changes_are_seen(self):
        program = self.launch([PROBE, "Probe"], binary=sys.executable)
        window = self.screen.find_window(pid=program.pid, title="Probe",
                                         predicate=lambda w: w.viewable, timeout=15)
        self.screen.activate(window.id)
        self.assertEqual(wait_for(self.screen.focused_window, 5), window.id)
        self.assertEqual(self.screen.active_window(), window.id)

        self.screen.set_maximized(window.id, True)
        # The state can show before the window manager has resized the window.
        maximized = self.screen.wait_until(
            window.id, lambda w: w.maximized and w.geometry.width > 1500,
            what="the window maximized and resized")
        self.assertGreater(maximized.geometry.width, 1500)

        self.screen.minimize(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic and w.hidden)
        self.screen.activate(window.id)
        self.screen.wait_until(window.id, lambda w: not w.hidden)

        self.screen.press("u", window.id)
        program.wait_for_output("urgent")
        # openbox drops the hint of the focused window, so look at it before it does or
        # through the state the window manager mirrors.
        self.screen.wait_until(window.id, lambda w: w.urgent or "DEMANDS_ATTENTION" in w.states,
                               timeout=5)

        self.screen.press("ctrl+q", window.id)
        self.assertEqual(program.wait(10), 0)
        self.assertIn("quit", program.stdout)

    def test_close_request_reaches_the_client(self):
        program = self.launch([PROBE, "Probe"], binary=sys.executable)
        window = self.screen.find_window(pid=program.pid, title="Probe",
                                         predicate=lambda w: w.viewable, timeout=15)
        self.screen.request_close(window.id)
        program.wait_for_output("close-requested")
        self.screen.wait_until(window.id, lambda w: w.hidden)
        self.assertTrue(program.running())

    def test_pixels_of_a_region(self):
        counts = self.screen.pixels(Geometry(0, 0, 10, 10))
        self.assertEqual(counts, {"#000000": 100})  # Xvfb's root window is black



class FailedCaseArtifactsTest(E2ETestCase):
    def test_a_failed_case_or_subtest_leaves_a_screenshot_and_the_services_requests(self):
        artifacts = Path(tempfile.mkdtemp(prefix="artifacts-"))

        # Cases of their own desktop, bus and HOME, run here; the service of this case has the
        # port, so theirs stays down.
        class Inner(E2ETestCase):
            START_SERVICE = False

            def test_fails(self):
                self.fail("on purpose")

            def test_fails_in_a_subtest(self):
                with self.subTest(step=1):
                    self.fail("on purpose")

            def test_passes(self):
                pass

        with mock.patch.dict(os.environ, {ARTIFACTS_ENV: str(artifacts)}):
            result = unittest.TextTestRunner(stream=io.StringIO()).run(
                unittest.defaultTestLoader.loadTestsFromTestCase(Inner))
        self.assertEqual(len(result.failures), 2, result.failures)
        left = sorted(p.name.rsplit(".", 1)[-1] for p in artifacts.iterdir())
        self.assertEqual(left, ["test_fails", "test_fails_in_a_subtest"])
        for directory in artifacts.iterdir():
            self.assertGreater((directory / "screen.png").stat().st_size, 0, directory)
            self.assertTrue((directory / "service.txt").is_file(), directory)


if __name__ == "__main__":
    unittest.main()
