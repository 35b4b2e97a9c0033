#!/usr/bin/python3
"""End-to-end test of the native dialogs under an Xvfb, window manager and session bus of its own.

    /usr/bin/python3 dialogs_driver_test.py --driver PATH

The driver (dialogs_driver.cpp) shows the program's message dialogs and file choosers over a
parent window; the test answers them with real key presses and checks the answers and that each
dialog is transient for the parent.
"""

import argparse
import json
import queue
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))


from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.x11 import Screen  # noqa: E402

DRIVER = None
LINE_TIMEOUT = 20.0


class DialogsTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.remove)
        self.display = Display().start()
        self.addCleanup(self.display.stop)
        self.bus = SessionBus(self.home.root).start()
        self.addCleanup(self.bus.stop)
        self.env = self.display.env(self.home.env(base_environment()))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.screen = Screen(self.display.name, self.env)
        self.addCleanup(self.screen.close)
        self.driver = subprocess.Popen([DRIVER], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_driver)
        self.lines = queue.Queue()
        threading.Thread(target=self.read_lines, daemon=True).start()
        self.assertEqual(self.next_line(), "ready")
        self.parent = self.screen.find_window(pid=self.driver.pid, title="Driver",
                                              predicate=lambda w: w.viewable, timeout=20)
        self.files = Path(tempfile.mkdtemp(prefix="dialogs-", dir=self.home.root))
        (self.files / "a.txt").write_text("a")
        (self.files / "b.png").write_bytes(b"b")

    def read_lines(self):
        for line in self.driver.stdout:
            self.lines.put(line.rstrip("\n"))

    def stop_driver(self):
        if self.driver.poll() is None:
            self.driver.kill()
            self.driver.wait()

    def next_line(self):
        try:
            return self.lines.get(timeout=LINE_TIMEOUT)
        except queue.Empty:
            self.fail("the driver said nothing")

    def command(self, verb, args):
        self.driver.stdin.write(f"{verb} {json.dumps(args)}\n")
        self.driver.stdin.flush()

    def dialog(self, title):
        return self.screen.find_window(pid=self.driver.pid, title=title,
                                       predicate=lambda w: w.viewable, timeout=20,
                                       what=f"the dialog {title!r}")

    def answer(self, title, *keys, text=None):
        window = self.dialog(title)
        self.assertEqual(self.screen.transient_for(window.id), self.parent.id, title)
        self.screen.activate(window.id)
        for key in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=self.env, check=True)
        if text is not None:
            subprocess.run(["xdotool", "type", "--delay", "10", text], env=self.env, check=True)
            subprocess.run(["xdotool", "key", "Return"], env=self.env, check=True)
        line = self.next_line()
        self.assertTrue(line.startswith("chosen "), line)
        return json.loads(line[len("chosen "):])

    def test_message_dialogs_answer_the_chosen_button(self):
        custom = {"message": "Link down at site 2", "title": "Question", "kind": "warning",
                  "buttons": {"YesNoCancelCustom": ["Ack", "Later", "Never"]}}
        self.command("message", custom)
        self.assertEqual(self.answer("Question", "Return"), "Ack")
        self.command("message", custom)
        self.assertEqual(self.answer("Question", "Escape"), "Never")
        self.command("message", {"message": "Delete?", "title": "Sure", "buttons": "YesNo"})
        self.assertEqual(self.answer("Sure", "Escape"), "No")

    def test_file_choosers_answer_paths_or_null(self):
        a = str(self.files / "a.txt")
        self.command("open", {"title": "Pick a file", "defaultPath": str(self.files)})
        self.assertEqual(self.answer("Pick a file", "ctrl+l", text=a), a)
        self.command("open", {"title": "Pick or cancel", "defaultPath": str(self.files)})
        self.assertIsNone(self.answer("Pick or cancel", "Escape"))
        self.command("open", {"title": "Pick several", "multiple": True,
                              "defaultPath": str(self.files),
                              "filters": [{"name": "Text", "extensions": ["txt"]}]})
        self.assertEqual(self.answer("Pick several", "ctrl+l", text=a), [a])
        report = self.files / "report.csv"
        self.command("save", {"title": "Save report", "defaultPath": str(report)})
        self.assertEqual(self.answer("Save report", "Return"), str(report))
        self.command("open", {"multiple": "yes"})
        self.assertTrue(self.next_line().startswith("error invalid args `options` for command `open`"))


def main():
    global DRIVER
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    args, rest = parser.parse_known_args()
    DRIVER = str(Path(args.driver).resolve())
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
