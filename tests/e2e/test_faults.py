"""Faults from outside, on the real program: the window-state directory on a file system that
fills up and is freed again, and the network cut in the middle of an update's download (the
server killed, its connections closed, the link taken down). Each case prints what it tried and
what was lost, and asserts that nothing was."""

import json
import signal
import socket
import subprocess
import unittest
from pathlib import Path

from harness import wait_for
from harness.disks import fill_disk, mount_small_disk
from harness.updates import DOWNLOAD_HOST, UpdateCase, read_version
from harness.window_state import KEYS, WindowStateCase

SLOW_SERVER = Path(__file__).parent / "helpers" / "slow_server.py"
NO_SPACE = "No space left on device"
NOT_SAVED = "[parvell_desktop_lib][WARN] window state not saved: "


def listing(temp, apps):
    """What a left-behind package or work directory would change: the entries of the temporary
    directory (which also holds the test's home) and everything below the bundle's directory,
    with the sizes of files."""
    found = {str(path): None for path in Path(temp).iterdir()}
    for path in Path(apps).rglob("*"):
        found[str(path)] = path.lstat().st_size if path.is_file() else None
    return found


class FullStateDiskTest(WindowStateCase):
    """The state directory, which holds the window-state file and the log, is a 256 KiB tmpfs in
    the case's mount namespace. Each close request saves the window's state."""

    ROUNDS = 5

    def setUp(self):
        super().setUp()
        mount_small_disk(self, self.home.app_state_dir)

    def close_at(self, program, window, x, y):
        window = self.move_resize(window, x, y, 1000, 700)
        self.close(program, window)
        return self.show_from_tray(program, window)

    def temporaries(self):
        return [p.name for p in self.home.app_state_dir.iterdir()
                if p.name.startswith(".window-state.json.")]

    def test_saves_fail_with_a_record_and_keep_the_earlier_file_until_space_is_freed(self):
        program, window = self.start_program()
        window = self.close_at(program, window, 100, 80)
        earlier = self.home.window_state_file.read_bytes()
        self.assertEqual((self.saved()["x"], self.saved()["y"]), (100, 80))

        filler = fill_disk(self.home.app_state_dir)
        for round_number in range(self.ROUNDS):
            failures = program.stdout.count(NOT_SAVED)
            window = self.close_at(program, window, 200 + 30 * round_number, 120)
            # One record per failed save, naming the cause; the log file is on the full disk
            # too, so the record is read from standard output, where every record also goes.
            wait_for(lambda: program.stdout.count(NOT_SAVED) > failures, 10,
                     what="the record of the failed save")
            record = next(line for line in program.stdout.splitlines()[::-1] if NOT_SAVED in line)
            self.assertIn(NO_SPACE, record)
            self.assertEqual(self.home.window_state_file.read_bytes(), earlier,
                             f"round {round_number}: the earlier file changed")
            self.assertEqual(self.temporaries(), [])
        print(f"\n{self.ROUNDS} saves on the full disk failed, each with: {record}\n"
              f"lost: nothing (the file still holds the save before the disk filled, "
              f"{len(earlier)} bytes, byte for byte)")

        filler.unlink()
        failures = program.stdout.count(NOT_SAVED)
        window = self.close_at(program, window, 300, 200)
        self.assertEqual((self.saved()["x"], self.saved()["y"]), (300, 200))
        self.assertEqual(list(self.saved()), KEYS)
        self.quit_with_keys(program, window)
        self.assertEqual(program.stdout.count(NOT_SAVED), failures, program.stdout[-2000:])
        self.assertEqual(self.temporaries(), [])
        program, window = self.start_program()
        self.assert_placed(window, 300, 200, 1000, 700)


