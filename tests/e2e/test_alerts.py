"""Alerts that must not be missed while the window is hidden, on the real program: how urgent a
notification is and how long it stays, its sound, its body escaped for a server that renders
markup, floods of notifications summed up, the page's badge and the program's call for attention
on the tray item and the launcher."""

import html

from harness import names, wait_for
from harness.driven_page import CommandCase
from harness.notification_server import NotificationServer

APP_URI = f"application://{names.IDENTIFIER}.desktop"
LAUNCHER_PATH = "/com/canonical/unity/launcherentry/parvell"

URGENCY_NORMAL, URGENCY_CRITICAL = 1, 2
MARKUP = 'Door <a href="https://evil.example/">open</a> & <img src="file:///etc/passwd">'


class AlertCase(CommandCase):
    def start_server(self, capabilities=NotificationServer.PLAIN_CAPABILITIES):
        server = NotificationServer(self.bus.address, capabilities=capabilities).start()
        self.addCleanup(server.stop)
        return server


class UrgencyTest(AlertCase):
    def test_urgency_time_out_sound_and_markup_by_the_servers_capabilities(self):
        server = self.start_server((*NotificationServer.PLAIN_CAPABILITIES, "body-markup"))
        page, _ = self.start()
        self.assertEqual(page.script("""
            new Notification("Critical", {requireInteraction: true, body: "Site 2 offline"});
            new Notification("Plain", {body: %r});
            new Notification("Quiet", {silent: true});
            await bridge.notification.sendNotification(
              {title: "Quiet with a sound", sound: "bell", silent: true});
            await bridge.notification.sendNotification({title: "Sound", sound: "bell"});
            return true;""" % MARKUP), {"ok": True})
        shown = {n.summary: n for n in server.wait_for_count(5)}

        critical, plain = shown["Critical"], shown["Plain"]
        self.assertEqual((critical.hints.get("urgency"), critical.expire_timeout),
                         (URGENCY_CRITICAL, 0))
        self.assertEqual((plain.hints.get("urgency"), plain.expire_timeout), (URGENCY_NORMAL, -1))
        # A server reads the urgency only as a byte.
        self.assertEqual({critical.hint_types.get("urgency"), plain.hint_types.get("urgency")},
                         {"y"})
        for title in ("Quiet", "Quiet with a sound"):
            with self.subTest(title=title):
                self.assertIs(shown[title].hints.get("suppress-sound"), True)
                self.assertNotIn("sound-name", shown[title].hints)
        self.assertEqual(shown["Sound"].hints.get("sound-name"), "bell")
        self.assertNotIn("suppress-sound", shown["Sound"].hints)

        # Escaped for a server that renders markup: no tag reaches it, and the text reads as the
        # page wrote it.
        self.assertNotIn("<", plain.body)
        self.assertEqual(html.unescape(plain.body), MARKUP)

        # The next server renders no markup: it gets the text as it is.
        server.stop()
        plain_server = self.start_server()
        page.script("new Notification('Plain again', {body: %r}); return true;" % MARKUP)
        again = plain_server.wait_for_notification(lambda n: n.summary == "Plain again")
        self.assertEqual(again.body, MARKUP)
        self.assertTrue(self.program.running(), self.program.describe())


class TrayCase(AlertCase):
    def wait_status(self, item, status):
        wait_for(lambda: item.get("Status") == status, 10, what=f"the item's status {status}")

    def wait_launcher(self, item, **expected):
        """Waits for a launcher entry update with these properties and answers it."""
        def match():
            for app_uri, properties in reversed(item.launcher_updates()):
                if app_uri == APP_URI and all(properties.get(k) == v for k, v in expected.items()):
                    return properties
            return None
        return wait_for(match, 10, what=f"a launcher update with {expected}")

    @staticmethod
    def pixmaps(item, name):
        return [(w, h, bytes(data)) for w, h, data in item.get(name)]


