"""Alerts that must not be missed while the window is hidden, on the real program: how urgent a
notification is and how long it stays, its sound, its body escaped for a server that renders
markup, floods of notifications summed up, the page's badge and the program's call for attention
on the tray item and the launcher."""

import html

from harness import wait_for
from harness.driven_page import CommandCase
from harness.notification_server import NotificationServer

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
