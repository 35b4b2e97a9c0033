"""The update cases' fixtures: the release bundles made for the tests (found through
PARVELL_E2E_RELEASES), a copy of the 1.0.0 bundle per case, the update endpoint offering a
signed release, and signed variants of the 1.0.1 package."""

import base64
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

from . import names
from .case import E2ETestCase
from .driven_page import DrivenPage
from .waiting import wait_for

RELEASES_ENV = "PARVELL_E2E_RELEASES"
DOWNLOAD_HOST = "downloads." + names.DOMAIN
LATEST = "/downloads/latest.json"
NO_BUNDLE = "updater not available: Failed to determine updater package extract path."
WORK_PREFIXES = ("parvell-current-", "parvell-update-")


def releases_dir():
    value = os.environ.get(RELEASES_ENV)
    return Path(value) if value else None


def test_build():
    """The program of a test build, run where it was made: the 1.0.0 bundle's (None without the
    release bundles). Cases that only need the test timings start it in place; nothing they do
    changes the bundle."""
    root = releases_dir()
    program = root / "1.0.0" / "Parvell" / "parvell-desktop" if root else None
    return program if program is not None and program.exists() else None


def test_build_directory():
    """The build directory of the test builds, where the program lies as a build leaves it, not in
    a bundle (None without the release bundles)."""
    root = releases_dir()
    record = root / "build-directory" if root else None
    return Path(record.read_text().strip()) if record is not None and record.exists() else None


def read_version(bundle):
    return json.loads((bundle / "bundle.json").read_text())["version"]


def programs_running(executable):
    """The processes whose executable is `executable` (by its path, as the kernel keeps it)."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def rss_kib(pid, field="VmRSS"):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


class UpdateCase(E2ETestCase):
    # The bundles are test builds: their first update check comes 5 s after start, not 15; an
    # installed version is on probation for 30 s, not 5 minutes, and has 15 s, not 60, to load
    # its page.
    FIRST_CHECK = 5
    TEST_TIMINGS = {"first-check": FIRST_CHECK, "probation": 30, "start-limit": 15}

    def setUp(self):
        super().setUp()
        root = releases_dir()
        if root is None or not (root / "1.0.1" / "latest.json").exists():
            self.skipTest(f"no release bundles ({RELEASES_ENV})")
        self.releases = root
        self.key = root / "release.key"
        self.apps = self.home.root / "apps"
        self.apps.mkdir()
        self.bundle = self.apps / "Parvell"
        shutil.copytree(root / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        self.temp = Path(os.environ["TMPDIR"])

    def offer(self, version="1.0.1", manifest=None, package=None, status=200):
        """Serves the release `version` (its manifest and package) at the update endpoint."""
        release = self.releases / version
        if manifest is None:
            manifest = json.loads((release / "latest.json").read_text())
        if package is None:
            package = next(release.glob("Parvell-*.tar.gz"))
        body = manifest if isinstance(manifest, (bytes, str)) else json.dumps(manifest)
        self.service.route(LATEST, body=body, status=status, content_type="application/json",
                           host=names.DOMAIN)
        data = package.read_bytes() if isinstance(package, Path) else package
        self.service.route("/" + next(release.glob("Parvell-*.tar.gz")).name, body=data,
                           content_type="application/octet-stream", host=DOWNLOAD_HOST)

    def start(self, args=(), env=None):
        page = DrivenPage(self)
        program = self.launch(args=args, env=env, binary=self.bundle / "parvell-desktop")
        self.assertEqual(page.script("return location.href;", timeout=60), {"ok": names.WEBAPP_URL})
        # The events of the update task are reported as they reach the page.
        out = page.script("""
            for (const name of ["update-available", "update-ready"]) {
              await bridge.event.listen(name, (e) => report(name, e.payload));
            }
            return true;""")
        self.assertEqual(out, {"ok": True})
        return program, page

    def work_leftovers(self, *directories):
        found = []
        for directory in directories or (self.temp, self.apps):
            found += [p.name for p in Path(directory).iterdir() if p.name.startswith(WORK_PREFIXES)]
        return found

    def sign(self, path, comment):
        subprocess.run(["minisign", "-S", "-s", str(self.key), "-m", str(path), "-x",
                        f"{path}.minisig", "-t", comment], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        return base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()


class PackageCase(UpdateCase):
    def variant(self, name, change):
        """A signed 1.0.1 package made from the 1.0.1 bundle after `change(bundle)`, offered at
        the update endpoint."""
        work = self.home.root / ("variant-" + name)
        shutil.copytree(self.releases / "1.0.1" / "Parvell", work / "Parvell", symlinks=True)
        change(work / "Parvell")
        package = work / "package.tar.gz"
        subprocess.run(["tar", "czf", str(package), "-C", str(work), "Parvell"], check=True)
        manifest = json.loads((self.releases / "1.0.1" / "latest.json").read_text())
        signature = self.sign(package, "version:1.0.1")
        for entry in manifest["platforms"].values():
            entry["signature"] = signature
        self.offer("1.0.1", manifest=manifest, package=package)
        return package


# Bad programs for a 1.0.1 release, built for this machine: one that never loads a page, and one
# that runs the real program (renamed beside it) with an alarm set, which the real program
# inherits across exec and which ends it SECONDS after it started.
HANG_SOURCE = "#include <unistd.h>\nint main(void) { for (;;) pause(); }\n"
ALARM_SOURCE = """#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  char real[4096];
  snprintf(real, sizeof real, "%s.real", argv[0]);
  alarm(SECONDS);
  execv(real, argv);
  return 127;
}
"""
WATCH_ARGUMENT = "--parvell-start-watch"


def compile_program(source, output, defines=()):
    source_path = output.with_suffix(".c")
    source_path.write_text(source)
    subprocess.run(["cc", "-O1", "-o", str(output), str(source_path),
                    *[f"-D{d}" for d in defines]], check=True)
    output.chmod(0o755)


def watch_processes():
    """The start watches of installed updates (by their argument)."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                argv = (entry / "cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            if len(argv) > 1 and argv[1] == WATCH_ARGUMENT.encode():
                found.append(int(entry.name))
    return found