class DroppedDownloadTest(UpdateCase):
    """The release's package is served slowly by a server of its own (helpers/slow_server.py) on
    port 8443, and the network is cut while the update task downloads it. Each cut is made on a
    fresh run of the installed 1.0.0 bundle, when the task has begun the download (its first
    check 2 seconds after start); a transfer that receives nothing fails after 5 seconds."""

    TEST_TIMINGS = {"first-check": 2, "stall-limit": 5}
    PORT = 8443
    RATE = 256 * 1024  # bytes per second: the package takes about 3.5 seconds

    def setUp(self):
        super().setUp()
        self.package = next((self.releases / "1.0.1").glob("Parvell-*.tar.gz"))
        manifest = json.loads((self.releases / "1.0.1" / "latest.json").read_text())
        for entry in manifest["platforms"].values():
            entry["url"] = f"https://{DOWNLOAD_HOST}:{self.PORT}/{self.package.name}"
        self.offer("1.0.1", manifest=manifest)
        self.progress = self.home.root / "sent"
        self.server = None
        self.start_server()
        self.addCleanup(self.stop_server)
        self.addCleanup(subprocess.run, ["ip", "link", "set", "lo", "up"])

    def start_server(self):
        self.server = subprocess.Popen(
            ["/usr/bin/python3", str(SLOW_SERVER), "--cert", str(self.pki.server_cert), "--key",
             str(self.pki.server_key), "--port", str(self.PORT), "--file", str(self.package),
             "--progress", str(self.progress), "--rate", str(self.RATE)])

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.PORT), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, 10, what="the slow server to listen")

    def stop_server(self):
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()

    def restart_server(self):
        self.stop_server()
        self.start_server()

    def sent(self):
        try:
            return int(self.progress.read_text() or 0)
        except (OSError, ValueError):
            return 0

    def download_via_page(self, page):
        """A whole check and download through the page's updater commands."""
        checked = page.invoke("plugin:updater|check", timeout=60)
        self.assertIn("ok", checked, checked)
        self.assertEqual(checked["ok"]["version"], "1.0.1")
        out = page.script("""
            let total = 0, finished = false;
            const channel = new bridge.core.Channel((m) => {
              if (m.event === "Progress") total += m.data.chunkLength;
              if (m.event === "Finished") finished = true;
            });
            await bridge.core.invoke("plugin:updater|download", {rid: %d, onEvent: channel});
            await new Promise((r) => setTimeout(r, 300));
            return {total, finished};""" % checked["ok"]["rid"], timeout=120)
        self.assertEqual(out, {"ok": {"total": self.package.stat().st_size, "finished": True}})

    # Each cut is a case of its own, so that the three run side by side (run.py --jobs).
    def test_server_killed_keeps_nothing_and_the_next_check_succeeds(self):
        self.cut_once("server killed", self.stop_server, self.start_server,
                      "error sending request")

    def test_connections_closed_keep_nothing_and_the_next_check_succeeds(self):
        self.cut_once("connections closed", lambda: self.server.send_signal(signal.SIGUSR1),
                      None, "error sending request")

    def test_link_down_keeps_nothing_and_the_next_check_succeeds(self):
        # No reset and no close: only the program's own stall limit ends the wait.
        self.cut_once("link down",
                      lambda: subprocess.run(["ip", "link", "set", "lo", "down"], check=True),
                      lambda: subprocess.run(["ip", "link", "set", "lo", "up"], check=True),
                      "Operation too slow")

    def cut_once(self, name, cut, restore, expected):
        """One cut (and putting the network back, when `restore`) on a fresh run, and what the
        failure says."""
        self.progress.unlink(missing_ok=True)
        self.home.log_file.unlink(missing_ok=True)
        program, page = self.start()
        try:
            self.cut_during_the_task(program, page, name, cut, restore, expected)
        finally:
            program.kill()
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
            if self.server.poll() is not None:
                self.start_server()

    def cut_during_the_task(self, program, page, name, cut, restore, expected):
        size = self.package.stat().st_size
        before = listing(self.temp, self.apps)
        wait_for(lambda: self.sent() >= size // 4, 60,
                 what="the update task's download to be under way")
        cut_at = self.sent()
        cut()
        line = self.home.wait_for_log("update download failed", timeout=90)
        if restore:
            restore()
        self.assertIn("[parvell_desktop_lib][WARN] update download failed: ", line)
        self.assertIn(expected, line)
        # Nothing kept, nothing installed, and the program goes on answering the page.
        self.assertEqual(listing(self.temp, self.apps), before)
        self.assertEqual(read_version(self.bundle), "1.0.0")
        self.assertTrue(program.running(), program.describe())
        self.assertEqual(page.invoke("version", timeout=60), {"ok": "1.0.0"})
        self.assertEqual(page.invoke("install_update"), {"ok": None})
        self.assertEqual(self.service.reports("update-ready"), [])
        # With the network back, the next check and download go through.
        self.progress.unlink(missing_ok=True)
        self.download_via_page(page)
        self.assertEqual(listing(self.temp, self.apps), before)
        print(f"\n{name}: cut after {cut_at} of {size} bytes had been sent; logged "
              f"{line.split('] ', 1)[-1]!r}; the next check and download succeeded; "
              "lost: nothing, no file left behind, bundle unchanged")

if __name__ == "__main__":
    unittest.main()
