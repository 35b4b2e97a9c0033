"""The session bus restarted under the running program: the bus daemon ends, which closes every
connection to it, and a new one starts at the same address with a new StatusNotifierWatcher and a
new notification server. The program keeps running and keeps its page; its tray item comes back on
the new watcher, the page's notifications reach the new server and its clicks come back, a later
launch still hands over (single instance uses a Unix socket, not the bus), and a window hidden at
the time of the restart stays hidden until the user brings it back.

Each case prints what it tried and what was lost, and fails when anything was."""

import json
import os
import queue
import threading
import time
import unittest

from harness import Response, names, wait_for
from harness.notification_server import NotificationServer
from harness.sni_watcher import SniWatcher
from harness.driven_page import STEP_POLL_SECONDS, CommandCase, DrivenPage
from harness.window_checks import wait_at_front

PRODUCT = names.PRODUCT_NAME
LAUNCH_ENDS_WITHIN = 10.0
# The program tries again after a quarter of a second, then with a growing pause. The bound only
# keeps a program that never comes back from hanging the test.
BACK_WITHIN = 30.0
WARN_TEXT = "session bus connection closed"
NETWORK_PROCESS = "WebKitNetworkProcess"
# A step given after a restart and not reported within this time is handed out again.
RESEND_AFTER = 3.0


class RestartProofPage(DrivenPage):
    """The driven page, with the steps given after a bus restart made safe from WebKit's network
    process ending with the bus (see SessionCookieTest): a request that process had open is gone
    without the service knowing, and a step handed to it would be lost. So the step requests open
    at a restart get no step, and a step given after it is handed out again until the page
    reports it (those steps do the same when run twice)."""

    def __init__(self, case):
        self._epoch = 0
        self._handed = {}  # step id -> (step, when it was last handed out), since the restart
        self._handed_lock = threading.Lock()
        super().__init__(case)

    def new_epoch(self):
        self._epoch += 1

    def _due_step(self):
        with self._handed_lock:
            try:
                step = self._steps.get_nowait()
            except queue.Empty:
                now = time.monotonic()
                step = next((s for s, handed in self._handed.values() if now - handed > RESEND_AFTER
                             and not self._case.service.reports(f"step-{s['id']}")), None)
            if step is not None and self._epoch > 0:
                self._handed[step["id"]] = (step, time.monotonic())
            return step

    def _serve_step(self, _request):
        epoch = self._epoch
        deadline = time.monotonic() + STEP_POLL_SECONDS
        while epoch == self._epoch and time.monotonic() < deadline:
            step = self._due_step()
            if step is not None:
                return Response(200, json.dumps(step), "application/json")
            time.sleep(0.05)
        return Response(200, json.dumps({"idle": True}), "application/json")