class ProbationCase(PackageCase):
    """A bad (or good) 1.0.1 installed over 1.0.0 by one route, and what comes of it: the cases
    keep an installed version on probation for 30 s and give it 15 s to load its page (a program
    that never loads one, 8 s). ROUTE is "install_update" (the program's own road: the pending
    update, then the restart) or "page" (the updater facility's download_and_install, then the
    page's restart)."""

    ROUTE = "install_update"
    # The first check 2 s after start, not 5: nothing here listens for "update-available", and a
    # page that listens for "update-ready" after the check still hears of the pending release.
    # The version put back checks as soon, and says that it does not offer 1.0.1 again. (The
    # page's own road keeps 5 s: see test_update_probation_page.py.)
    TEST_TIMINGS = {**UpdateCase.TEST_TIMINGS, "first-check": 2}
    # A program that never loads its page is put back this long after its start.
    HANG_LIMIT = 8
    # The crash comes this long after the new version's start: once its page is loaded (which
    # the case waits for), while its probation runs.
    CRASH_AFTER = 12

    def setUp(self):
        super().setUp()
        self.state = self.home.root / ".local" / "state" / "net.parvell.desktop"

    # ---- the bad releases -----------------------------------------------------------------

    def exits_at_once(self, bundle):
        (bundle / "parvell-desktop").unlink()
        shutil.copyfile("/bin/false", bundle / "parvell-desktop")
        (bundle / "parvell-desktop").chmod(0o755)

    def hangs(self, bundle):
        (bundle / "parvell-desktop").unlink()
        compile_program(HANG_SOURCE, bundle / "parvell-desktop")

    def crashes_after(self, seconds):
        def change(bundle):
            (bundle / "parvell-desktop").rename(bundle / "parvell-desktop.real")
            compile_program(ALARM_SOURCE, bundle / "parvell-desktop", [f"SECONDS={seconds}"])
        return change

    # ---- the routes -------------------------------------------------------------------------

    def install(self, variant=None):
        """Offers 1.0.1 (changed by `variant`), starts 1.0.0 and installs it by the route; answers
        the first program once its process has ended."""
        if variant is None:
            self.offer("1.0.1")
        else:
            self.variant(variant.__name__ if hasattr(variant, "__name__") else "bad", variant)
        program, page = self.start()
        if self.ROUTE == "install_update":
            self.assertEqual(self.service.wait_for_report("update-ready", timeout=60), "1.0.1")
            page.send("install_update")
        else:
            checked = page.invoke("plugin:updater|check", timeout=60)
            self.assertEqual(checked.get("ok", {}).get("version"), "1.0.1", checked)
            out = page.invoke("plugin:updater|download_and_install",
                              {"rid": checked["ok"]["rid"]}, timeout=120)
            self.assertEqual(out, {"ok": None})
            # The old code runs on; the page restarts it into the new version.
            self.assertEqual(page.invoke("version"), {"ok": "1.0.0"})
            page.send("plugin:process|restart")
        wait_for(lambda: not program.running(), 60, what="the old process to end")
        if self.ROUTE != "install_update":
            # The old page asked for its next step before it went; the service hands the first
            # step to that request, which nobody reads any more.
            page.send("version")
        self.installed_at = time.monotonic()
        self.page = page
        return program

    def expect_put_back(self, program, why):
        """1.0.0 is back at the bundle path and answers within 90 s, the log says why at Error,
        and neither route offers 1.0.1 again."""
        wait_for(lambda: self.page.answers("version", "1.0.0"),
                 90 - (time.monotonic() - self.installed_at),
                 what="the previous version to answer again")
        self.assertEqual(read_version(self.bundle), "1.0.0")
        line = self.home.wait_for_log("did not pass its probation", timeout=10)
        self.assertIn("[ERROR] version 1.0.1 did not pass its probation (" + why, line)
        self.assertIn("version 1.0.0 was put back", line)
        wait_for(lambda: self.work_leftovers() == [], 30, what="the work directories to go")
        line = self.home.wait_for_log("is not offered again", timeout=30)
        self.assertIn("update 1.0.1 is not offered again", line)
        self.assertEqual(self.page.invoke("plugin:updater|check", timeout=60), {"ok": None})
        self.assertEqual(len(programs_running(self.bundle / "parvell-desktop")), 1)
        os.killpg(program.pid, 9)