class BadgeTest(TrayCase):
    def test_the_pages_badge_on_the_tray_item_and_the_launcher(self):
        page, item = self.start(watcher=True)
        self.assertEqual(item.get("Status"), "Active")
        normal = self.pixmaps(item, "IconPixmap")
        sizes = sorted(w for w, h, _ in normal)
        self.assertGreaterEqual(len(sizes), 4, sizes)
        self.assertEqual((sizes[0], sizes[-1]), (16, 64))
        for w, h, data in normal:
            self.assertEqual((h, len(data)), (w, w * w * 4))
        self.assertEqual(self.pixmaps(item, "AttentionIconPixmap"), [])

        self.assertEqual(page.script("await navigator.setAppBadge(3); return true;"),
                         {"ok": True})
        self.wait_status(item, "NeedsAttention")
        three = self.pixmaps(item, "AttentionIconPixmap")
        self.assertEqual(sorted(w for w, _, _ in three), sizes)
        self.assertNotEqual(sorted(three), sorted(normal))
        self.assertEqual(self.pixmaps(item, "IconPixmap"), normal)
        self.wait_launcher(item, count=3, **{"count-visible": True})
        self.assertEqual(item.query_launcher(LAUNCHER_PATH)[1]["count"], 3)
        # A dock reads the count only as an int64.
        types = item.query_launcher_types(LAUNCHER_PATH)
        self.assertEqual((types.get("count"), types.get("count-visible")), ("x", "b"), types)

        # Another count, more than 99, and a badge without a number each draw another icon; the
        # dot shows no count on the launcher.
        seen = [three]
        for call, launcher in [("navigator.setAppBadge(7)", {"count": 7}),
                               ("navigator.setAppBadge(1234)", {"count": 1234}),
                               ("navigator.setAppBadge()", {"count-visible": False})]:
            with self.subTest(call=call):
                before = item.get("AttentionIconPixmap")
                self.assertEqual(page.script(f"await {call}; return true;"), {"ok": True})
                wait_for(lambda: item.get("AttentionIconPixmap") != before, 10,
                         what=f"the attention icon of {call}")
                self.assertEqual(item.get("Status"), "NeedsAttention")
                self.wait_launcher(item, **launcher)
                icon = self.pixmaps(item, "AttentionIconPixmap")
                self.assertNotIn(icon, seen)
                seen.append(icon)

        # Contents the web platform refuses reject the call and change nothing.
        refused = page.script("""
            const out = [];
            for (const value of [-1, NaN, Infinity, 2 ** 60]) {
              out.push(await navigator.setAppBadge(value).then(() => "set", (e) => e.name));
            }
            return out;""")
        self.assertEqual(refused, {"ok": ["TypeError"] * 4})

        self.assertEqual(page.script("await navigator.clearAppBadge(); return true;"),
                         {"ok": True})
        self.wait_status(item, "Active")
        self.assertEqual(self.pixmaps(item, "AttentionIconPixmap"), [])
        self.assertEqual(self.pixmaps(item, "IconPixmap"), normal)
        self.wait_launcher(item, **{"count-visible": False})

        # A count of 0 clears it too; and a new document starts without the old one's badge.
        page.script("await navigator.setAppBadge(5); return true;")
        self.wait_status(item, "NeedsAttention")
        page.script("await navigator.setAppBadge(0); return true;")
        self.wait_status(item, "Active")
        page.script("await navigator.setAppBadge(2); return true;")
        self.wait_status(item, "NeedsAttention")
        self.wait_launcher(item, count=2)
        # The reload comes after the step has been reported.
        page.script("setTimeout(() => location.reload(), 300); return true;")
        self.wait_status(item, "Active")
        self.wait_launcher(item, **{"count-visible": False})
        self.assertTrue(self.program.running(), self.program.describe())


