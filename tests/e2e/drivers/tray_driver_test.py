#!/usr/bin/python3
"""End-to-end test of the tray icon on a private session bus.

    dbus-run-session -- /usr/bin/python3 tray_driver_test.py --driver PATH [--domain NAME]

The driver (tray_driver.cpp) publishes the real tray icon; this test plays the watcher and the
tray host with tests/e2e/harness/sni_watcher.py and checks what the item shows and what reaches
the program's handlers.
"""

import argparse
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from harness.sni_watcher import SniWatcher  # noqa: E402

DRIVER = None
DOMAIN = "parvell.localhost"
LINE_TIMEOUT = 10.0


def expected_argb():
    """The driver's 32 by 32 test image as IconPixmap must carry it: bytes A, R, G, B."""
    out = bytearray()
    for y in range(32):
        for x in range(32):
            out += bytes([(255 - x - y) & 0xFF, (x * 8) & 0xFF, (y * 8) & 0xFF,
                          (0x80 + x + y) & 0xFF])
    return bytes(out)


def poll(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Driver:
    """The driver process; its output is read line by line, in order."""

    def __init__(self, home):
        env = dict(os.environ)
        # A desktop of its own: only the test's handler is known for URI schemes.
        env.update({
            "HOME": str(home),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_DIRS": str(home / "no-system-data"),
            "XDG_CONFIG_DIRS": str(home / "no-system-config"),
            "GIO_USE_VFS": "local",
            "NO_AT_BRIDGE": "1",
        })
        self.process = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=env, text=True, bufsize=1)
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        ready = self.next_line()
        if not ready.startswith("ready "):
            raise AssertionError(f"driver did not start: {ready}")
        self.bus_name = ready.split(" ", 1)[1]

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def next_line(self, timeout=LINE_TIMEOUT):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the driver printed nothing in time") from None
        if line is None:
            raise AssertionError(f"the driver ended (status {self.process.wait()})")
        return line

    def command(self, text):
        """Sends one command and returns the driver's answer, the next line it prints."""
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.next_line()

    def host_available(self):
        answer = self.command("host")
        assert answer in ("host 0", "host 1"), answer
        return answer == "host 1"

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(10)
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except (BrokenPipeError, ValueError):
                pass
        return self.process.returncode


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="parvell-tray-"))
        self.watchers = []
        self.driver = None

    def tearDown(self):
        if self.driver is not None:
            self.driver.stop()
        for watcher in self.watchers:
            watcher.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def start_watcher(self, **options):
        watcher = SniWatcher(**options).start()
        self.watchers.append(watcher)
        return watcher

    def start_driver(self):
        self.driver = Driver(self.home)
        return self.driver

    def registered_item(self, **watcher_options):
        watcher = self.start_watcher(**watcher_options)
        driver = self.start_driver()
        item = watcher.wait_for_item(bus_name=driver.bus_name)
        return watcher, driver, item

    def test_item_registers_with_its_properties(self):
        watcher, driver, item = self.registered_item()
        self.assertRegex(driver.bus_name, rf"^org\.kde\.StatusNotifierItem-{driver.process.pid}-\d+$")
        self.assertEqual(item.path, "/StatusNotifierItem")
        properties = item.get_all()
        expected = {
            "Category": "ApplicationStatus",
            "Id": "main",
            "Title": "Parvell",
            "Status": "Active",
            "IconName": "",
            "ToolTip": ("", [], "Parvell", ""),
            "ItemIsMenu": False,
            "Menu": "/MenuBar",
        }
        for name, value in expected.items():
            with self.subTest(property=name):
                self.assertEqual(properties[name], value)
        pixmaps = item.icon_pixmaps()
        self.assertEqual(len(pixmaps), 1)
        width, height, data = pixmaps[0]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(data, expected_argb())
        poll(driver.host_available, what="host_available() to become true")

    def test_menu_layout_holds_the_entries_in_order(self):
        watcher, driver, item = self.registered_item()
        entries = item.menu_entries()
        self.assertEqual([(e.type, e.label) for e in entries],
                         [("standard", "Open Parvell"), ("standard", DOMAIN),
                          ("separator", None), ("standard", "Quit")])
        for entry in entries:
            self.assertTrue(entry.enabled)
            self.assertEqual(entry.children, [])
            self.assertNotIn("shortcut", entry.properties)
            self.assertNotIn("icon-name", entry.properties)
            self.assertNotIn("toggle-type", entry.properties)

    def test_menu_choices_reach_the_menu_handler_by_id(self):
        watcher, driver, item = self.registered_item()
        open_entry, site, separator, quit_entry = item.menu_entries()
        # The separator is not an action: nothing may arrive before the next choice's report.
        item.menu_click(separator.id)
        for entry, expected in ((quit_entry, "menu quit"), (open_entry, "menu open"),
                                (site, "menu site")):
            with self.subTest(entry=expected):
                item.menu_click(entry.id)
                self.assertEqual(driver.next_line(), expected)
        self.assertEqual(driver.command("host"), "host 1")

    def test_clicks_on_the_icon_reach_the_event_handler(self):
        watcher, driver, item = self.registered_item()
        cases = [
            (item.activate, "left"),
            (item.context_menu, "right"),
            (item.secondary_activate, "middle"),
        ]
        for call, button in cases:
            with self.subTest(button=button):
                call(12, 34)
                self.assertEqual(driver.next_line(), f"event click {button} down 12 34")
                self.assertEqual(driver.next_line(), f"event click {button} up 12 34")
        # A scroll means nothing to the program, and a right click opens no menu item: the
        # next line is the answer to the next command.
        item.scroll(3)
        self.assertIn(driver.command("host"), ("host 0", "host 1"))

    def test_set_tooltip_changes_the_property_and_announces_it(self):
        watcher, driver, item = self.registered_item()
        self.assertEqual(driver.command("tooltip Parvell:  Online "), "ok tooltip")
        item.wait_for_signal("NewToolTip")
        self.assertEqual(item.get("ToolTip"), ("", [], "Parvell:  Online ", ""))
        self.assertEqual(driver.command("tooltip-clear"), "ok tooltip-clear")
        item.wait_for_signal("NewToolTip", count=2)
        self.assertEqual(item.tooltip_text(), "")
        # Only the tooltip changed.
        self.assertEqual(item.signals("NewIcon"), [])
        self.assertEqual(item.signals("NewTitle"), [])
        self.assertEqual(item.icon_pixmaps()[0][2], expected_argb())

    def test_hiding_the_icon_makes_it_passive(self):
        watcher, driver, item = self.registered_item()
        self.assertEqual(driver.command("visible 0"), "ok visible")
        self.assertEqual(item.wait_for_signal("NewStatus")[0].args, ("Passive",))
        self.assertEqual(item.get("Status"), "Passive")
        self.assertEqual(driver.command("visible 1"), "ok visible")
        self.assertEqual(item.wait_for_signal("NewStatus", count=2)[1].args, ("Active",))
        self.assertEqual(item.get("Status"), "Active")

    def test_a_malformed_icon_is_refused_and_the_old_one_kept(self):
        watcher, driver, item = self.registered_item()
        answer = driver.command("bad-icon")
        self.assertTrue(answer.startswith("error "), answer)
        self.assertIn("32x32", answer)
        self.assertEqual(item.icon_pixmaps()[0][2], expected_argb())
        self.assertEqual(item.signals("NewIcon"), [])

    def test_no_watcher_then_a_late_watcher_then_a_restarted_one(self):
        driver = self.start_driver()
        self.assertFalse(driver.host_available())
        watcher = self.start_watcher()
        first = watcher.wait_for_item(bus_name=driver.bus_name)
        poll(driver.host_available, what="host_available() after the watcher appeared")
        # The item is usable through the late watcher as through an early one.
        self.assertEqual(first.tooltip_text(), "Parvell")

        watcher.stop()
        poll(lambda: not driver.host_available(), what="host_available() after the watcher left")

        again = self.start_watcher()
        item = again.wait_for_item(bus_name=driver.bus_name)
        self.assertEqual(item.unique_name, first.unique_name)
        poll(driver.host_available, what="host_available() after the watcher came back")

    def test_a_watcher_without_a_host_keeps_host_available_false(self):
        watcher, driver, item = self.registered_item(host_registered=False)
        watcher.wait_for_property_read("IsStatusNotifierHostRegistered", sender=item.unique_name)
        self.assertFalse(driver.host_available())
        time.sleep(0.3)  # a late answer would flip it; it must not
        self.assertFalse(driver.host_available())
        # A host that starts later is announced by the watcher, and the item notices it.
        watcher.set_host_registered(True)
        poll(driver.host_available, what="host_available() after a host registered")
        watcher.set_host_registered(False)
        poll(lambda: not driver.host_available(), what="host_available() after the host left")

    def test_a_watcher_without_the_host_property_counts_as_a_host(self):
        watcher, driver, item = self.registered_item(host_property=False)
        poll(driver.host_available, what="host_available() with no host property")

    def test_a_recreated_icon_registers_again_with_a_working_menu(self):
        watcher, driver, old = self.registered_item()
        answer = driver.command("recreate")
        self.assertTrue(answer.startswith("ready "), answer)
        new_name = answer.split(" ", 1)[1]
        self.assertNotEqual(new_name, old.bus_name)
        watcher.wait_for_unregistered(old)
        item = watcher.wait_for_item(bus_name=new_name)
        self.assertEqual(item.tooltip_text(), "Parvell")
        entries = item.menu_entries()
        self.assertEqual([e.label for e in entries], ["Open Parvell", DOMAIN, None, "Quit"])
        item.menu_click(entries[3].id)
        self.assertEqual(driver.next_line(), "menu quit")

    def test_a_second_icon_in_the_same_process_lives_beside_the_first(self):
        watcher, driver, item = self.registered_item()
        answer = driver.command("second")
        # Made (on an object path of its own) and, as the driver drops it at once, gone again.
        self.assertTrue(answer.startswith("ok second "), answer)
        # The first icon is untouched, on the standard path.
        self.assertEqual(item.path, "/StatusNotifierItem")
        self.assertEqual(item.tooltip_text(), "Parvell")
        item.menu_click(item.menu_entries()[0].id)
        self.assertEqual(driver.next_line(), "menu open")

    def test_the_item_leaves_the_watcher_when_the_program_ends(self):
        watcher, driver, item = self.registered_item()
        self.assertEqual(driver.stop(), 0)
        watcher.wait_for_unregistered(item)
        self.assertEqual(watcher.items, [])


