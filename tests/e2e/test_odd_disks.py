"""The program's files on odd disks, on the real program: a log directory on a small file system
that fills up and is freed again, a window-state file behind a symbolic link, and a FIFO where
the window-state file should be."""

import json
import os
import re
import shutil
import socket
import stat
import tempfile
import unittest
from pathlib import Path

from harness import E2ETestCase, names, wait_for
from harness.disks import fill_disk, mount_small_disk
from harness.window_state import WindowStateCase, parse_state, record

LIMIT = 40000
PAGE = (f"<!doctype html><html><head><meta charset='utf-8'><title>{names.PRODUCT_NAME}</title>"
        "</head><body></body></html>")
LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[[A-Z]+\] ")
WARNING = "ignored a connection from another user"
NOBODY = 65534


def rss_anon_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    raise RuntimeError("no RssAnon")


class FullDiskLogTest(E2ETestCase):
    """The log directory is a 256 KiB tmpfs in the case's own mount namespace. The program is made
    to log on demand by connections to its single-instance socket from another user, each of
    which it refuses with one warning."""

    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)
        mount_small_disk(self, self.home.app_state_dir)

    def connect_as_another_user(self, count):
        """`count` connections from the user nobody, made by a child process."""
        path = str(self.socket_path)
        pid = os.fork()
        if pid == 0:
            try:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
                for _ in range(count):
                    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                        client.connect(path)
                os._exit(0)
            except BaseException as error:
                os.write(2, f"connections as nobody failed: {error!r}\n".encode())
                os._exit(1)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, "the connections failed")

    def warnings_on_stdout(self, program):
        return program.stdout.count(WARNING)

    def log_size(self):
        return self.home.log_file.stat().st_size

    def log_and_watch(self, program, count, sizes):
        """Makes `count` warnings, waits until standard output shows them all, and notes the
        log file's size on the way."""
        before = self.warnings_on_stdout(program)
        self.connect_as_another_user(count)

        def all_written():
            sizes.append(self.log_size())
            return self.warnings_on_stdout(program) >= before + count
        wait_for(all_written, 60, interval=0.05, what=f"{count} warnings on standard output")

    def test_a_full_disk_then_freed_keeps_the_limit_and_memory_flat(self):
        # A runtime directory that the user nobody can reach, and a socket it may connect to,
        # as a careless setup might leave them.
        runtime = Path(tempfile.mkdtemp(prefix="parvell-run-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, runtime, True)
        os.chmod(runtime, 0o755)
        program = self.launch(env={"XDG_RUNTIME_DIR": str(runtime)})
        self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.socket_path = runtime / self.home.single_instance_socket.name
        wait_for(self.socket_path.exists, 10, what="the single-instance socket")
        os.chmod(self.socket_path, 0o777)
        sizes = []
        # The disk fills up while the log file holds only the start line, so that no limit
        # action can free room.
        start_lines = self.home.read_log().splitlines()
        self.assertEqual(len(start_lines), 1, start_lines)
        self.assertIn(" started: process ", start_lines[0])
        fill_disk(self.home.app_state_dir)
        # Warm-up: the first failing writes may allocate what stays allocated.
        self.log_and_watch(program, 5000, sizes)
        rss_before = rss_anon_kib(program.pid)
        lines = 60000
        self.log_and_watch(program, lines, sizes)
        rss_after = rss_anon_kib(program.pid)
        line_bytes = len(program.stdout.splitlines()[-1]) + 1
        print(f"\nRssAnon while {lines} lines of {line_bytes} bytes failed: {rss_before} KiB -> "
              f"{rss_after} KiB ({rss_after - rss_before:+d} KiB; holding the lines would take "
              f"{lines * line_bytes // 1024} KiB)")
        self.assertLess(rss_after - rss_before, lines * line_bytes // 1024 // 3)
        self.assertIn("Error performing logging.", program.stderr)

        (self.home.app_state_dir / "filler").unlink()
        self.log_and_watch(program, 1000, sizes)
        text = wait_for(lambda: (lambda t: t if t.count(WARNING) > 0 and
                                 self.log_size() > 0 else None)(self.home.read_log()),
                        10, what="warnings in the log file again")
        sizes.append(self.log_size())
        print(f"log file sizes seen: largest {max(sizes)} bytes, last {sizes[-1]} bytes")
        self.assertLessEqual(max(sizes), LIMIT)
        self.assertTrue(text.endswith("\n"))
        for each in text.splitlines():
            self.assertRegex(each, LINE)
        self.assertTrue(program.running(), program.describe())


class OddStateFileTest(WindowStateCase):
    def test_a_symlinked_state_file_is_updated_through_its_link_with_its_mode(self):
        elsewhere = self.home.root / "dotfiles"
        elsewhere.mkdir()
        real = elsewhere / "window-state.json"
        # "visible" is not restored, and the close saves it as true: the save shows in the file.
        real.write_text(json.dumps({"main": record(1000, 650, 200, 150, visible=False)}))
        os.chmod(real, 0o600)
        self.home.app_state_dir.mkdir(parents=True, exist_ok=True)
        link = self.home.window_state_file
        link.symlink_to(real)

        program, window = self.start_program()
        try:
            # Read through the link at start.
            self.assertEqual((window.geometry.width, window.geometry.height), (1000, 650))
            self.close(program, window)
        finally:
            program.kill()
        self.assertTrue(link.is_symlink(), "the link was replaced")
        self.assertEqual(os.readlink(link), str(real))
        saved = parse_state(real.read_text())["main"]
        self.assertEqual((saved["width"], saved["height"]), (1000, 650))
        self.assertTrue(saved["visible"])
        self.assertEqual(stat.S_IMODE(real.stat().st_mode), 0o600)

    def test_a_fifo_at_the_state_path_does_not_delay_the_start(self):
        self.home.app_state_dir.mkdir(parents=True, exist_ok=True)
        os.mkfifo(self.home.window_state_file, 0o600)
        # start_program waits for the first show; a start that blocks on the FIFO never gets
        # there.
        program, window = self.start_program()
        try:
            self.assertEqual((window.geometry.width, window.geometry.height), (1280, 820))
            self.close(program, window)
        finally:
            program.kill()
        # The save replaced the FIFO at the program's own path with the file.
        self.assertTrue(self.home.window_state_file.is_file())
        self.assertEqual(list(parse_state(self.home.window_state_file.read_text())), ["main"])


if __name__ == "__main__":
    unittest.main()
