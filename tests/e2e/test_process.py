"""The process facility on the real program: restart from the page starts the same executable
with the same arguments, which takes over the single-instance socket, and ends the old process
with status 0, so that exactly one instance runs afterwards."""

import os
import unittest
from pathlib import Path

from harness import names, wait_for
from harness.program import binary_path
from harness.driven_page import CommandCase

# After "--", so that the program takes the option-like one as an argument, not an option it
# would refuse.
ARGUMENTS = ["--", "--from-test", "two words"]


def instances(binary):
    """(pid, argv) of every living process that runs the program's executable."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
            argv = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")[:-1]
            state = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if exe == binary and state != "Z":
            found.append((int(entry), [a.decode() for a in argv]))
    return found


class RestartTest(CommandCase):
    def test_restart_starts_the_same_program_again_and_ends_the_old_one(self):
        binary = os.path.realpath(binary_path())
        page, _ = self.start_with_arguments()
        old = self.program
        # The answer is sent before the restart, but the old process may be gone before the
        # page has it: the test waits for the old process, not for the answer.
        outcome = page.send("plugin:process|restart")
        self.assertEqual(old.wait(20), 0, old.describe())
        # An answer that did arrive says the restart was taken.
        for report in self.service.reports(outcome):
            self.assertEqual(report.data, {"ok": None})

        def replaced():
            running = instances(binary)
            return running if len(running) == 1 and running[0][0] != old.pid else None
        (pid, argv), = wait_for(replaced, 20, what="one new instance of the program")
        self.assertEqual(argv[1:], ARGUMENTS)
        self.addCleanup(lambda: os.kill(pid, 9) if instances(binary) else None)
        self.screen.find_window(pid=pid, title=names.PRODUCT_NAME,
                                predicate=lambda w: w.viewable, timeout=30,
                                what="the new instance's window")
        # The new instance answers on the single-instance socket: a later launch hands over.
        later = self.launch(ARGUMENTS)
        self.assertEqual(later.wait(10), 0, later.describe())
        self.assertEqual([p for p, _ in instances(binary)], [pid])

    def start_with_arguments(self):
        launch = self.launch
        self.launch = lambda *a, **k: launch(ARGUMENTS, *a[1:], **k)
        try:
            return self.start()
        finally:
            self.launch = launch


if __name__ == "__main__":
    unittest.main()
