"""Update checks of a copy that keeps running: a release bundle started to check every 2 seconds
(the test build's timing "recheck") asks its update endpoint again and again, and a release it
has downloaded and keeps pending is not downloaded a second time. And a per-user install whose
bundle has changed under it (as a self-update changes it) brings its desktop files up to date
when the new version starts.

The bundle is made by tests/e2e/helpers/make_test_releases.sh (CTest fixture
e2e_update_releases) into $PARVELL_E2E_RELEASES/1.0.0; the cases are skipped without it.
"""

import base64
import json
import os
import shutil
import subprocess
import threading
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, REPORT_SCRIPT, Response, names, wait_for

RELEASES_ENV = "PARVELL_E2E_RELEASES"
BUNDLE = "1.0.0"
LATEST = "/downloads/latest.json"
DOWNLOAD_HOST = "downloads." + names.DOMAIN
# The first check comes 15 s after start (the build's own), the next ones PERIOD seconds after
# each check ends; NETWORK_PERIOD where a check after the network's return must come well before
# the period's.
PERIOD = 2.0
NETWORK_PERIOD = 4.0
FIRST_CHECKS = 3
WITHIN = 15.0 + FIRST_CHECKS * PERIOD + 20.0

EVENTS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>%s</title>%s</head>
<body><script>
(async () => {
  for (const name of ["update-available", "update-ready"]) {
    await window.__PARVELL__.event.listen(name, (e) => report(name, e.payload));
  }
  report("listening", true);
})();
</script></body></html>""" % (names.PRODUCT_NAME, REPORT_SCRIPT)


class RecheckTest(E2ETestCase):
    # The first check comes after 5 s, as in the other update cases; the case that measures the
    # build's own 15 s leaves it out.
    TEST_TIMINGS = {"recheck": PERIOD, "first-check": 5}

    def setUp(self):
        super().setUp()
        root = os.environ.get(RELEASES_ENV)
        if not root or not (Path(root) / BUNDLE / "Parvell").is_dir():
            self.skipTest(f"no release bundle {BUNDLE} ({RELEASES_ENV})")
        self.releases = Path(root)
        self.bundle = self.home.root / "apps" / "Parvell"
        shutil.copytree(self.releases / BUNDLE / "Parvell", self.bundle, symlinks=True)
        self.service.route("/", body=EVENTS_PAGE)

    def start(self):
        program = self.launch(binary=self.bundle / "parvell-desktop")
        self.service.wait_for_report("listening", timeout=60)
        return program

    def requests_for(self, host, path):
        return [r for r in self.service.requests if r.host == host and r.path == path]

    def offer(self, version):
        """Serves a package that the build's release key signs for `version`, and a manifest
        that announces it; answers the package's path."""
        package = Path(os.environ.get("TMPDIR", "/tmp")) / f"package-{version}.tar.gz"
        package.write_bytes(os.urandom(64 * 1024))
        subprocess.run(["minisign", "-S", "-s", str(self.releases / "release.key"), "-m",
                        str(package), "-x", f"{package}.minisig", "-t", f"version:{version}"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        signature = base64.b64encode(Path(f"{package}.minisig").read_bytes()).decode()
        path = f"/Parvell-{version}-linux-x86_64.tar.gz"
        manifest = {"version": version, "platforms": {"linux-x86_64-app": {
            "url": f"https://{DOWNLOAD_HOST}{path}", "signature": signature}}}
        self.service.route(path, body=package.read_bytes(),
                           content_type="application/octet-stream", host=DOWNLOAD_HOST)
        self.service.route(LATEST, body=json.dumps(manifest), content_type="application/json",
                           host=names.DOMAIN)
        return path

    def test_nothing_newer_is_asked_for_again_every_period(self):
        self.service.route(LATEST, status=204, host=names.DOMAIN)
        del self.test_timings["first-check"]
        program = self.start()
        wait_for(lambda: len(self.requests_for(names.DOMAIN, LATEST)) >= FIRST_CHECKS, WITHIN,
                 what=f"{FIRST_CHECKS} update checks")
        times = [r.time for r in self.requests_for(names.DOMAIN, LATEST)]
        self.assertGreater(times[0] - program.started_at, 14.0,
                           "the first check waits the default 15 seconds")
        print("seconds between checks: " +
              ", ".join(f"{b - a:.1f}" for a, b in zip(times, times[1:])))
        # The answer of the last check is logged a moment after the service has seen its request.
        wait_for(lambda: self.home.read_log().count("[parvell_desktop_lib][INFO] up to date")
                 >= FIRST_CHECKS, 10, what=f"{FIRST_CHECKS} checks answered \"up to date\"")
        self.assertEqual([r for r in self.service.reports() if r.name.startswith("update-")], [])
        self.assertTrue(program.running())

    def test_a_check_that_failed_is_made_again_when_the_network_comes_back(self):
        # The case's network has no default route, which desktops read as "no network"; the
        # endpoint fails until the network is back.
        back = threading.Event()
        self.service.route(LATEST, host=names.DOMAIN, handler=lambda _request: Response(
            204 if back.is_set() else 503, b""))
        self.test_timings["recheck"] = NETWORK_PERIOD
        program = self.start()
        wait_for(lambda: self.requests_for(names.DOMAIN, LATEST), 60, what="the first check")
        self.home.wait_for_log("update check failed", timeout=20)
        back.set()
        subprocess.run(["ip", "route", "add", "default", "dev", "v0"], check=True)
        returned = time.monotonic()
        wait_for(lambda: len(self.requests_for(names.DOMAIN, LATEST)) >= 2, 30,
                 what="a check after the network came back")
        first, second = self.requests_for(names.DOMAIN, LATEST)[:2]
        print(f"check after the network's return: {second.time - returned:.1f} s; "
              f"the period would have made it {first.time + NETWORK_PERIOD - returned:.1f} s")
        # Started by the network's return, not by the period that follows the failed check.
        self.assertLess(second.time, first.time + NETWORK_PERIOD / 2)
        self.home.wait_for_log("up to date", timeout=20)
        self.assertTrue(program.running())

    def test_a_pending_release_is_downloaded_once_and_announced_again(self):
        first = self.offer("1.0.1")
        program = self.start()
        wait_for(lambda: len(self.requests_for(names.DOMAIN, LATEST)) >= FIRST_CHECKS, WITHIN,
                 what=f"{FIRST_CHECKS} update checks")
        # Each check's events reach the page; the one after the last check may still be on
        # its way.
        self.service.wait_for_report("update-ready", timeout=20, count=FIRST_CHECKS)
        self.assertEqual(len(self.requests_for(DOWNLOAD_HOST, first)), 1)
        self.assertEqual({r.data for r in self.service.reports("update-ready")}, {"1.0.1"})
        log = self.home.read_log()
        self.assertGreaterEqual(log.count("update 1.0.1 already downloaded"), FIRST_CHECKS - 1,
                                log)

        # A newer release found later is fetched, once, and announced in place of the first.
        later = self.offer("1.0.2")
        wait_for(lambda: [r.data for r in self.service.reports("update-ready")][-2:] ==
                 ["1.0.2", "1.0.2"], 60, what="1.0.2 announced by two checks")
        self.assertEqual(len(self.requests_for(DOWNLOAD_HOST, later)), 1)
        self.assertEqual(len(self.requests_for(DOWNLOAD_HOST, first)), 1)
        self.assertIn("update 1.0.2 already downloaded", self.home.read_log())
        self.assertTrue(program.running())


class DesktopFilesTest(E2ETestCase):
    def test_the_installed_desktop_files_follow_the_bundle(self):
        root = os.environ.get(RELEASES_ENV)
        if not root or not (Path(root) / BUNDLE / "Parvell" / "install.sh").is_file():
            self.skipTest(f"no release bundle {BUNDLE} ({RELEASES_ENV})")
        source = Path(root) / BUNDLE / "Parvell"
        identifier = json.loads((source / "bundle.json").read_text())["identifier"]
        prefix = self.home.root / "apps"
        subprocess.run(["sh", str(source / "install.sh"), "--prefix", str(prefix)], check=True,
                       env=self.desktop_env(), stdout=subprocess.DEVNULL)
        bundle = prefix / "Parvell"
        entry = self.home.data / "applications" / f"{identifier}.desktop"
        metainfo = self.home.data / "metainfo" / f"{identifier}.metainfo.xml"
        icon = self.home.data / "icons" / "hicolor" / "256x256" / "apps" / f"{identifier}.png"
        installed = {path: path.read_bytes() for path in (entry, metainfo, icon)}
        exec_lines = [l for l in entry.read_text().splitlines() if l.startswith("Exec=")]
        self.assertEqual(exec_lines, [f"Exec={bundle}/parvell-desktop"])

        # The bundle now holds another version's files, as after a self-update; the installed
        # ones still describe the version before.
        shared = bundle / "share"
        bundle_entry = shared / "applications" / f"{identifier}.desktop"
        bundle_entry.write_text(bundle_entry.read_text().replace(
            "Name=Parvell", "Name=Parvell Next"))
        bundle_metainfo = shared / "metainfo" / f"{identifier}.metainfo.xml"
        bundle_metainfo.write_text(bundle_metainfo.read_text().replace(
            'release version="1.0.0"', 'release version="1.0.1"'))
        bundle_icon = shared / "icons" / "hicolor" / "256x256" / "apps" / f"{identifier}.png"
        bundle_icon.write_bytes(bundle_icon.read_bytes() + b"\0")

        program = self.launch(binary=bundle / "parvell-desktop")
        wait_for(lambda: all(path.read_bytes() != before for path, before in installed.items()),
                 30, what="the installed desktop files to change")
        self.assertEqual(metainfo.read_bytes(), bundle_metainfo.read_bytes())
        self.assertEqual(icon.read_bytes(), bundle_icon.read_bytes())
        # The entry is the bundle's, with the Exec line of the install.
        expected = [exec_lines[0] if l.startswith("Exec=") else l
                    for l in bundle_entry.read_text().splitlines()]
        self.assertEqual(entry.read_text().splitlines(), expected)
        self.assertIn("Name=Parvell Next", expected)
        self.assertIn(f"brought {entry} up to date", self.home.read_log())
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
