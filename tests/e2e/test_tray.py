"""The tray icon on the real program, seen from a StatusNotifierWatcher the test owns on the
private session bus: the item and its menu, Activate and ContextMenu with the window hidden,
minimized or behind another window, the menu's actions, and a watcher that comes late or never."""

import json
import stat
import unittest
from pathlib import Path

from harness import E2ETestCase, names, wait_for
from harness.sni_watcher import SniWatcher
from harness.window_checks import assert_keeps, at_front, open_other_window, wait_at_front

ICONS = Path(__file__).resolve().parents[2] / "icons"
# The tray image in every size the program carries, the window's default size first.
ICON_SIDES = (32, 16, 22, 24, 48, 64)
HOME_PAGE_URL = "https://" + names.DOMAIN
# How long a window that must not move is watched after the call that must not move it.
STILL_FOR = 1.5

PAGE = f"<!doctype html><html><head><title>{names.PRODUCT_NAME}</title></head><body></body></html>"


def argb_from_rgba(rgba):
    """The pixmap a StatusNotifierItem sends: ARGB32 in network byte order."""
    out = bytearray(len(rgba))
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        out[i:i + 4] = bytes((a, r, g, b))
    return bytes(out)


class TrayCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)

    def start_watcher(self):
        watcher = SniWatcher(self.bus.address).start()
        self.addCleanup(watcher.stop)
        return watcher

    def wait_host_known(self, watcher, item):
        """Waits until the program has asked whether a tray host shows its item, and has had the
        answer: its next call on the bus is answered after that one."""
        watcher.wait_for_property_read("IsStatusNotifierHostRegistered", sender=item.unique_name,
                                       timeout=15)
        item.get("Id")

    def start_with_tray(self):
        watcher = self.start_watcher()
        program = self.launch()
        item = watcher.wait_for_item(timeout=30)
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.wait_host_known(watcher, item)
        wait_at_front(self, window.id, what="the first show to focus the window")
        return watcher, program, item, window

    def close_window(self, window_id):
        self.screen.request_close(window_id)
        self.screen.wait_until(window_id, lambda w: not w.viewable and not w.iconic,
                               what="the closed window to be hidden")

    def menu_ids(self, item):
        """The menu's entries by their labels (the separator under "-")."""
        return {entry.label if entry.type != "separator" else "-": entry.id
                for entry in item.menu_entries()}


class TrayItemTest(TrayCase):
    def test_item_tooltip_icon_and_menu(self):
        watcher, program, item, _ = self.start_with_tray()

        self.assertEqual([i.unique_name for i in watcher.registrations], [item.unique_name])
        self.assertEqual(item.get("Id"), "main")
        self.assertEqual(item.tooltip_text(), names.PRODUCT_NAME)
        self.assertFalse(item.get("ItemIsMenu"), "a left click must reach the program")
        pixmaps = item.icon_pixmaps()
        self.assertEqual([(w, h, len(data)) for w, h, data in pixmaps],
                         [(side, side, side * side * 4) for side in ICON_SIDES])
        for side, (_, _, data) in zip(ICON_SIDES, pixmaps):
            rgba = (ICONS / f"icon-{side}x{side}.rgba").read_bytes()
            self.assertEqual(data, argb_from_rgba(rgba), "the tray image is not the application "
                             f"icon at {side} pixels in ARGB32, network order")

        entries = item.menu_entries()
        self.assertEqual([(e.type, e.label) for e in entries],
                         [("standard", f"Open {names.PRODUCT_NAME}"),
                          ("standard", names.DOMAIN),
                          ("separator", None),
                          ("standard", "Start at login"),
                          ("separator", None),
                          ("standard", "Quit")])
        for entry in entries:
            self.assertTrue(entry.enabled, entry)
            self.assertEqual(entry.children, [], entry)
            self.assertNotIn("shortcut", entry.properties, entry)
            self.assertNotIn("icon-name", entry.properties, entry)
            # Only the start at login is a check item (test_desktop_start.py).
            if entry.label != "Start at login":
                self.assertNotIn("toggle-type", entry.properties, entry)
        self.assertTrue(program.running(), program.describe())


class TrayActivateTest(TrayCase):
    def test_activate_brings_the_window_forward_and_context_menu_does_not(self):
        watcher, program, item, window = self.start_with_tray()
        other = open_other_window(self)

        def behind_another_window():
            self.screen.activate(other.id)
            wait_for(lambda: self.screen.focused_window() == other.id, 10,
                     what="the other window to take the focus")

        def minimized():
            self.screen.minimize(window.id)
            self.screen.wait_until(window.id, lambda w: w.iconic, what="the window minimized")

        def hidden_by_close():
            self.close_window(window.id)

        for name, put_away in [("behind another window", behind_another_window),
                               ("minimized", minimized), ("hidden by a close", hidden_by_close)]:
            with self.subTest(name):
                put_away()
                self.assertFalse(at_front(self, window.id))
                item.context_menu(10, 10)
                # The call returns before the program handles the click; its next call is
                # answered only after that.
                item.get("Id")
                assert_keeps(self, lambda: not at_front(self, window.id)
                             and self.screen.focused_window() != window.id,
                             STILL_FOR, f"the window stays back after ContextMenu ({name})")
                item.activate(10, 10)
                wait_at_front(self, window.id, what=f"Activate to bring the window forward "
                                                    f"({name})")
        self.assertEqual(len(self.screen.windows(pid=program.pid, title=names.PRODUCT_NAME)), 1)
        self.assertTrue(program.running(), program.describe())