def network_processes(parent):
    """The pids of WebKit's network processes whose parent is `parent`."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read().split(b"\0")[0].decode(errors="replace")
        except (OSError, IndexError, ValueError):
            continue
        if ppid == parent and command.endswith(NETWORK_PROCESS):
            found.add(int(entry))
    return found


class BusRestartCase(CommandCase):
    def setUp(self):
        super().setUp()
        self.server = self.start_server(first_id=1)
        self.tried = []
        self.lost = []

    def start_server(self, first_id):
        server = NotificationServer(self.bus.address, first_id=first_id).start()
        self.addCleanup(server.stop)
        return server

    def start_program(self):
        """Launches the program on the driven page with a watcher on the bus; answers the item
        once the program knows a tray host shows it."""
        self.watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(self.watcher.stop)
        self.page = RestartProofPage(self)
        self.program = self.launch()
        item = self.watcher.wait_for_item(timeout=30)
        self.window = self.main_window(self.program, timeout=30, predicate=lambda w: w.viewable)
        wait_at_front(self, self.window.id, what="the first show to focus the window")
        self.assertEqual(self.page.script("return location.href;", timeout=30),
                         {"ok": names.WEBAPP_URL})
        self.wait_host_known(item)
        return item

    def wait_host_known(self, item):
        """Waits until the program has asked whether a tray host shows its item (a close hides
        the window only then) and has had the answer: its next call is answered after it."""
        self.watcher.wait_for_property_read("IsStatusNotifierHostRegistered",
                                            sender=item.unique_name, timeout=15)
        item.get("Id")

    def restart_bus(self):
        """Restarts the bus and brings back a watcher and a notification server on the new one;
        answers the item that the program registers with the new watcher."""
        self.page.new_epoch()
        network_before = network_processes(self.program.pid)
        started = time.monotonic()
        self.bus.restart()
        self.watcher.stop()
        self.server.stop()
        self.watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(self.watcher.stop)
        self.server = self.start_server(first_id=1000)
        item = self.watcher.wait_for_item(timeout=BACK_WITHIN)
        self.assertTrue(self.program.running(), self.program.describe())
        self.tried.append(f"restarted the session bus; the program kept running and its tray "
                          f"item was on the new watcher {time.monotonic() - started:.2f}s later")
        if network_before and not network_before & network_processes(self.program.pid):
            self.tried.append("seen: WebKit's network process ended with the bus, and WebKit "
                              "started another one")
        return item

    def cookie_sent(self, page):
        """The Cookie header of a request the page makes now."""
        self.service.route("/later", body="later")
        count = len(self.service.find_requests(path="/later"))
        page.script("await fetch('/later'); return true;")
        return self.service.find_requests(path="/later")[count].header("Cookie")

    def check(self, what, expected, actual):
        """Notes a loss when `actual` is not `expected`."""
        if actual != expected:
            self.lost.append(f"{what}: {actual!r}, expected {expected!r}")

    def finish(self):
        """Prints what the case tried and what was lost, and fails on any loss."""
        print(f"\n{self.id()}")
        for line in self.tried:
            print(f"  {line if line.startswith('seen: ') else 'tried: ' + line}")
        print(f"  lost: {'; '.join(self.lost) if self.lost else 'nothing'}")
        warnings = [line for line in self.home.read_log().splitlines()
                    if "[WARN]" in line and WARN_TEXT in line]
        self.assertEqual(len(warnings), 1, self.home.read_log())
        self.assertEqual(self.lost, [])


class RestartWithWindowShownTest(BusRestartCase):
    def test_tray_page_and_notifications_come_back_on_the_new_bus(self):
        self.service.route("/cookies", body="set", headers={
            "Set-Cookie": "login=l1; Max-Age=3600; Secure; HttpOnly"})
        item = self.start_program()
        page = self.page
        before = page.script("""
            window.marker = "kept";
            window.actions = [];
            await bridge.notification.onAction((e) => window.actions.push(e.notification.title));
            await bridge.notification.sendNotification({title: "Before"});
            await fetch("/cookies");
            return true;""")
        self.assertEqual(before, {"ok": True})
        self.server.wait_for_notification(lambda n: n.summary == "Before")
        menu = [(e.type, e.label) for e in item.menu_entries()]
        tooltip = item.tooltip_text()

        item = self.restart_bus()
        self.check("the tooltip", tooltip, item.tooltip_text())
        self.check("the tray menu", menu, [(e.type, e.label) for e in item.menu_entries()])
        self.tried.append("read the item's tooltip and menu on the new watcher")

        # The page was neither reloaded nor lost with a web process, and keeps its login.
        self.check("the page's state", {"ok": "kept"}, page.script("return window.marker;"))
        self.check("the login cookie", "login=l1", self.cookie_sent(page))
        self.tried.append("read back a value and a cookie the page had before the restart")

        # A page notification reaches the new server, and its click comes back to the page.
        page.script("await bridge.notification.sendNotification({title: 'After'}); return true;")
        after = self.server.wait_for_notification(lambda n: n.summary == "After", timeout=15)
        self.assertEqual(after.sender, item.unique_name)
        self.server.invoke_action(after.id, "default")
        actions = wait_for(lambda: page.script("return window.actions;")["ok"] or None, 10,
                           what="the click on the notification to reach the page")
        self.check("the clicks on notifications", ["After"], actions)
        self.tried.append("posted a notification to the new server and clicked it")

        # The menu still reaches the program: Quit ends it.
        item.menu_click(next(e.id for e in item.menu_entries() if e.label == "Quit"))
        self.assertEqual(self.program.wait(15), 0, self.program.describe())
        self.tried.append("chose Quit in the tray menu on the new bus; the program ended")
        self.finish()


class SessionCookieTest(BusRestartCase):
    @unittest.expectedFailure
    def test_cookie_without_expiry_survives(self):
        """A loss outside the program, kept here so that a change shows. WebKit's network process
        holds cookies without an expiry in memory only, and it ends with the bus: GIO's dconf
        settings backend in it (read for the GNOME proxy settings) uses GDBus's shared
        connection, which ends its process when the bus closes it. WebKit starts another network
        process, which does not have those cookies."""
        self.service.route("/cookies", body="set", headers={"Set-Cookie": "session=s1; Secure"})
        self.start_program()
        self.page.script("await fetch('/cookies'); return true;")
        self.assertEqual(self.cookie_sent(self.page), "session=s1")
        self.restart_bus()
        self.assertEqual(self.cookie_sent(self.page), "session=s1")


class RestartWithWindowHiddenTest(BusRestartCase):
    def test_hidden_window_stays_hidden_and_comes_back_by_launch_and_by_tray(self):
        self.start_program()
        self.screen.request_close(self.window.id)
        self.screen.wait_until(self.window.id, lambda w: not w.viewable and not w.iconic,
                               what="the closed window to be hidden")

        item = self.restart_bus()
        self.wait_host_known(item)
        self.check("the window hidden", False, self.screen.info(self.window.id).viewable)

        # A later launch hands over through the single-instance socket and ends at once.
        later = self.launch()
        later.wait(LAUNCH_ENDS_WITHIN)
        self.assertEqual(later.returncode, 0, later.describe())
        wait_at_front(self, self.window.id, what="the hidden window to come forward")
        self.tried.append("launched a second time; it ended and the hidden window came forward")

        # With the new watcher's host known a close hides the window again, and a left click on
        # the new item brings it back.
        self.screen.request_close(self.window.id)
        self.screen.wait_until(self.window.id, lambda w: not w.viewable and not w.iconic,
                               what="the closed window to be hidden again")
        item.activate()
        wait_at_front(self, self.window.id, what="the tray's click to show the window")
        self.tried.append("closed the window and clicked the tray item on the new watcher")

        self.check("the page", {"ok": names.WEBAPP_URL}, self.page.script("return location.href;"))
        self.check("the program's windows", [self.window.id],
                   [w.id for w in self.screen.windows(title=PRODUCT)])
        self.assertTrue(self.program.running(), self.program.describe())
        self.finish()


if __name__ == "__main__":
    unittest.main()
