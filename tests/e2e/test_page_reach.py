"""What a hostile page reaches past the bridge, on the real program: downloads, new windows and
links. The service's page here is driven by the test (as an injected script would drive it), and
a frame of a foreign origin sits inside it. Nothing is written under HOME unless the user chose
the place in the save chooser; no second window of the program ever opens; addresses that read
differently from what was checked never reach a handler, and a flood of links starts a handful."""

import json
import os
import secrets
import textwrap
import unittest

from harness import names, wait_for
from harness.browser import TestBrowser
from harness.driven_page import CommandCase

FOREIGN_HOST = "evil.example"
FOREIGN = f"https://{FOREIGN_HOST}"

# The foreign frame tries the same downloads from inside the service's page.
FOREIGN_FRAME = """<!doctype html><html><body><script>
const a = document.createElement("a");
a.href = "%s/report.csv"; a.download = "report.csv"; document.body.appendChild(a); a.click();
const blob = document.createElement("a");
blob.href = URL.createObjectURL(new Blob(["%s"])); blob.download = "report.csv";
document.body.appendChild(blob); blob.click();
const frame = document.createElement("iframe");
frame.src = "%s/report.csv"; document.body.appendChild(frame);
</script></body></html>"""


class PageReachCase(CommandCase):
    def files_holding(self, marker):
        """Every file under HOME that holds `marker`."""
        found = []
        for directory, _, files in os.walk(self.home.root):
            for name in files:
                path = os.path.join(directory, name)
                try:
                    with open(path, "rb") as f:
                        if marker in f.read():
                            found.append(path)
                except OSError:
                    pass
        return found

    def xdotool_click_at(self, x, y):
        self.screen.activate(self.window.id)
        geometry = self.screen.info(self.window.id).geometry
        self.xdotool("mousemove", "--sync", geometry.x + x, geometry.y + y, "click", "1")


