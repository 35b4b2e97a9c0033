"""Desktop notifications on the real program: the page's Notification and the facility's commands
reach a notification server of the test's own on the private session bus, clicks on it come back
to the page's listeners, and a missing or vanished server neither blocks the page nor the
program."""

import json
import shutil
import tempfile
import time
import unittest
from pathlib import Path

from gi.repository import Gio, GLib

from harness import E2ETestCase, REPORT_SCRIPT, names, wait_for
from harness.program import binary_path
from harness.notification_server import NotificationServer, NAME, PATH, INTERFACE
from harness.driven_page import CommandCase

# A page that raises notifications while it is still loading, before the start-up permission
# query can have been answered, and reports what its Notification looked like.
FIRST_LOAD_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s<script>
const permissionAtStart = Notification.permission;
new Notification("Door open", {body: "Site 4, rear door", tag: "door-4", data: {site: 4}});
Notification("Called without new");
window.__PARVELL__.notification.sendNotification({body: "no title given"});
window.__PARVELL__.notification.sendNotification({title: "With sound", sound: "alarm-clock-elapsed"});
</script></head><body><script>
(async () => {
  let readonly = null;
  try { Notification.permission = "denied"; } catch (e) { readonly = e.message; }
  const started = performance.now();
  while (Notification.permission === "default" && performance.now() - started < 5000) {
    await new Promise((r) => setTimeout(r, 20));
  }
  const n = window.__PARVELL__.notification;
  report("first-load", {
    permissionAtStart,
    permissionLater: Notification.permission,
    readonly,
    requested: await Notification.requestPermission(),
    granted: await n.isPermissionGranted(),
    notImplemented: await window.__PARVELL__.core.invoke("plugin:notification|get_active", {})
      .then((v) => ({ok: v}), (e) => ({err: String(e)})),
    badTitle: await n.sendNotification({title: 5}).then((v) => ({ok: v}), (e) => ({err: String(e)})),
  });
})();
</script></body></html>""" % (names.PRODUCT_NAME, REPORT_SCRIPT)


def hint(notification, name):
    return notification.hints.get(name)


class NotificationCase(CommandCase):
    def start_server(self):
        server = NotificationServer(self.bus.address).start()
        self.addCleanup(server.stop)
        return server


class FirstLoadTest(NotificationCase):
    def test_page_notifications_reach_the_server(self):
        server = self.start_server()
        self.service.route("/", body=FIRST_LOAD_PAGE)
        self.program = self.launch()
        report = self.service.wait_for_report("first-load", timeout=30)
        shown = server.wait_for_count(4)

        self.assertEqual(report["permissionAtStart"], "default")
        self.assertEqual(report["permissionLater"], "granted")
        self.assertEqual(report["readonly"], "Readonly property")
        self.assertEqual(report["requested"], "granted")
        self.assertIs(report["granted"], True)
        self.assertIn("not found", report["notImplemented"]["err"])
        self.assertIn("invalid args `options` for command `notify`", report["badTitle"]["err"])

        by_title = {n.summary: n for n in shown}
        door = by_title["Door open"]
        self.assertEqual(door.body, "Site 4, rear door")
        self.assertEqual(door.app_name, names.PRODUCT_NAME)
        # The application's own icon, as the file beside the program (the build directory has
        # its copy, as a release bundle does): a URI, not the pixels.
        icon = Path(binary_path()).resolve().parent / "icons" / "32x32.png"
        self.assertEqual(door.app_icon, icon.as_uri())
        self.assertTrue(icon.is_file())
        self.assertIsNone(hint(door, "image-data"))
        self.assertEqual(hint(door, "desktop-entry"), names.IDENTIFIER)
        self.assertIsNone(hint(door, "sound-name"))
        self.assertEqual(door.action_keys, ["default"])
        self.assertIn("Called without new", by_title)
        self.assertEqual(by_title[names.PRODUCT_NAME].body, "no title given")
        self.assertEqual(hint(by_title["With sound"], "sound-name"), "alarm-clock-elapsed")
        self.assertEqual(len(shown), 4, [n.summary for n in shown])
        # Nothing at Info per notification.
        self.assertNotIn("notification", self.home.read_log().lower())


    def test_a_program_without_its_icon_file_sends_the_icon_pixels(self):
        server = self.start_server()
        alone = Path(tempfile.mkdtemp(dir=self.home.root))
        shutil.copy(binary_path(), alone / "parvell-desktop")
        page, _ = self.start(binary=str(alone / "parvell-desktop"))
        page.script('window.__PARVELL__.notification.sendNotification({title: "Link down"})')
        (shown,) = server.wait_for_count(1)
        self.assertEqual(shown.app_icon, names.IDENTIFIER)
        width, height, stride, alpha, bits, channels, pixels = hint(shown, "image-data")
        self.assertEqual((width, height, stride, alpha, bits, channels), (32, 32, 128, True, 8, 4))
        self.assertEqual(len(pixels), 32 * 32 * 4)


class ActionTest(NotificationCase):
    def test_clicks_reach_the_listener_with_the_request_as_sent(self):
        server = self.start_server()
        page, _ = self.start()
        setup = page.script("""
            window.actions = [];
            await bridge.notification.registerActionTypes([
              {id: "alert", actions: [{id: "ack", title: "Acknowledge", foreground: true},
                                      {id: "mute", title: "Mute"}]}]);
            window.listener = await bridge.notification.onAction((e) => window.actions.push(e));
            await bridge.notification.sendNotification(
              {id: 7, title: "Link down", body: "Site 2", actionTypeId: "alert", extra: {k: [1]}});
            await bridge.notification.sendNotification(
              {id: 8, title: "Unknown type", actionTypeId: "never-registered"});
            return true;""")
        self.assertEqual(setup, {"ok": True})
        link_down = server.wait_for_notification(lambda n: n.summary == "Link down")
        unknown = server.wait_for_notification(lambda n: n.summary == "Unknown type")
        self.assertEqual(link_down.buttons, [("ack", "Acknowledge"), ("mute", "Mute")])
        self.assertEqual(link_down.action_keys[0], "default")
        self.assertEqual(unknown.buttons, [])

        # A signal from a client that does not own the server's name is not a click.
        other = Gio.DBusConnection.new_for_address_sync(
            self.bus.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.addCleanup(other.close_sync, None)
        other.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                          GLib.Variant("(us)", (link_down.id, "forged")))
        other.flush_sync(None)

        server.invoke_action(link_down.id, "default")
        server.invoke_action(link_down.id, "ack")
        actions = self.wait_for_actions(page, 2)
        request = {"id": 7, "title": "Link down", "body": "Site 2", "actionTypeId": "alert",
                   "extra": {"k": [1]}}
        self.assertEqual(actions, [
            {"actionId": "tap", "inputValue": None, "notification": request},
            {"actionId": "ack", "inputValue": None, "notification": request},
        ])

        # remove_active closes what it names; after the listener is removed nothing arrives.
        self.assertEqual(page.script("""
            await bridge.notification.removeActive([{id: 7}]);
            await window.listener.unregister();
            return true;"""), {"ok": True})
        server.wait_for_close_call(link_down.id)
        self.assertNotIn(unknown.id, server.closed_by_call)
        page.script("window.actions = []; await bridge.notification.sendNotification("
                    "{title: 'After'}); return true;")
        after = server.wait_for_notification(lambda n: n.summary == "After")
        server.invoke_action(after.id, "default")
        page.script("await bridge.notification.onAction((e) => window.actions.push(e)); "
                    "return true;")
        server.invoke_action(after.id, "default")
        self.assertEqual([a["notification"]["title"] for a in self.wait_for_actions(page, 1)],
                         ["After"])

    def wait_for_actions(self, page, count):
        def probe():
            out = page.script("return window.actions;")["ok"]
            return out if len(out) >= count else None
        return wait_for(probe, 10, what=f"{count} actionPerformed events")


class PageObjectTest(NotificationCase):
    """The page's Notification objects as a page written for a browser uses them."""

    def test_objects_hear_show_click_and_close_once_and_a_tag_replaces(self):
        server = self.start_server()
        page, _ = self.start()
        self.assertEqual(page.script("""
            window.seen = [];
            window.log = (name) => (e) => window.seen.push(name + ":" + e.type);
            window.a = new Notification("Door A", {body: 42});
            a.onshow = log("a"); a.onclick = log("a"); a.addEventListener("close", log("a"));
            window.b = new Notification("Door B", {requireInteraction: true});
            b.onshow = log("b"); b.onclick = log("b"); b.onclose = log("b");
            return true;"""), {"ok": True})
        # The interface as the engine itself runs it.
        self.assertEqual(page.script("""
            const title = Object.getOwnPropertyDescriptor(Notification.prototype, "title");
            let brand = null;
            try { title.get.call(Notification.prototype); } catch (e) { brand = e.name; }
            return {string: String(a), target: a instanceof EventTarget, own: Object.keys(a),
                    getter: title.get.name, brand, dataClone: (() => {
                      try { new Notification("x", {data: () => 1}); } catch (e) { return e.name; }
                    })()};"""), {"ok": {"string": "[object Notification]", "target": True, "own": [],
                                        "getter": "get title", "brand": "TypeError",
                                        "dataClone": "DataCloneError"}})
        door_a = server.wait_for_notification(lambda n: n.summary == "Door A")
        door_b = server.wait_for_notification(lambda n: n.summary == "Door B")
        self.assertEqual(door_a.body, "42")
        # One that requires interaction stays until the user closes it.
        self.assertEqual((door_a.expire_timeout, door_b.expire_timeout), (-1, 0))
        self.wait_for_seen(page, {"a:show", "b:show"})

        # A click and a dismissal on the desktop reach A alone; close() takes B off the desktop.
        server.invoke_action(door_a.id, "default")
        server.close(door_a.id)
        self.wait_for_seen(page, {"a:click", "a:close"})
        page.script("b.close(); return true;")
        server.wait_for_close_call(door_b.id)
        seen = self.wait_for_seen(page, {"b:close"})
        self.assertEqual(sorted(seen), ["a:click", "a:close", "a:show", "b:close", "b:show"])

        # The same tag again takes the place of the shown notification, whose object hears that
        # it was closed.
        page.script("""
            window.first = new Notification("Alarm", {tag: "site-4", body: "first"});
            first.onclose = log("first");
            await new Promise((r) => first.addEventListener("show", r));
            window.second = new Notification("Alarm", {tag: "site-4", body: "second"});
            second.onshow = log("second"); second.onclose = log("second");
            await new Promise((r) => second.addEventListener("show", r));
            window.third = new Notification("Alarm", {tag: "site-4", body: "third"});
            third.onshow = log("third");
            return true;""")
        first = server.wait_for_notification(lambda n: n.body == "first")
        for body in ("second", "third"):
            replacing = server.wait_for_notification(lambda n, body=body: n.body == body)
            self.assertEqual(replacing.replaces_id, first.id, body)
        self.wait_for_seen(page, {"first:close", "second:show", "second:close", "third:show"})
        self.assertTrue(self.program.running(), self.program.describe())

    @staticmethod
    def wait_for_seen(page, events):
        def probe():
            seen = page.script("return window.seen;")["ok"]
            return seen if events <= set(seen) else None
        return wait_for(probe, 15, what=f"the events {sorted(events)}")


