"""How the real program starts on the desktop: the command line (help, version and a mistyped
option answered without starting or disturbing a running copy), the start at login (hidden in the
tray, the tray menu's check item that turns it on and off), and the application's name as
assistive technologies read it over AT-SPI."""

import json
import subprocess
import sys
from pathlib import Path

import os

from harness import E2ETestCase, names, wait_for
from harness.driven_page import DrivenPage
from harness.program import binary_path
from harness.sni_watcher import SniWatcher
from harness.window_checks import assert_keeps, wait_at_front

HELPERS = Path(__file__).resolve().parent / "helpers"
PAGE = f"<!doctype html><html><head><title>{names.PRODUCT_NAME}</title></head><body></body></html>"
STILL_FOR = 1.5


class StartCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)

    def start_watcher(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        return watcher

    @property
    def autostart_entry(self):
        return self.home.config / "autostart" / f"{names.IDENTIFIER}.desktop"


class CommandLineTest(StartCase):
    def test_help_version_and_an_unknown_option_leave_the_running_copy_alone(self):
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        wait_at_front(self, window.id, what="the first show to focus the window")
        # Hidden, so that a hand-over would show: it would bring the window back.
        self.screen.minimize(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic, what="the window minimized")
        cases = [(["--help"], 0, "--version", ""), (["--version"], 0, "1.0.0", ""),
                 (["--bogus"], 2, None, "--bogus"), (["-h", "extra"], 0, "--hidden", "")]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                other = self.launch(args=args)
                self.assertEqual(other.wait(10), status, other.describe())
                if out is not None:
                    self.assertIn(out, other.stdout)
                else:
                    self.assertEqual(other.stdout, "")
                self.assertIn(err, other.stderr)
        assert_keeps(self, lambda: self.screen.info(window.id).iconic, STILL_FOR,
                     what="the running copy's window to stay minimized")
        self.assertTrue(program.running())
        # A plain launch still hands over and brings the window back.
        again = self.launch()
        self.assertEqual(again.wait(10), 0, again.describe())
        self.screen.wait_until(window.id, lambda w: w.viewable and not w.iconic,
                               what="a plain second launch to bring the window back")


class AutostartTest(StartCase):
    def test_a_start_at_login_stays_in_the_tray_and_the_menu_item_toggles_the_entry(self):
        watcher = self.start_watcher()
        program = self.launch(args=["--hidden"])
        item = watcher.wait_for_item(timeout=30)
        # The tray icon is there; the window is created but never shown.
        assert_keeps(self, lambda: not any(w.viewable for w in self.screen.windows(pid=program.pid)),
                     STILL_FOR + 1, what="the window to stay hidden after a start at login")

        def toggle():
            return next(e for e in item.menu_entries() if e.label == "Start at login")

        self.assertEqual(toggle().properties.get("toggle-type"), "checkmark")
        self.assertEqual(toggle().properties.get("toggle-state"), 0)
        self.assertFalse(self.autostart_entry.exists())

        item.menu_click(toggle().id)
        wait_for(self.autostart_entry.exists, 10, what="the autostart entry")
        text = self.autostart_entry.read_text()
        exec_line = next(line for line in text.splitlines() if line.startswith("Exec="))
        self.assertTrue(exec_line.endswith(" --hidden"), text)
        self.assertIn(str(Path(program.argv[0]).resolve()), exec_line)
        wait_for(lambda: toggle().properties.get("toggle-state") == 1, 10, what="the check mark")

        item.menu_click(toggle().id)
        wait_for(lambda: not self.autostart_entry.exists(), 10, what="the entry removed")
        wait_for(lambda: toggle().properties.get("toggle-state") == 0, 10,
                 what="the check mark gone")

        # The tray's "open" shows the window as usual; a later start at login leaves it be.
        item.menu_click(next(e.id for e in item.menu_entries() if e.label == "Open Parvell"))
        window = self.main_window(program, timeout=15, predicate=lambda w: w.viewable)
        self.screen.minimize(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic, what="the window minimized")
        other = self.launch(args=["--hidden"])
        self.assertEqual(other.wait(10), 0, other.describe())
        assert_keeps(self, lambda: self.screen.info(window.id).iconic, STILL_FOR,
                     what="a second start at login to leave the window minimized")


    def test_a_restart_after_a_start_at_login_shows_the_window(self):
        # The hidden start is that launch's alone: the process a restart starts is not given it.
        self.start_watcher()
        page = DrivenPage(self)
        program = self.launch(args=["--hidden", "--", "--hidden"])
        self.assertEqual(page.script("return location.href;", timeout=30), {"ok": names.WEBAPP_URL})
        page.send("plugin:process|restart")
        self.assertEqual(program.wait(20), 0, program.describe())
        binary = os.path.realpath(binary_path())

        def next_process():
            for entry in os.listdir("/proc"):
                try:
                    if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == binary:
                        argv = Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")[1:-1]
                        return int(entry), [a.decode() for a in argv]
                except OSError:
                    continue
            return None

        pid, argv = wait_for(next_process, 20, what="the restarted program")
        self.addCleanup(lambda: os.kill(pid, 9) if next_process() else None)
        # What follows "--" is an argument, and stays.
        self.assertEqual(argv, ["--", "--hidden"])
        self.screen.find_window(pid=pid, title=names.PRODUCT_NAME, predicate=lambda w: w.viewable,
                                timeout=30, what="the restarted program's window")

    def test_without_a_tray_host_a_start_at_login_waits_minimized(self):
        program = self.launch(args=["--hidden"])
        window = self.main_window(program, timeout=30, predicate=lambda w: w.iconic)
        self.assertNotEqual(self.screen.focused_window(), window.id)


class AccessibleNameTest(StartCase):
    def start_accessibility_bus(self):
        """The session's accessibility bus, as at-spi-bus-launcher runs it (the registry is
        started on it when the program's bridge asks for it)."""
        socket = Path(self.home.root) / "a11y-bus"
        env = {"AT_SPI_BUS_ADDRESS": f"unix:path={socket}", "NO_AT_BRIDGE": "0"}
        # The registry it starts finds the bus by the same variable.
        bus = subprocess.Popen(
            ["dbus-daemon", "--config-file=/usr/share/defaults/at-spi2/accessibility.conf",
             "--nofork", "--nopidfile", f"--address=unix:path={socket}"],
            env=self.desktop_env(env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(5)))
        wait_for(socket.exists, 10, what="the accessibility bus")
        return env

    def test_assistive_technologies_read_the_product_name(self):
        accessibility = self.start_accessibility_bus()
        program = self.launch(env=accessibility)
        self.main_window(program, timeout=30, predicate=lambda w: w.viewable)

        def application():
            result = subprocess.run([sys.executable, HELPERS / "atspi_applications.py"],
                                    env=self.desktop_env(accessibility), capture_output=True,
                                    text=True, timeout=20)
            found = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
            return next((a for a in found if a.get("pid") == program.pid), None)

        found = wait_for(application, 20, what="the program among the AT-SPI applications")
        self.assertEqual(found["name"], names.PRODUCT_NAME, found)
