"""Links and the opener on the real program: a link that asks for a new window goes to the
desktop's default handler for its scheme (a handler of the test's own, made the default through
the test HOME's mimeapps.list, which is where GIO's default-handler launch looks, as xdg-open
does), every other click stays with the web view, and the opener's scope refuses what it does
not allow."""

import unittest

from harness import names, wait_for
from harness.browser import TestBrowser
from harness.driven_page import CommandCase

EXTERNAL_URL = f"https://other.{names.DOMAIN}/external?x=1"

# Four links, one above the other, each 40 pixels high from the top of the page.
LINKS = [
    ("blank", EXTERNAL_URL, "_blank"),
    ("file", "file:///etc/hostname", "_blank"),
    ("plain", f"https://{names.APP_HOST}/plain", ""),
]


class OpenerTest(CommandCase):
    def install_test_browser(self):
        self.browser = TestBrowser(self.home)

    def opened(self):
        return self.browser.opened()

    def click_link(self, index, modifier=None):
        # A window the web view opened for an earlier click may stand in front: bring the main
        # window back up first. The links stand at the page's top left.
        self.screen.activate(self.window.id)
        geometry = self.screen.info(self.window.id).geometry
        x, y = geometry.x + 40, geometry.y + 20 + 40 * index
        argv = ["mousemove", "--sync", x, y]
        argv = (["keydown", modifier] if modifier else []) + argv + ["click", "1"] + \
               (["keyup", modifier] if modifier else [])
        self.xdotool(*argv)

    def test_new_window_links_go_to_the_default_handler_and_others_stay(self):
        self.install_test_browser()
        page, _ = self.start()
        links = "".join(
            f'<a id="{name}" href="{href}" target="{target}" style="position:fixed;left:0;'
            f'top:{40 * i}px;width:300px;height:40px;display:block">{name}</a>'
            for i, (name, href, target) in enumerate(LINKS))
        self.assertEqual(page.script(f"""
            document.body.insertAdjacentHTML("beforeend", {links!r});
            window.clicks = [];
            // Registered after the link script, so it sees whether that script cancelled.
            window.addEventListener("click", (e) => window.clicks.push(
                {{link: e.target.id, prevented: e.defaultPrevented}}));
            return true;"""), {"ok": True})

        self.click_link(0)
        wait_for(lambda: self.opened() == [EXTERNAL_URL], 15, what="the test browser to open")
        self.click_link(0, modifier="ctrl")
        self.click_link(1)
        clicks = wait_for(lambda: (lambda c: c if len(c) == 3 else None)(
            page.script("return window.clicks;")["ok"]), 10, what="three clicks")
        self.assertEqual(clicks, [{"link": "blank", "prevented": True},
                                  {"link": "blank", "prevented": False},
                                  {"link": "file", "prevented": False}])
        self.assertEqual(page.script("return location.href;"), {"ok": names.WEBAPP_URL})
        # The web view asks for a new window for the Control-click; the program opens none of
        # its own and hands the address to the browser too. The file link opens nothing.
        wait_for(lambda: self.opened() == [EXTERNAL_URL] * 2, 15,
                 what="the Control-click to reach the browser")
        viewable = [w.id for w in self.screen.windows(pid=self.program.pid) if w.viewable]
        self.assertEqual(viewable, [self.window.id])

        # The opener's own answers: the scope and the commands the page is not granted.
        self.assertEqual(page.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                         {"err": "Not allowed to open url file:///etc/passwd"})
        self.assertEqual(page.invoke("plugin:opener|open_url",
                                     {"url": EXTERNAL_URL, "with": "sh"}),
                         {"err": f"Not allowed to open url {EXTERNAL_URL} with sh"})
        # Allowed by the scope; with no mail program on this desktop, starting it fails.
        mail = page.invoke("plugin:opener|open_url", {"url": "mailto:ops@example.com"})
        self.assertFalse(mail.get("err", "").startswith("Not allowed"), mail)
        for command, args in [("plugin:opener|open_path", {"path": "/etc"}),
                              ("plugin:opener|reveal_item_in_dir", {"paths": ["/etc/hostname"]}),
                              ("plugin:process|exit", {"code": 3}),
                              ("plugin:dialog|open", {}), ("plugin:dialog|save", {})]:
            self.assertEqual(page.invoke(command, args),
                             {"err": f"Command {command} not allowed by ACL"}, command)

        # A plain link navigates inside the window.
        self.click_link(2)
        self.service.wait_for_request(path="/plain", timeout=15)
        self.assertTrue(self.program.running(), self.program.describe())


if __name__ == "__main__":
    unittest.main()