class TrayMenuTest(TrayCase):
    def test_quit_while_hidden_saves_the_state_and_exits_with_status_0(self):
        watcher, program, item, window = self.start_with_tray()
        self.screen.move_resize(window.id, 120, 150, 1000, 640)
        window = self.screen.wait_until(
            window.id, lambda w: (w.geometry.width, w.geometry.height) == (1000, 640),
            what="the window resized to 1000x640")
        self.close_window(window.id)

        item.menu_click(self.menu_ids(item)["Quit"])
        self.assertEqual(program.wait(15), 0, program.describe())

        state = json.loads(self.home.window_state_file.read_text())
        record = state["main"]
        self.assertEqual(list(state), ["main"])
        self.assertEqual((record["width"], record["height"]), (1000, 640))
        self.assertEqual((record["maximized"], record["fullscreen"], record["decorated"]),
                         (False, False, True))
        # Saved with every flag while the window was hidden.
        self.assertIs(record["visible"], False)
        # Where the window was moved to (the centred start was 160,90): the outer position is
        # the frame's corner, or the client's where a shell does not count the frame.
        self.assertIn(record["x"], (window.frame.x, window.geometry.x), record)
        self.assertIn(record["y"], (window.frame.y, window.geometry.y), record)

    def install_browser(self):
        """Makes a test program the default handler for https through the XDG mimeapps.list of
        the test's HOME; it writes the arguments it is given, NUL-separated, to a file."""
        received = self.home.root / "browser-received"
        handler = self.home.root / "test-browser.sh"
        handler.write_text('#!/bin/sh\nprintf \'%s\\0\' "$@" > "$0.tmp" && '
                           f'mv "$0.tmp" "{received}"\n')
        handler.chmod(handler.stat().st_mode | stat.S_IXUSR)
        applications = self.home.data / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / "parvell-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={handler} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            "NoDisplay=true\n")
        (self.home.config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=parvell-test-browser.desktop\n"
            "x-scheme-handler/http=parvell-test-browser.desktop\n")
        return received

    def test_site_hands_the_home_page_to_the_default_handler(self):
        received = self.install_browser()
        watcher, program, item, window = self.start_with_tray()

        item.menu_click(self.menu_ids(item)[names.DOMAIN])
        arguments = wait_for(lambda: received.exists() and received.read_bytes(), 15,
                             what="the default https handler to be started")
        self.assertEqual(arguments.split(b"\0")[:-1], [HOME_PAGE_URL.encode()])
        # The program itself fetched nothing and stays as it was.
        self.assertEqual(self.service.find_requests(names.DOMAIN, "/", "GET"), [])
        self.assertTrue(program.running(), program.describe())
        self.assertTrue(at_front(self, window.id))

        # "Open Parvell" after a close brings the window back.
        self.close_window(window.id)
        item.menu_click(self.menu_ids(item)[f"Open {names.PRODUCT_NAME}"])
        wait_at_front(self, window.id, what="the open entry to bring the window forward")


class TrayWatcherTest(TrayCase):
    def test_without_watcher_a_close_minimizes_and_a_late_watcher_gets_the_item(self):
        program = self.launch()
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        wait_at_front(self, window.id, what="the first show to focus the window")

        # No tray to come back through: the close minimizes, so the window stays reachable.
        self.screen.request_close(window.id)
        self.screen.wait_until(window.id, lambda w: w.iconic, what="the closed window minimized")
        self.assertTrue(self.home.window_state_file.exists(), "the close saved no state")
        self.assertTrue(program.running(), program.describe())

        watcher = self.start_watcher()
        item = watcher.wait_for_item(timeout=15)
        self.assertEqual(item.tooltip_text(), names.PRODUCT_NAME)
        self.assertEqual(len(item.menu_entries()), 6)
        self.wait_host_known(watcher, item)

        # With a tray host the same close hides the window, and the tray brings it back.
        item.activate()
        wait_at_front(self, window.id, what="Activate to restore the minimized window")
        self.close_window(window.id)
        item.activate()
        wait_at_front(self, window.id, what="Activate to show the hidden window")
        self.assertEqual([i.unique_name for i in watcher.registrations], [item.unique_name])


if __name__ == "__main__":
    unittest.main()
