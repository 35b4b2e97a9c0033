"""The log file on the real program: where it is created, the size rule applied at start and when
a line would take the file past 40000 bytes, and a start that cannot open its log."""

import os
import re
import shutil
import stat
import unittest

from harness import E2ETestCase, names, wait_for

LIMIT = 40000
PAGE = (f"<!doctype html><html><head><meta charset='utf-8'><title>{names.PRODUCT_NAME}</title>"
        "</head><body></body></html>")
SOCKET_NAME = names.IDENTIFIER.replace(".", "_") + "_si.sock"
# The longest socket path the system takes (sun_path holds 108 bytes with its terminator).
MAX_SOCKET_PATH = 107
LINE_PREFIX = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]")


def filler(size):
    """Earlier log content of exactly `size` bytes, whole lines of a recognisable text."""
    line = "[2025-03-07][09:05:02][parvell_desktop_lib][INFO] earlier run\n"
    text = line * (size // len(line))
    rest = size - len(text)
    return text + ("x" * (rest - 1) + "\n" if rest else "")


class LogTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)

    def start_and_wait_for_window(self, env=None):
        program = self.launch(env=env)
        self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        return program

    def long_runtime_dir(self, extra):
        """A runtime directory whose socket path is `extra` bytes too long for a socket address.
        The program then writes one warning naming that path, so the length of its line is
        known beforehand."""
        base = str(self.home.root / "run") + "/"
        length = MAX_SOCKET_PATH + extra - len(SOCKET_NAME) - len(base) - 1
        self.assertGreater(length, 0)
        directory = self.home.root / "run" / ("r" * length)
        directory.mkdir(parents=True, mode=0o700)
        self.assertEqual(len(str(directory / SOCKET_NAME)), MAX_SOCKET_PATH + extra)
        return directory

    def expected_warning(self, runtime_dir):
        """The warning's line without its date and time, which are 22 bytes long."""
        return (f"[single_instance][WARN] single-instance socket path unusable: "
                f"{runtime_dir / SOCKET_NAME}\n")

    def assert_records(self, text):
        """`text` is whole log lines, each with its date and time."""
        self.assertTrue(text == "" or text.endswith("\n"), text)
        for line in text.splitlines():
            self.assertRegex(line, LINE_PREFIX)

    def test_first_start_creates_the_directory_and_the_file(self):
        # Not even the state directory's parent exists.
        state_home = self.home.root / "fresh" / "state"
        program = self.start_and_wait_for_window({"XDG_STATE_HOME": str(state_home)})
        directory = state_home / names.IDENTIFIER
        log_file = directory / f"{names.PRODUCT_NAME}.log"
        self.assertTrue(directory.is_dir())
        self.assertTrue(log_file.is_file())
        # Nothing but whole records: this start has nothing to report as built, and whatever a
        # later version reports at start comes after the file was created.
        self.assert_records(log_file.read_text())
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(stat.S_IMODE(directory.stat().st_mode), 0o777 & ~umask)
        self.assertEqual(stat.S_IMODE(log_file.stat().st_mode), 0o666 & ~umask)
        self.assertTrue(program.running())

    def test_existing_file_kept_below_the_limit_and_started_anew_at_the_limit(self):
        cases = [  # (size of the file before the start, its content after the start)
            # Room for the start's lines: they are appended.
            (LIMIT - 1000, "kept"),
            # No room for the start line: the file is deleted and started with it.
            (LIMIT - 10, "started anew"),
            (LIMIT, "started anew"),
            (LIMIT + 5000, "started anew"),
        ]
        for size, outcome in cases:
            with self.subTest(size=size):
                before = filler(size)
                self.home.app_state_dir.mkdir(parents=True, exist_ok=True)
                self.home.log_file.write_text(before)
                program = self.start_and_wait_for_window()
                # Ended whatever the outcome, so that the next start is not handed over to it.
                try:
                    after = self.home.log_file.read_text()
                    if outcome == "kept":
                        self.assertTrue(after.startswith(before), f"{len(after)} bytes")
                        self.assert_records(after[len(before):])
                    else:
                        self.assertNotIn("earlier run", after)
                        self.assert_records(after)
                    self.assertIn(f"[INFO] {names.PRODUCT_NAME} ", after)
                    self.assertIn(" started: process ", after)
                finally:
                    program.kill()

    def test_a_line_that_passes_the_limit_starts_a_new_file(self):
        runtime_dir = self.long_runtime_dir(extra=40)
        warning = self.expected_warning(runtime_dir)
        line_length = 22 + len(warning)
        cases = [  # (size of the file before the start, what the file holds afterwards)
            # The line fills the file to exactly the limit: it is appended.
            (LIMIT - line_length, "appended"),
            # One byte more and the file is deleted and started with the line alone.
            (LIMIT - line_length + 1, "alone"),
            (LIMIT - 1, "alone"),
        ]
        for size, outcome in cases:
            with self.subTest(size=size, line_length=line_length):
                before = filler(size)
                self.home.app_state_dir.mkdir(parents=True, exist_ok=True)
                self.home.log_file.write_text(before)
                program = self.launch(env={"XDG_RUNTIME_DIR": str(runtime_dir)})
                try:
                    line = wait_for(lambda: next(
                        (l for l in program.stdout.splitlines(keepends=True)
                         if "socket path unusable" in l and l.endswith("\n")), None),
                        30, what="the warning on stdout")
                    self.assertTrue(LINE_PREFIX.match(line), line)
                    self.assertEqual(line[22:], warning)
                    self.assertEqual(len(line.encode()), line_length)

                    # The file is written after standard output.
                    after = wait_for(lambda: (lambda t: t if t.endswith(line) else None)(
                        self.home.read_log()), 10, what="the warning in the log file")
                    if outcome == "appended":
                        self.assertEqual(after, before + line)
                        self.assertEqual(len(after.encode()), LIMIT)
                    else:
                        self.assertEqual(after, line)
                finally:
                    program.kill()

    def test_start_fails_when_the_log_cannot_be_opened(self):
        directory, log_file = self.home.app_state_dir, self.home.log_file
        cases = [  # (what stands in the way, how to put it there, the path the error names)
            ("the log directory is a regular file",
             lambda: directory.write_text("not a directory"), directory),
            ("the log file is a directory", lambda: log_file.mkdir(parents=True), log_file),
        ]
        for obstacle, make, path in cases:
            with self.subTest(obstacle):
                shutil.rmtree(directory, ignore_errors=True)
                directory.unlink(missing_ok=True)
                make()
                program = self.launch()
                status = program.wait(30)
                self.assertNotEqual(status, 0, program.describe())
                self.assertIn("Parvell could not start", program.stderr)
                self.assertIn(str(path), program.stderr)
                self.assertEqual(program.stdout, "")
                self.assertEqual(self.screen.windows(pid=program.pid), [])

if __name__ == "__main__":
    unittest.main()
