"""The web content in the engine's sandbox, on the real program: the web process that shows the
service's page runs under a seccomp filter in a private root, where the user's home holds
nothing of the user's files, and the program says in its log when the sandbox cannot start."""

import os
import unittest
from pathlib import Path

from harness import names
from harness.procs import web_processes
from harness.driven_page import CommandCase


def status_field(pid, name):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return None


class SandboxTest(CommandCase):
    def test_the_web_process_is_filtered_and_sees_none_of_the_home(self):
        secret = self.home.root / "secret.txt"
        secret.write_text("the user's own file\n")
        page, _ = self.start()
        self.assertEqual(page.invoke("version"), {"ok": "1.0.0"})
        processes = web_processes(self.program.pid)
        self.assertTrue(processes, "no web process found")
        for pid in processes:
            # 2: a seccomp filter is in force.
            self.assertEqual(status_field(pid, "Seccomp"), "2", pid)
            # The process's own view of the file system: the user's file is not in it, while
            # this test's view (the host's root) has it.
            self.assertTrue(secret.exists())
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{secret}"), pid)
            inside, outside = os.stat(f"/proc/{pid}/root/"), os.stat("/")
            self.assertNotEqual((inside.st_dev, inside.st_ino), (outside.st_dev, outside.st_ino))
        self.assertNotIn("without its sandbox", self.home.read_log())

    def test_without_the_sandbox_the_log_says_so_and_the_page_still_loads(self):
        page, _ = self.start(env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
        line = self.home.wait_for_log("the web content runs without its sandbox")
        self.assertIn("[WARN]", line)
        self.assertEqual(page.script("return location.href;"), {"ok": names.WEBAPP_URL})


if __name__ == "__main__":
    unittest.main()