class DownloadTest(PageReachCase):
    def setUp(self):
        super().setUp()
        self.marker = ("PARVELL-DOWNLOAD-" + secrets.token_hex(8)).encode()
        self.downloads = self.home.root / "Downloads"
        self.downloads.mkdir()
        (self.home.config / "user-dirs.dirs").write_text(
            f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')
        # Files of the names a download suggests, in both places a download could land.
        self.existing = {self.downloads / "report.csv": b"kept in Downloads\n",
                         self.home.root / "report.csv": b"kept in HOME\n"}
        for path, data in self.existing.items():
            path.write_bytes(data)
        attachment = {"Content-Disposition": 'attachment; filename="report.csv"'}
        self.service.route("/report.csv", body=self.marker, content_type="text/csv",
                           headers=attachment)
        self.service.route("/report.csv", body=self.marker, content_type="text/csv",
                           headers=attachment, host=FOREIGN_HOST)
        # A name with a path and a leading dot: the chooser offers the plain name.
        self.service.route("/export", body=self.marker, content_type="application/octet-stream",
                           headers={"Content-Disposition":
                                    'attachment; filename="../.report.csv"'})
        self.service.route("/frame", host=FOREIGN_HOST,
                           body=FOREIGN_FRAME % (FOREIGN, self.marker.decode(), FOREIGN))

    def refusals(self):
        return [line for line in self.home.read_log().splitlines() if "download refused" in line]

    def test_downloads_without_the_users_gesture_write_nothing(self):
        page, _ = self.start()
        attempts = [
            # a hidden frame
            """const f = document.createElement("iframe"); f.style.display = "none";
               f.src = "/report.csv"; document.body.appendChild(f);""",
            # a scripted click on a link with the download attribute
            """const a = document.createElement("a"); a.href = "/report.csv";
               a.download = "report.csv"; document.body.appendChild(a); a.click();""",
            # a link to a blob the page made
            """const a = document.createElement("a");
               a.href = URL.createObjectURL(new Blob([%r])); a.download = "report.csv";
               document.body.appendChild(a); a.click();""" % self.marker.decode(),
            # a frame of a foreign origin
            """const f = document.createElement("iframe"); f.src = "%s/frame";
               document.body.appendChild(f);""" % FOREIGN,
            # a navigation of the top-level page to an attachment (once the step has reported)
            """setTimeout(() => { location.href = "/report.csv"; }, 100);""",
        ]
        for index, attempt in enumerate(attempts):
            with self.subTest(attempt=index):
                before = len(self.refusals())
                self.assertEqual(page.script(attempt + " return true;"), {"ok": True})
                wait_for(lambda: len(self.refusals()) > before, 20,
                         what=f"attempt {index} to be refused")
        self.assertIn("[INFO]", self.refusals()[0])
        self.assertTrue(any(f"from the page of https://{names.APP_HOST}" in line
                            for line in self.refusals()), self.refusals())
        self.assertTrue(any(FOREIGN in line for line in self.refusals()), self.refusals())
        # Nothing of any download was written. (The navigation comes last: after it, the
        # engine's page takes no more steps from this harness until it loads again.)
        self.assertEqual(self.files_holding(self.marker), [])
        for path, data in self.existing.items():
            self.assertEqual(path.read_bytes(), data, path)
        viewable = [w for w in self.screen.windows(pid=self.program.pid) if w.viewable]
        self.assertEqual([w.id for w in viewable], [self.window.id], "no chooser was shown")

    def test_a_download_from_the_users_click_asks_first_and_replaces_only_when_told(self):
        page, _ = self.start()
        self.assertEqual(page.script("""
            document.body.insertAdjacentHTML("beforeend", '<a id="export" href="/export" ' +
              'style="position:fixed;left:0;top:0;width:300px;height:60px;display:block">export</a>');
            return true;"""), {"ok": True})
        self.xdotool_click_at(40, 30)
        chooser = self.screen.find_window(pid=self.program.pid, title="Save File",
                                          predicate=lambda w: w.viewable, timeout=20,
                                          what="the save chooser")
        self.assertEqual(self.screen.transient_for(chooser.id), self.window.id)
        # The server has sent everything by now; still nothing is written before the answer.
        self.service.wait_for_request(path="/export", timeout=10)
        self.assertEqual(self.files_holding(self.marker), [])
        # The chooser offers "report.csv" in Downloads, where a file of that name is: Return
        # asks whether to replace it, and a second Return replaces it.
        self.screen.press("Return", chooser.id)
        confirm = self.screen.find_window(
            pid=self.program.pid, predicate=lambda w: w.viewable and w.id not in
            (chooser.id, self.window.id), timeout=15, what="the overwrite confirmation")
        self.screen.press("Return", confirm.id)
        target = self.downloads / "report.csv"
        wait_for(lambda: target.read_bytes() == self.marker, 20, what="the download to land")
        self.assertEqual(self.files_holding(self.marker), [str(target)])
        # A saved file has the usual permissions, not those of a private temporary file.
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(target.stat().st_mode & 0o777, 0o666 & ~umask)
        self.assertEqual(self.existing[self.home.root / "report.csv"],
                         (self.home.root / "report.csv").read_bytes())
        self.assertEqual(sorted(p.name for p in self.downloads.iterdir()), ["report.csv"],
                         "no partial file is left beside it")
        self.home.wait_for_log(f"download saved to {target}")

        # A file the page made itself (a blob), from the user's click: asked for as well.
        self.assertEqual(self.script_again(page, """
            const a = document.getElementById("export");
            a.href = URL.createObjectURL(new Blob(["blob " + %r]));
            a.download = "notes.txt";
            return true;""" % self.marker.decode()), {"ok": True})
        self.xdotool_click_at(40, 30)
        chooser = self.screen.find_window(pid=self.program.pid, title="Save File",
                                          predicate=lambda w: w.viewable, timeout=20,
                                          what="the save chooser for the blob")
        self.screen.press("Return", chooser.id)
        notes = self.downloads / "notes.txt"
        wait_for(lambda: notes.exists() and notes.read_bytes() == b"blob " + self.marker, 20,
                 what="the blob to be saved")
        self.assertTrue(self.program.running(), self.program.describe())


EXTERNAL_URL = f"https://other.{names.DOMAIN}/from-click"

# A foreign frame that asks for a window when the user clicks anywhere in it.
FOREIGN_OPENER = """<!doctype html><html><body style="margin:0">
<button style="width:100vw;height:100vh" onclick="window.open('%s/from-frame')">open</button>
</body></html>""" % FOREIGN


class NewWindowTest(PageReachCase):
    def test_no_second_window_and_the_users_click_goes_to_the_browser(self):
        browser = TestBrowser(self.home)
        self.service.route("/opener-frame", host=FOREIGN_HOST, body=FOREIGN_OPENER)
        page, _ = self.start()
        # Without a gesture: 25 windows of the service's origin and one of a foreign origin.
        self.assertEqual(page.script("""
            let made = 0;
            for (let i = 0; i < 25; i++) if (window.open("/popup-" + i)) made++;
            if (window.open("%s/popup")) made++;
            return made;""" % FOREIGN), {"ok": 0})
        # The page's own button at the top left and a foreign frame below it, each of which
        # opens a window when clicked.
        self.assertEqual(page.script("""
            document.body.insertAdjacentHTML("beforeend",
              '<button id="own" style="position:fixed;left:0;top:0;width:300px;height:60px">' +
              'own</button><iframe src="%s/opener-frame" style="position:fixed;left:0;' +
              'top:100px;width:300px;height:100px;border:0"></iframe>');
            document.getElementById("own").onclick = () => { window.open(%r); };
            await new Promise((r) => document.querySelector("iframe").onload = r);
            return true;""" % (FOREIGN, EXTERNAL_URL)), {"ok": True})
        self.xdotool_click_at(40, 150)
        # The frame's request reached the program, and was dropped.
        self.home.wait_for_log(f"new window dropped: {FOREIGN}/from-frame", timeout=15)
        self.xdotool_click_at(40, 30)
        wait_for(lambda: browser.opened(), 15, what="the browser to be started")
        self.assertEqual(browser.opened(), [EXTERNAL_URL])
        self.assertEqual(page.script("return location.href;"), {"ok": names.WEBAPP_URL})
        for path in ["/popup-0", "/popup-24", "/popup", "/from-frame", "/from-click"]:
            self.assertFalse(self.service.find_requests(path=path), path)
        viewable = [w.id for w in self.screen.windows(pid=self.program.pid) if w.viewable]
        self.assertEqual(viewable, [self.window.id])
        self.assertTrue(self.program.running(), self.program.describe())


class LinkTest(PageReachCase):
    def test_hostile_addresses_are_refused_and_a_flood_starts_a_handful(self):
        browser = TestBrowser(self.home)
        page, _ = self.start()
        base = f"https://other.{names.DOMAIN}/"
        hostile = {
            "line feed": base + "a\nb",
            "carriage return": base + "a\rb",
            "space": base + "a b",
            "tab": base + "a\tb",
            "NUL": base + "ok\u0000;evil",
            "right-to-left override": base + "\u202egnp.exe",
            "left-to-right isolate": base + "\u2066x",
            "zero-width space": base + "\u200b",
            "no-break space": base + "\u00a0x",
            "not a URL": f"other.{names.DOMAIN}/x",
            "file": "file:///etc/passwd",
        }
        for what, url in hostile.items():
            with self.subTest(what=what):
                out = page.script("return await bridge.core.invoke('plugin:opener|open_url', "
                                  "{url: %s}).then(() => 'opened', String);" % json.dumps(url))
                self.assertTrue(out.get("ok", "").startswith("Not allowed to open url "), out)
        self.assertEqual(browser.opened(), [])
        # Fifty calls in one go: a few start the handler, the rest are refused with the reason.
        out = page.script("""
            const calls = [];
            for (let i = 0; i < 50; i++) {
              calls.push(bridge.core.invoke("plugin:opener|open_url",
                {url: "https://other.parvell.localhost/flood?" + i}).then(() => "opened", String));
            }
            return await Promise.all(calls);""")["ok"]
        opened = [o for o in out if o == "opened"]
        refused = [o for o in out if o != "opened"]
        self.assertLessEqual(len(opened), 5, out)
        self.assertGreaterEqual(len(opened), 1, out)
        self.assertTrue(all(o.startswith("Error: Too many addresses opened at once") or
                            o.startswith("Too many addresses opened at once") for o in refused),
                        refused)
        wait_for(lambda: len(browser.opened()) == len(opened), 15,
                 what=f"{len(opened)} starts of the handler")
        self.assertTrue(all(u.startswith("https://other.parvell.localhost/flood?")
                            for u in browser.opened()), browser.opened())
        self.assertTrue(self.program.running(), self.program.describe())


if __name__ == "__main__":
    unittest.main()