class ProbationTable:
    """The bad releases, each installed by the ROUTE of the ProbationCase that it is mixed into,
    and the good one."""

    def test_exits_at_once(self):
        program = self.install(self.exits_at_once)
        self.expect_put_back(program, "it exited with status 1")

    def test_hangs(self):
        self.test_timings["start-limit"] = self.HANG_LIMIT
        program = self.install(self.hangs)
        self.expect_put_back(program, f"it did not load a page within {self.HANG_LIMIT} seconds")

    def test_crashes_after_loading_its_page(self):
        program = self.install(self.crashes_after(self.CRASH_AFTER))
        wait_for(lambda: self.page.answers("version", "1.0.1"), 60,
                 what="the new version to load its page")
        self.expect_put_back(program, "it was ended by signal 14")

    def test_its_watch_killed_3_seconds_after_the_install(self):
        program = self.install()
        watches = wait_for(watch_processes, 10, what="the start watch")
        time.sleep(max(0.0, self.installed_at + 3 - time.monotonic()))
        for pid in watches:
            os.kill(pid, 9)
        self.expect_put_back(program, "its watch ended while it ran")

    def test_every_process_killed_during_probation_then_started_again(self):
        program = self.install()
        wait_for(lambda: self.page.answers("version", "1.0.1"), 60,
                 what="the new version to load its page")
        for pid in watch_processes() + programs_running(self.bundle / "parvell-desktop"):
            os.kill(pid, 9)
        wait_for(lambda: not watch_processes() and
                 not programs_running(self.bundle / "parvell-desktop"), 10,
                 what="every process of the program to end")
        # The launcher starts the bundle's program: the new version, whose probation nobody held.
        self.installed_at = time.monotonic()
        program = self.launch(binary=self.bundle / "parvell-desktop")
        self.expect_put_back(program, "it ended while its watch was gone")

    def test_a_good_release_is_kept_and_the_previous_version_removed_after_the_probation(self):
        probation = self.test_timings["probation"] = 10
        program = self.install()
        wait_for(lambda: self.page.answers("version", "1.0.1"), 60,
                 what="the new version to answer")
        loaded = time.monotonic()
        # Kept beside the bundle during the probation.
        self.assertNotEqual(self.work_leftovers(), [])
        line = self.home.wait_for_log("has passed its probation", timeout=probation + 30)
        self.assertIn("[INFO] version 1.0.1 has passed its probation; version 1.0.0 was removed",
                      line)
        self.assertGreater(time.monotonic() - loaded, probation - 5)
        self.assertEqual(self.work_leftovers(), [])
        self.assertEqual(read_version(self.bundle), "1.0.1")
        self.assertEqual(self.page.invoke("version", timeout=30), {"ok": "1.0.1"})
        self.assertEqual(len(programs_running(self.bundle / "parvell-desktop")), 1)
        # The watch logs its verdict, then ends.
        wait_for(lambda: watch_processes() == [], 10, what="the watch to end")
        os.killpg(program.pid, 9)
