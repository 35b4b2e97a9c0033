"""The update road on the real program: a release bundle installed in a temporary directory, the
update endpoint of the test service offering a release signed with the build's release key, the
update task 15 seconds after start, `install_update`, the page's own update commands, and the
bounds on what the endpoint may send.

The bundles are made by scripts/make-release.sh (CTest fixture e2e_update_releases, or by hand:
tests/e2e/helpers/make_test_releases.sh build build/tests/e2e/releases), and found through
PARVELL_E2E_RELEASES. Cases that need them are skipped without.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, Response, names, wait_for
from test_commands import DrivenPage

RELEASES_ENV = "PARVELL_E2E_RELEASES"
DOWNLOAD_HOST = "downloads." + names.DOMAIN
LATEST = "/downloads/latest.json"
NO_BUNDLE = "updater not available: Failed to determine updater package extract path."
WORK_PREFIXES = ("parvell-current-", "parvell-update-")


def releases_dir():
    value = os.environ.get(RELEASES_ENV)
    return Path(value) if value else None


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


class UpdateRoadTest(UpdateCase):
    def test_release_is_announced_downloaded_installed_and_started(self):
        self.offer("1.0.1")
        args = ["--an-argument", "two words"]
        program, page = self.start(args=args)
        line = self.home.wait_for_log("update 1.0.1 available", timeout=60)
        self.assertIn("[parvell_desktop_lib][INFO] update 1.0.1 available", line)
        elapsed = time.monotonic() - program.started_at
        self.assertGreater(elapsed, 14.0, "the first check waits 15 seconds")
        self.assertEqual(self.service.wait_for_report("update-available", timeout=30), "1.0.1")
        self.assertEqual(self.service.wait_for_report("update-ready", timeout=60), "1.0.1")

        # A successful installation is never answered: the old process ends and the new
        # version starts.
        outcome = page.send("install_update")
        wait_for(lambda: not program.running(), 60, what="the old process to end")
        self.assertEqual(program.returncode, 0)
        self.assertEqual(self.service.reports(outcome), [])
        self.assertEqual(read_version(self.bundle), "1.0.1")
        self.assertEqual(self.work_leftovers(), [])
        # The program comes back as 1.0.1, from the same path, with the same arguments, as the
        # only instance.
        wait_for(lambda: page.invoke("version", timeout=60) == {"ok": "1.0.1"}, 90,
                 what="the new version to answer")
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
        for name, serve, expected in cases:
            with self.subTest(name):
                serve()
                self.home.log_file.unlink(missing_ok=True)
                program = self.launch(binary=self.bundle / "parvell-desktop")
                line = self.home.wait_for_log(expected, timeout=60)
                self.assertGreater(time.monotonic() - program.started_at, 14.0, line)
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
                wait_for(lambda: time.monotonic() - program.started_at > 12, 20,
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
# pkexec for the test: asks the test's agent (root) to run the command, and answers as pkexec.
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(%r)
s.sendall(json.dumps(sys.argv[1:]).encode())
s.shutdown(socket.SHUT_WR)
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
reply = json.loads(data)
sys.stderr.write(reply["stderr"])
sys.exit(reply["status"])
"""


class AdminPathTest(UpdateCase):
    """A bundle in a directory that the user may not write to, the program run as an unprivileged
    user, and /usr/bin/pkexec replaced by a stand-in whose agent (the test, as root) authorises
    or refuses."""

    USER = 65534  # nobody

    def setUp(self):
        super().setUp()
        base = Path(tempfile.mkdtemp(prefix="parvell-admin-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, base, ignore_errors=True)
        base.chmod(0o755)
        self.system = base / "system"
        self.system.mkdir()
        self.bundle = self.system / "Parvell"
        shutil.copytree(self.releases / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        self.user_temp = base / "tmp"
        self.user_temp.mkdir(mode=0o700)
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
                data = b""
                while chunk := connection.recv(65536):
                    data += chunk
                argv = json.loads(data)
                self.requests.append(argv)
                if self.authorise and argv[:2] == ["sh", "-c"] and len(argv) == 3:
                    done = subprocess.run(argv, capture_output=True, text=True)
                    reply = {"status": done.returncode, "stderr": done.stderr}
                else:
                    reply = {"status": 126, "stderr": "Error executing command as another user: "
                                                      "Not authorized\n"}
                connection.sendall(json.dumps(reply).encode())

    def run_case(self, authorise):
        self.authorise = authorise
        self.offer("1.0.1")
        env = self.user_home.env({})
        env.update(TMPDIR=str(self.user_temp),
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.user_bus_socket}")
        page = DrivenPage(self)
        program = self.launch(env=env, binary=self.bundle / "parvell-desktop", user=self.USER,
                              cwd=self.user_home.root)
        self.assertEqual(page.script("return location.href;", timeout=60), {"ok": names.WEBAPP_URL})
        self.assertEqual(page.script("""
            await bridge.event.listen("update-ready", (e) => report("update-ready", e.payload));
            return true;"""), {"ok": True})
        self.assertEqual(self.service.wait_for_report("update-ready", timeout=90), "1.0.1")
        if authorise:
            # Installed: the old process ends without answering, and the new version starts.
            page.send("install_update")
            wait_for(lambda: not program.running(), 60, what="the old process to end")
            out = None
        else:
            out = page.invoke("install_update", timeout=60)
        self.assertEqual(len(self.requests), 1, self.requests)
        self.assertEqual(self.requests[0][:2], ["sh", "-c"])
        # The helper of the running bundle, as one quoted shell word.
        self.assertIn("'%s' " % (self.bundle / "parvell-swap"), self.requests[0][2])
        leftovers = self.work_leftovers(self.user_temp, self.system)
        self.assertEqual(leftovers, [])
        return program, out

    def test_authorised_swap_through_the_helper(self):
        program, _ = self.run_case(authorise=True)
        self.assertEqual(program.returncode, 0)
        self.assertEqual(read_version(self.bundle), "1.0.1")
        wait_for(lambda: programs_running(self.bundle / "parvell-desktop"), 30,
                 what="the new version to start from the bundle")

    def test_refused_authorisation_keeps_the_old_bundle(self):
        program, out = self.run_case(authorise=False)
        self.assertEqual(out, {"err": "Failed to move the new app into place"})
        self.assertEqual(read_version(self.bundle), "1.0.0")
        self.assertTrue(program.running())
        line = self.user_home.wait_for_log("failed to move the new app into place")
        self.assertIn("pkexec exited with status 126", line)


class NoBundleTest(E2ETestCase):
    def test_program_in_a_build_directory_has_no_updater(self):
        before = set(Path(os.environ["TMPDIR"]).iterdir())
        program = self.launch()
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
        self.assertEqual(self.work_leftovers(self.temp, self.apps, shm), [])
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