class NoServerTest(NotificationCase):
    def test_notify_answers_at_once_and_a_returning_server_is_used(self):
        page, _ = self.start()
        timed = page.script("""
            const started = performance.now();
            const answer = await bridge.notification.sendNotification({title: "Nobody listens"});
            return {answer, ms: performance.now() - started};""")["ok"]
        self.assertIsNone(timed["answer"])
        # Not a speed figure (bench/notifications has those): an answer that waited for the bus
        # would take the call's 10-second timeout.
        self.assertLess(timed["ms"], 1000, timed)

        server = self.start_server()
        wait_for(lambda: self.post_and_find(page, server, "Server is back"), 15,
                 what="a notification after the server appeared")

        # The server leaves and a new one takes its place: the program follows the name.
        server.stop()
        page.script("await bridge.notification.sendNotification({title: 'Gone'}); return true;")
        second = NotificationServer(self.bus.address, first_id=1000).start()
        self.addCleanup(second.stop)
        wait_for(lambda: self.post_and_find(page, second, "Second server"), 15,
                 what="a notification on the second server")
        shown = second.wait_for_notification(lambda n: n.summary == "Second server")
        second.invoke_action(shown.id, "default")
        self.assertTrue(self.program.running(), self.program.describe())
        log = self.home.read_log()
        self.assertNotIn("[INFO] notification", log)
        self.assertLessEqual(log.count("notifications cannot be shown"), 2, log)

    @staticmethod
    def post_and_find(page, server, title):
        page.script(f"await bridge.notification.sendNotification({{title: {json.dumps(title)}}});"
                    " return true;")
        try:
            return server.wait_for_notification(lambda n: n.summary == title, timeout=2)
        except AssertionError:
            return None


if __name__ == "__main__":
    unittest.main()
