"""The update road on the real program: a release bundle installed in a temporary directory, the
update endpoint of the test service offering a release signed with the build's release key, the
update task 5 seconds after start (UpdateCase.FIRST_CHECK, a timing of the test build),
`install_update`, the page's own update commands, and the bounds on what the endpoint may send.

The bundles are made by scripts/make-release.sh (CTest fixture e2e_update_releases, or by hand:
tests/e2e/helpers/make_test_releases.sh build build/tests/e2e/releases), and found through
PARVELL_E2E_RELEASES. Cases that need them are skipped without.
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, names, wait_for
from harness.driven_page import DrivenPage
from harness.updates import (LATEST, NO_BUNDLE, RELEASES_ENV, WORK_PREFIXES, PackageCase,
                             UpdateCase, programs_running, read_version, rss_kib,
                             test_build_directory, watch_processes)

class UpdateRoadTest(UpdateCase):
    # The previous version goes after a probation of 5 s here.
    TEST_TIMINGS = {**UpdateCase.TEST_TIMINGS, "probation": 5}

    def test_release_is_announced_downloaded_installed_and_started(self):
        self.offer("1.0.1")
        args = ["an-argument", "two words"]
        program, page = self.start(args=args)
        line = self.home.wait_for_log("update 1.0.1 available", timeout=60)
        self.assertIn("[parvell_desktop_lib][INFO] update 1.0.1 available", line)
        elapsed = time.monotonic() - program.started_at
        self.assertGreater(elapsed, self.FIRST_CHECK - 1.0,
                           f"the first check waits {self.FIRST_CHECK} seconds")
        self.assertEqual(self.service.wait_for_report("update-available", timeout=30), "1.0.1")
        self.assertEqual(self.service.wait_for_report("update-ready", timeout=60), "1.0.1")

        # A successful installation is never answered: the old process ends and the new
        # version starts.
        outcome = page.send("install_update")
        wait_for(lambda: not program.running(), 60, what="the old process to end")
        self.assertEqual(program.returncode, 0)
        self.assertEqual(self.service.reports(outcome), [])
        self.assertEqual(read_version(self.bundle), "1.0.1")
        # The program comes back as 1.0.1, from the same path, with the same arguments, as the
        # only instance.
        wait_for(lambda: page.invoke("version", timeout=60) == {"ok": "1.0.1"}, 90,
                 what="the new version to answer")
        # The previous version is kept until the new one has run with its page loaded for its
        # probation, then goes.
        wait_for(lambda: self.work_leftovers() == [], 30, what="the previous version to go")
        pids = programs_running(self.bundle / "parvell-desktop")
        self.assertEqual(len(pids), 1, pids)
        cmdline = Path(f"/proc/{pids[0]}/cmdline").read_bytes().split(b"\0")[1:-1]
        self.assertEqual([a.decode() for a in cmdline], args)
        subprocess.run(["kill", str(pids[0])], check=False)


class UpdateCheckTest(UpdateCase):
    def test_outcomes_of_the_check(self):
        same = json.loads((self.releases / "1.0.0" / "latest.json").read_text())
        cases = [
            ("204", lambda: self.service.route(LATEST, status=204, host=names.DOMAIN),
             "[parvell_desktop_lib][INFO] up to date"),
            ("same version", lambda: self.offer("1.0.0", manifest=same),
             "[parvell_desktop_lib][INFO] up to date"),
            ("unreachable", self.service.stop,
             "[parvell_desktop_lib][INFO] update check failed: error sending request for url "
             f"(https://{names.DOMAIN}{LATEST}): "),
        ]
        # Nothing here waits for the page: the check may come soon after start.
        self.test_timings["first-check"] = 2
        for name, serve, expected in cases:
            with self.subTest(name):
                serve()
                self.home.log_file.unlink(missing_ok=True)
                program = self.launch(binary=self.bundle / "parvell-desktop")
                line = self.home.wait_for_log(expected, timeout=60)
                self.assertGreater(time.monotonic() - program.started_at,
                                   self.test_timings["first-check"] - 1.0, line)
                self.assertTrue(program.running())
                self.assertEqual(self.service.reports("update-available"), [])
                program.kill()
                program.wait(10)

    def test_bad_signature_keeps_nothing(self):
        manifest = json.loads((self.releases / "1.0.1" / "latest.json").read_text())
        package = next((self.releases / "1.0.1").glob("Parvell-*.tar.gz"))
        tampered = bytearray(package.read_bytes())
        tampered[len(tampered) // 2] ^= 1
        self.offer("1.0.1", manifest=manifest, package=bytes(tampered))
        before = sorted(str(p) for p in self.bundle.rglob("*"))
        program, page = self.start()
        line = self.home.wait_for_log("update download failed", timeout=90)
        self.assertIn("[parvell_desktop_lib][WARN] update download failed: "
                      "The signature verification failed", line)
        self.assertEqual(self.service.wait_for_report("update-available", timeout=10), "1.0.1")
        self.assertEqual(page.invoke("install_update"), {"ok": None})
        self.assertEqual(self.service.reports("update-ready"), [])
        self.assertEqual(sorted(str(p) for p in self.bundle.rglob("*")), before)
        self.assertEqual(read_version(self.bundle), "1.0.0")
        self.assertTrue(program.running())

    def test_manifest_bounds(self):
        # The check comes 8 s after start, once the page has settled (6 s), so that the peak
        # is measured against the program before the check.
        self.test_timings["first-check"] = 8
        nested = "{" + "".join('"k":0,' * 130 + '"k":{' for _ in range(60)) + "}" * 61
        cases = [("nested repeated keys", nested.encode(), "missing field `version`"),
                 ("endless", b"[" * (16 << 20), "the update response is larger than 1 MiB")]
        for name, body, error in cases:
            with self.subTest(name):
                self.assertGreater(len(body), 40000)
                self.home.log_file.unlink(missing_ok=True)
                self.service.route(LATEST, body=body, content_type="application/json",
                                   host=names.DOMAIN)
                program = self.launch(binary=self.bundle / "parvell-desktop")
                wait_for(lambda: time.monotonic() - program.started_at > 6, 20,
                         what="the page to settle before the check")
                baseline = rss_kib(program.pid)
                line = self.home.wait_for_log("update check failed", timeout=60)
                self.assertIn(error, line)
                peak = rss_kib(program.pid, "VmHWM")
                print(f"{name}: RSS {baseline} KiB before the check, peak {peak} KiB",
                      flush=True)
                self.assertLess(peak - baseline, 64 * 1024)
                self.assertTrue(program.running())
                program.kill()
                program.wait(10)


STAND_IN = """#!/usr/bin/python3
# pkexec for the test: asks the test's agent (root) to run the program with this process's
# standard streams, as pkexec runs it in its own place, and ends with its status.
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(%r)
socket.send_fds(s, [json.dumps(sys.argv[1:]).encode()], [0, 1, 2])
s.shutdown(socket.SHUT_WR)
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
sys.exit(json.loads(data)["status"])
"""


class AdminPathTest(PackageCase):
    """A bundle in a directory that the user may not write to, the program run as an unprivileged
    user with its TMPDIR on a tmpfs, and /usr/bin/pkexec replaced by a stand-in whose agent (the
    test, as root) runs the program it is given, or refuses."""

    USER = 65534  # nobody
    # The previous version goes after a probation of 5 s here. The first check comes 2 s after
    # start: the page listens for "update-ready" only, which it hears however late it listens.
    TEST_TIMINGS = {**PackageCase.TEST_TIMINGS, "probation": 5, "first-check": 2}

    def setUp(self):
        super().setUp()
        base = Path(tempfile.mkdtemp(prefix="parvell-admin-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, base, ignore_errors=True)
        base.chmod(0o755)
        self.system = base / "system"
        self.system.mkdir()
        self.bundle = self.system / "Parvell"
        shutil.copytree(self.releases / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        # The user's temporary directory on another file system than the bundle.
        self.user_temp = base / "tmp"
        self.user_temp.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs",
                        str(self.user_temp)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.user_temp)], check=False)
        from harness import Home
        self.user_home = Home(base / "home")
        for path in [self.user_temp, *self.user_home.root.rglob("*"), self.user_home.root]:
            os.chown(path, self.USER, self.USER)
        self.user_bus_socket = self.user_home.root / "bus"
        self.user_bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             f"--address=unix:path={self.user_bus_socket}"], user=self.USER, group=self.USER,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.user_bus.kill)
        wait_for(self.user_bus_socket.exists, 10, what="the user's session bus")

        # The stand-in for pkexec and its agent.
        self.requests = []
        self.authorise = True
        agent_path = base / "agent.sock"
        self.agent = socket.socket(socket.AF_UNIX)
        self.agent.bind(str(agent_path))
        agent_path.chmod(0o777)
        self.agent.listen()
        self.addCleanup(self.agent.close)
        threading.Thread(target=self._serve_agent, daemon=True).start()
        stand_in_dir = base / "bin"
        stand_in_dir.mkdir()
        (stand_in_dir / "pkexec").write_text(STAND_IN % str(agent_path))
        (stand_in_dir / "pkexec").chmod(0o755)
        subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                        f"lowerdir={stand_in_dir}:/usr/bin", "/usr/bin"], check=True)
        # Lazily: the desktop's own programs still run from /usr/bin when the cleanups run.
        self.addCleanup(subprocess.run, ["umount", "-l", "/usr/bin"], check=False)

    def _serve_agent(self):
        while True:
            try:
                connection, _ = self.agent.accept()
            except OSError:
                return
            with connection:
                data, fds, _, _ = socket.recv_fds(connection, 65536, 3)
                while chunk := connection.recv(65536):
                    data += chunk
                argv = json.loads(data)
                self.requests.append(argv)
                # pkexec names the calling user to the program it runs.
                _, caller, _ = struct.unpack("3i", connection.getsockopt(
                    socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
                if self.authorise and len(fds) == 3:
                    done = subprocess.run(argv, stdin=fds[0], stdout=fds[1], stderr=fds[2],
                                          env={"PKEXEC_UID": str(caller)})
                    status = done.returncode
                else:
                    os.write(fds[2], b"Error executing command as another user: Not authorized\n")
                    status = 126
                for fd in fds:
                    os.close(fd)
                connection.sendall(json.dumps({"status": status}).encode())

    def user_launch(self):
        env = self.user_home.env({})
        env.update(TMPDIR=str(self.user_temp),
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.user_bus_socket}")
        page = DrivenPage(self)
        program = self.launch(env=env, binary=self.bundle / "parvell-desktop", user=self.USER,
                              cwd=self.user_home.root)
        return program, page

    def run_case(self, authorise, offer=True):
        self.authorise = authorise
        if offer:
            self.offer("1.0.1")
        ready_before = len(self.service.reports("update-ready"))
        program, page = self.user_launch()
        self.assertEqual(page.script("return location.href;", timeout=60), {"ok": names.WEBAPP_URL})
        self.assertEqual(page.script("""
            await bridge.event.listen("update-ready", (e) => report("update-ready", e.payload));
            return true;"""), {"ok": True})
        # This run's own announcement, not one of an earlier run.
        wait_for(lambda: len(self.service.reports("update-ready")) > ready_before, 90,
                 what="the update to be ready")
        self.assertEqual(self.service.reports("update-ready")[-1].data, "1.0.1")
        asked = len(self.requests)
        if authorise:
            # Installed: the old process ends without answering, and the new version starts.
            page.send("install_update")
            wait_for(lambda: not program.running(), 60, what="the old process to end")
            out = None
        else:
            out = page.invoke("install_update", timeout=60)
        self.assertEqual(len(self.requests), asked + 1, self.requests)
        # The helper of the running bundle itself, given the version and the package and its
        # signature as files that it opens itself: nothing for a shell.
        helper, version, package, signature = self.requests[-1]
        self.assertEqual((helper, version), (str(self.bundle / "parvell-swap"), "1.0.1"))
        self.assertRegex(package, r"^/proc/\d+/fd/\d+$")
        self.assertRegex(signature, r"^/proc/\d+/fd/\d+$")
        return program, page, out

    def user_may_change(self, path):
        st = os.lstat(path)
        if st.st_uid == self.USER:
            return True
        return not os.path.islink(path) and bool(st.st_mode & 0o022)

    def test_authorised_update_is_roots_and_never_runs_what_the_user_planted(self):
        program, page, _ = self.run_case(authorise=True)
        self.assertEqual(program.returncode, 0)
        self.assertEqual(read_version(self.bundle), "1.0.1")
        wait_for(lambda: page.invoke("version", timeout=60) == {"ok": "1.0.1"}, 90,
                 what="the new version to answer")
        self.assertEqual(len(programs_running(self.bundle / "parvell-desktop")), 1)
        # No path of the installed bundle belongs to the user or may be written by them.
        paths = [self.bundle, *self.bundle.rglob("*")]
        self.assertEqual([str(p) for p in paths if self.user_may_change(p)], [])
        self.assertEqual(os.stat(self.bundle / "parvell-swap").st_uid, 0)
        # Nothing is left beside the bundle once the new version has passed its probation.
        wait_for(lambda: sorted(p.name for p in self.system.iterdir()) == ["Parvell"], 30,
                 what="the staging directories to go")

        # The user plants a helper wherever they can write, and tries the bundle's own.
        ran = self.user_temp / "planted-ran"
        planted = f"#!/bin/sh\ntouch {ran}\n"
        for place in (self.user_temp, self.user_home.root):
            (place / "parvell-swap").write_text(planted)
            (place / "parvell-swap").chmod(0o755)
        tried = subprocess.run(["sh", "-c", f"cat > {self.bundle}/parvell-swap"], input=planted,
                               text=True, user=self.USER, capture_output=True)
        self.assertNotEqual(tried.returncode, 0)
        for pid in programs_running(self.bundle / "parvell-desktop"):
            os.kill(pid, 9)
        # A second update, from 1.0.0 again, runs the bundle's helper only.
        shutil.rmtree(self.bundle)
        shutil.copytree(self.releases / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        program, page, _ = self.run_case(authorise=True)
        wait_for(lambda: page.invoke("version", timeout=60) == {"ok": "1.0.1"}, 90,
                 what="the new version to answer")
        self.assertFalse(ran.exists())
        for pid in programs_running(self.bundle / "parvell-desktop"):
            os.kill(pid, 9)

    def test_a_version_that_does_not_start_is_put_back_by_the_helper(self):
        self.variant("exits", lambda b: replace_file(b / "parvell-desktop",
                                                      Path("/bin/false").read_bytes()))
        before = tree_bytes(self.bundle)
        _, page, _ = self.run_case(authorise=True, offer=False)
        wait_for(lambda: page.invoke("version", timeout=30) == {"ok": "1.0.0"}, 90,
                 what="the previous version to answer again")
        line = self.user_home.wait_for_log("did not pass its probation", timeout=10)
        self.assertIn("version 1.0.1 did not pass its probation (it exited with status 1); "
                      "version 1.0.0 "
                      "was put back", line)
        # Back as it was, root's, with nothing beside it; one prompt was enough.
        self.assertEqual(tree_bytes(self.bundle), before)
        wait_for(lambda: sorted(p.name for p in self.system.iterdir()) == ["Parvell"], 30,
                 what="the staging directory to go")
        self.assertEqual(len(self.requests), 1)
        for pid in programs_running(self.bundle / "parvell-desktop"):
            os.kill(pid, 9)

    def test_the_helper_puts_the_previous_version_back_when_the_watch_is_gone(self):
        # A probation long enough for the watch to be killed during it.
        self.test_timings["probation"] = 120
        before = tree_bytes(self.bundle)
        _, page, _ = self.run_case(authorise=True)
        wait_for(lambda: page.answers("version", "1.0.1"), 60,
                 what="the new version to answer")
        watches = watch_processes()
        self.assertEqual(len(watches), 1, watches)
        os.kill(watches[0], 9)
        # The helper's channel closed without the word to keep: it puts 1.0.0 back, and the
        # running new version, whose watch is gone, restarts into it.
        wait_for(lambda: page.answers("version", "1.0.0"), 90,
                 what="the previous version to answer again")
        line = self.user_home.wait_for_log("did not pass its probation", timeout=10)
        self.assertIn("version 1.0.1 did not pass its probation (its watch ended while it ran); "
                      "version 1.0.0 was put back", line)
        self.assertEqual(tree_bytes(self.bundle), before)
        wait_for(lambda: sorted(p.name for p in self.system.iterdir()) == ["Parvell"], 30,
                 what="the staging directory to go")
        self.assertEqual(len(self.requests), 1)
        for pid in programs_running(self.bundle / "parvell-desktop"):
            os.kill(pid, 9)

    def test_refused_authorisation_keeps_the_old_bundle(self):
        before = tree_bytes(self.bundle)
        program, _, out = self.run_case(authorise=False)
        self.assertEqual(out, {"err": "Failed to move the new app into place"})
        self.assertEqual(tree_bytes(self.bundle), before)
        self.assertTrue(program.running())
        line = self.user_home.wait_for_log("failed to move the new app into place")
        self.assertIn("pkexec exited with status 126", line)
        self.assertEqual(sorted(p.name for p in self.system.iterdir()), ["Parvell"])


def tree_bytes(root):
    """Every path below `root` with its kind, mode and bytes."""
    out = {}
    for path in sorted(Path(root).rglob("*")):
        st = os.lstat(path)
        if path.is_symlink():
            out[str(path.relative_to(root))] = ("link", os.readlink(path))
        elif path.is_dir():
            out[str(path.relative_to(root))] = ("dir", st.st_mode)
        else:
            out[str(path.relative_to(root))] = ("file", st.st_mode, path.read_bytes())
    return out


def replace_file(path, data):
    path.unlink()
    path.write_bytes(data)
    path.chmod(0o755)


def other_machine(program):
    data = bytearray(program.read_bytes())
    data[18] ^= 0x7F  # e_machine
    replace_file(program, bytes(data))


def set_marker(bundle, **fields):
    marker = json.loads((bundle / "bundle.json").read_text())
    marker.update(fields)
    (bundle / "bundle.json").write_text(json.dumps(marker))


class RefusedPackageTest(PackageCase):
    def test_signed_packages_that_are_not_runnable_bundles_of_this_program(self):
        refused = "the update is not a release of this program: "
        cases = [
            ("no marker", lambda b: (b / "bundle.json").unlink(),
             refused + "it has no marker file bundle.json"),
            ("another program", lambda b: set_marker(b, identifier="org.example.other"),
             refused + "it is for org.example.other, not net.parvell.desktop"),
            ("another version inside", lambda b: set_marker(b, version="1.0.2"),
             refused + "it holds version 1.0.2, not the announced 1.0.1"),
            ("another machine", lambda b: other_machine(b / "parvell-desktop"),
             refused + "its program parvell-desktop is built for another kind of computer"),
            ("no program", lambda b: (b / "parvell-desktop").unlink(),
             refused + "it has no program parvell-desktop"),
        ]
        before = tree_bytes(self.bundle)
        self.offer("1.0.1")
        program, page = self.start()
        for name, change, error in cases:
            with self.subTest(name):
                self.variant(name.replace(" ", "-"), change)
                checked = page.invoke("plugin:updater|check", timeout=60)
                self.assertEqual(checked.get("ok", {}).get("version"), "1.0.1", checked)
                out = page.invoke("plugin:updater|download_and_install",
                                  {"rid": checked["ok"]["rid"]}, timeout=120)
                self.assertEqual(out, {"err": error})
                self.assertEqual(tree_bytes(self.bundle), before)
                self.assertEqual(self.work_leftovers(), [])
        self.assertTrue(program.running())


class FullDiskTest(PackageCase):
    # The page hears of the pending release however late it listens: the check may come early.
    TEST_TIMINGS = {**PackageCase.TEST_TIMINGS, "first-check": 2}

    def test_a_package_larger_than_the_disk_fails_and_changes_nothing(self):
        # The bundle and the temporary directory on a small file system, and a signed package
        # whose files do not fit in it.
        disk = self.home.root / "disk"
        disk.mkdir()
        size = sum(p.stat().st_size for p in (self.releases / "1.0.0" / "Parvell").rglob("*")
                   if p.is_file())
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size + (8 << 20)}", "tmpfs",
                        str(disk)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(disk)], check=False)
        self.bundle = disk / "Parvell"
        shutil.copytree(self.releases / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        (disk / "tmp").mkdir()
        before = tree_bytes(self.bundle)
        self.variant("large", lambda b: (b / "data.bin").write_bytes(os.urandom(24 << 20)))
        program, page = self.start(env={"TMPDIR": str(disk / "tmp")})
        self.assertEqual(self.service.wait_for_report("update-ready", timeout=90), "1.0.1")
        out = page.invoke("install_update", timeout=120)
        self.assertIn("No space left on device", out.get("err", ""), out)
        self.assertEqual(tree_bytes(self.bundle), before)
        self.assertEqual(sorted(p.name for p in disk.iterdir()), ["Parvell", "tmp"])
        self.assertEqual(list((disk / "tmp").iterdir()), [])
        # The old bundle still starts.
        program.kill()
        program.wait(10)
        program, page = self.start(env={"TMPDIR": str(disk / "tmp")})
        self.assertEqual(page.invoke("version", timeout=30), {"ok": "1.0.0"})


class NoBundleTest(E2ETestCase):
    # The test build in its build directory, which checks 2 s after start rather than 15.
    TEST_TIMINGS = {"first-check": 2}

    def test_program_in_a_build_directory_has_no_updater(self):
        directory = test_build_directory()
        if directory is None:
            self.skipTest(f"no test build ({RELEASES_ENV})")
        before = set(Path(os.environ["TMPDIR"]).iterdir())
        program = self.launch(binary=directory / "parvell-desktop")
        line = self.home.wait_for_log("updater not available", timeout=60)
        self.assertIn("[parvell_desktop_lib][INFO] " + NO_BUNDLE, line)
        self.assertTrue(program.running())
        created = {p for p in Path(os.environ["TMPDIR"]).iterdir() if p not in before}
        self.assertEqual([p for p in created if p.name.startswith(WORK_PREFIXES)], [])


class PageCommandsTest(UpdateCase):
    def test_check_download_install(self):
        self.offer("1.0.1")
        # The system's temporary directory on another file system: the installation works
        # beside the bundle instead.
        shm = Path(tempfile.mkdtemp(dir="/dev/shm"))
        self.addCleanup(shutil.rmtree, shm, ignore_errors=True)
        program, page = self.start(env={"TMPDIR": str(shm)})
        checked = page.invoke("plugin:updater|check", {"headers": [["X-Channel", "beta"]],
                                                        "timeout": 30000})
        self.assertIn("ok", checked, checked)
        update = checked["ok"]
        self.assertEqual((update["currentVersion"], update["version"]), ("1.0.0", "1.0.1"))
        self.assertEqual(update["rawJson"]["version"], "1.0.1")
        request = self.service.find_requests(host=names.DOMAIN, path=LATEST)[-1]
        self.assertEqual(request.header("X-Channel"), "beta")

        downloaded = page.script("""
            const events = [];
            const channel = new bridge.core.Channel((m) => events.push(m));
            const rid = await bridge.core.invoke("plugin:updater|download",
                                                 {rid: %d, onEvent: channel});
            await new Promise((r) => setTimeout(r, 500));
            return {rid, events};""" % update["rid"], timeout=60)
        self.assertIn("ok", downloaded, downloaded)
        events = [e["event"] for e in downloaded["ok"]["events"]]
        self.assertEqual(events[0], "Started")
        self.assertEqual(events[-1], "Finished")
        self.assertIn("Progress", events)
        package = next((self.releases / "1.0.1").glob("Parvell-*.tar.gz"))
        self.assertEqual(downloaded["ok"]["events"][0]["data"]["contentLength"],
                         package.stat().st_size)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in downloaded["ok"]["events"]
                             if e["event"] == "Progress"), package.stat().st_size)

        bytes_rid = downloaded["ok"]["rid"]
        wrong = page.invoke("plugin:updater|install", {"updateRid": "x", "bytesRid": bytes_rid})
        self.assertTrue(wrong.get("err", "").startswith(
            "invalid args `updateRid` for command `install`: "), wrong)
        self.assertEqual(page.invoke("plugin:updater|install",
                                     {"updateRid": update["rid"], "bytesRid": bytes_rid,
                                      "restartAfterInstall": True}, timeout=60), {"ok": None})
        self.assertEqual(read_version(self.bundle), "1.0.1")
        # The previous version stays beside the bundle (the work directories of the system's
        # temporary directory are on another file system) until the new one, once started, has
        # passed its probation.
        self.assertEqual(self.work_leftovers(self.temp, shm), [])
        self.assertNotEqual(self.work_leftovers(self.apps), [])
        # Installing does not restart the program: the old code keeps running.
        self.assertTrue(program.running())
        self.assertEqual(page.invoke("version"), {"ok": "1.0.0"})

        for rid in (update["rid"], 9999):
            if rid == update["rid"]:
                self.assertEqual(page.invoke("plugin:resources|close", {"rid": rid}), {"ok": None})
            out = page.invoke("plugin:updater|download", {"rid": rid})
            self.assertEqual(out, {"err": f"The resource id {rid} is invalid."})


if __name__ == "__main__":
    unittest.main()
