"""The user's language on the real program: the web view's preferred languages as the service
(Accept-Language) and the page (navigator.language) see them, and the native texts of the tray
menu, for the locale settings in the order gettext reads them."""

from harness import REPORT_SCRIPT, E2ETestCase, names
from harness.sni_watcher import SniWatcher

LANGUAGE_PAGE = (f"<!doctype html><html><head><title>{names.PRODUCT_NAME}</title>{REPORT_SCRIPT}"
                 "</head><body><script>report('languages', {language: navigator.language, "
                 "languages: navigator.languages});</script></body></html>")


class LanguageTest(E2ETestCase):
    """LC_ALL is cleared in every case (the harness sets it), so that LANG and LC_MESSAGES
    count."""

    CASES = [
        # (locale settings, the first language, the tray's "quit" label)
        ({"LANG": "de_DE.UTF-8"}, "de", "Beenden"),
        ({"LANG": "C.UTF-8"}, "en-US", "Quit"),
        ({"LANG": "C.UTF-8", "LC_MESSAGES": "de_DE.UTF-8"}, "de", "Beenden"),
    ]

    def test_languages_follow_the_locale(self):
        self.service.route("/", body=LANGUAGE_PAGE)
        self.reports_seen = 0
        for settings, first, quit_label in self.CASES:
            with self.subTest(**settings):
                watcher = SniWatcher(self.bus.address).start()
                program = self.launch(env={"LC_ALL": "", **settings})
                try:
                    self.check_languages(watcher, first, quit_label, settings)
                finally:
                    program.kill()
                    watcher.stop()

    def check_languages(self, watcher, first, quit_label, settings):
        page = self.service.wait_for_report("languages", count=self.reports_seen + 1, timeout=30)
        self.reports_seen += 1
        request = self.service.find_requests(names.APP_HOST, "/", "GET")[-1]
        accept = request.header("Accept-Language") or ""
        first_accepted = accept.split(",")[0].split(";")[0].strip()
        if first == "en-US":
            self.assertEqual(first_accepted, "en-US", accept)
            self.assertEqual(page["language"], "en-US", page)
        else:
            self.assertTrue(first_accepted.startswith(first), f"Accept-Language {accept!r}")
            self.assertIn(page["language"], (first, first + "-DE"), page)
        item = watcher.wait_for_item(timeout=30)
        labels = [e.label for e in item.menu_entries() if e.type != "separator"]
        german = quit_label == "Beenden"
        self.assertEqual(labels[0], "Parvell öffnen" if german else "Open Parvell", labels)
        self.assertEqual(labels[-1], quit_label, labels)

    def test_the_command_lines_texts_follow_the_locale(self):
        for settings, usage in (({"LANG": "de_DE.UTF-8"}, "Aufruf:"), ({"LANG": "C.UTF-8"}, "Usage:")):
            with self.subTest(**settings):
                program = self.launch(args=["--help"], env={"LC_ALL": "", **settings})
                self.assertEqual(program.wait(10), 0, program.describe())
                self.assertTrue(program.stdout.startswith(usage), program.stdout)