class AttentionTest(TrayCase):
    def test_attention_while_hidden_asks_until_the_window_is_shown_and_focused(self):
        page, item = self.start(watcher=True)
        self.screen.request_close(self.window.id)
        self.screen.wait_until(self.window.id, lambda w: not w.viewable,
                               what="the closed window to be hidden")
        self.assertEqual(item.get("Status"), "Active")

        self.assertEqual(page.invoke("attention"), {"ok": None})
        self.wait_status(item, "NeedsAttention")
        self.assertNotEqual(self.pixmaps(item, "AttentionIconPixmap"), [])
        self.wait_launcher(item, urgent=True)
        # Still asking after anything the call set off.
        item.get("Id")
        self.assertEqual(item.get("Status"), "NeedsAttention")

        # The tray host's click shows and focuses the window: asking ends.
        item.activate(0, 0)
        self.screen.wait_until(self.window.id, lambda w: w.viewable,
                               what="the window to be shown")
        self.wait_status(item, "Active")
        self.wait_launcher(item, urgent=False)
        self.assertEqual(self.pixmaps(item, "AttentionIconPixmap"), [])

        # With the window at the front there is nobody to call.
        self.assertEqual(page.invoke("attention"), {"ok": None})
        item.get("Id")
        self.assertEqual(item.get("Status"), "Active")
        self.assertTrue(self.program.running(), self.program.describe())


class FloodTest(AlertCase):
    BURST = 3000

    def heard(self, page):
        return page.script("return {shown: shown.size, closed: gone.size, errors: errors.size};")["ok"]

    def test_a_burst_is_summed_up_and_every_object_hears_of_its_notification(self):
        server = self.start_server()
        page, _ = self.start()
        self.screen.request_close(self.window.id)
        self.screen.wait_until(self.window.id, lambda w: not w.viewable,
                               what="the closed window to be hidden")
        took = page.script("""
            window.shown = new Set(); window.gone = new Set(); window.errors = new Set();
            const started = performance.now();
            for (let i = 0; i < %d; i++) {
              const n = new Notification("Alert " + i, {requireInteraction: true});
              n.onshow = () => shown.add(i);
              n.onclose = () => gone.add(i);
              n.onerror = () => errors.add(i);
            }
            return performance.now() - started;""" % self.BURST)
        self.assertIn("ok", took)
        wait_for(lambda: self.heard(page)["shown"] == self.BURST, 20,
                 what=f"all {self.BURST} objects to hear that they were shown")
        self.assertEqual(self.heard(page), {"shown": self.BURST, "closed": 0, "errors": 0})

        arrived = server.notifications
        singles = [n.summary for n in arrived if n.summary.startswith("Alert ")]
        summaries = [n for n in arrived if not n.summary.startswith("Alert ")]
        self.assertEqual(singles, [f"Alert {i}" for i in range(10)])
        self.assertLessEqual(len(arrived), 20, [n.summary for n in arrived])
        self.assertLessEqual(arrived[-1].time - arrived[0].time, 10)
        summary = summaries[-1]
        self.assertEqual(summary.summary, f"{self.BURST - 10} more alerts")
        # One summary, updated in its place; an alert that required interaction keeps it so.
        self.assertEqual({n.replaces_id for n in summaries[1:]}, {summaries[0].id} if
                         len(summaries) > 1 else set())
        self.assertEqual((summary.hints.get("urgency"), summary.expire_timeout),
                         (URGENCY_CRITICAL, 0))

        # Its click brings the window forward.
        server.invoke_action(summary.id, "default")
        self.screen.wait_until(self.window.id, lambda w: w.viewable,
                               what="the window shown by the summary's click")

        # Closing it closes what it stands for; the first ten are still on the desktop.
        server.close(summary.id)
        wait_for(lambda: self.heard(page)["closed"] == self.BURST - 10, 15,
                 what="the summed-up objects to hear that they were closed")

        # Later, at a calm pace, single notifications are shown again.
        page.script("new Notification('After the flood'); return true;")
        server.wait_for_notification(lambda n: n.summary in ("After the flood", "1 more alert"))
        self.assertTrue(self.program.running(), self.program.describe())