class OpenUriTest(unittest.TestCase):
    """open_uri_with_default_handler against a handler of the test's own."""

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="parvell-open-"))
        self.opened = self.home / "opened"
        applications = self.home / "data" / "applications"
        applications.mkdir(parents=True)
        opener = self.home / "opener.sh"
        opener.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        opener.chmod(0o755)
        (applications / "parvell-test-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test opener\n"
            f"Exec={opener} %u\nMimeType=x-scheme-handler/parvelltest;\nNoDisplay=true\n")
        (self.home / "config").mkdir()
        (self.home / "config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/parvelltest=parvell-test-opener.desktop\n")
        self.driver = Driver(self.home)

    def tearDown(self):
        self.driver.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_the_default_handler_receives_the_uri(self):
        uri = "parvelltest://example/path?q=a%20b&x=1"
        self.assertEqual(self.driver.command(f"open {uri}"), "ok open")
        poll(self.opened.exists, what="the handler to run")
        poll(lambda: self.opened.read_text() == uri + "\n", what="the handler's record")

    def test_failures_are_returned(self):
        cases = {
            "not a uri": "not a URI",
            "relative/path": "not a URI",
            "": "not a URI",
            "parvellnone://nothing-handles-this": "cannot open",
        }
        for uri, reason in cases.items():
            with self.subTest(uri=uri):
                answer = self.driver.command(f"open {uri}")
                self.assertTrue(answer.startswith("error "), answer)
                self.assertIn(reason, answer)
        self.assertFalse(self.opened.exists())


def start_xvfb():
    """Starts Xvfb on a display number it picks itself (so parallel runs never collide) and
    returns the process and the display name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    received = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not received.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                xvfb.kill()
                sys.exit("Xvfb did not start")
            received += chunk
    return xvfb, ":" + received.decode().strip()


def main():
    global DRIVER, DOMAIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--domain", default=DOMAIN)
    args, rest = parser.parse_known_args()
    DRIVER, DOMAIN = args.driver, args.domain
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("run under dbus-run-session")
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    finally:
        xvfb.terminate()
        xvfb.wait()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
