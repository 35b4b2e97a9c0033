"""The page bridge on the real program: calls from the service's pages, malformed messages, and
the admission of each page by its address and window."""

import json
import unittest
from urllib.parse import unquote

from harness import E2ETestCase, REPORT_SCRIPT, names

# A page that makes the calls the test puts in its query string and reports every outcome.
CALLER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Parvell</title>%s</head><body><script>
(async () => {
  const calls = JSON.parse(decodeURIComponent(location.hash.slice(1) || "[]"));
  const bridge = window.__PARVELL__;
  const out = [];
  for (const c of calls) {
    try {
      if (c.raw !== undefined) {
        // A message posted straight to the native handler, around the page-side interface:
        // the handler lives in the bridge's own world, so the page has none to post to.
        const handler = window.webkit && window.webkit.messageHandlers &&
                        window.webkit.messageHandlers.parvell;
        if (!handler) throw new Error("no handler");
        out.push({raw: JSON.parse(await handler.postMessage(c.raw))});
      } else {
        const args = c.bigArg ? {big: "x".repeat(c.bigArg)} : c.args;
        out.push({ok: await bridge.core.invoke(c.cmd, args)});
      }
    } catch (e) {
      out.push({err: String(e)});
    }
  }
  report("results", {href: location.href, out: out, hasBridge: !!bridge});
})();
</script></body></html>""" % REPORT_SCRIPT


def url_with_calls(base, calls):
    return base + "#" + json.dumps(calls)


class BridgeTest(E2ETestCase):
    def run_calls(self, calls, host=names.APP_HOST, scheme="https"):
        """Serves the caller page, points the window at it and answers the reported results."""
        for h in {names.APP_HOST, host}:
            self.service.route("/caller", body=CALLER_PAGE, host=h)
        target = url_with_calls(f"{scheme}://{host}/caller", calls)
        # The window always starts at the web application; it then goes where the test says.
        self.service.route("/", body=f"<script>location.replace({json.dumps(target)})</script>")
        count = len(self.service.reports("results")) + 1
        self.program = self.launch()
        results = self.service.wait_for_report("results", timeout=30, count=count)
        self.assertEqual(unquote(results["href"]), target)
        return results["out"]

    def test_invoke_answers_and_the_page_cannot_post_around_it(self):
        out = self.run_calls([
            {"cmd": "version"},
            {"cmd": "no_such_command"},
            {"cmd": "set_status", "args": {"text": 5}},
            {"raw": json.dumps({"key": "x", "cmd": "version", "args": {}})},
            {"raw": "not json"},
            {"cmd": "version", "bigArg": 17 * 1024 * 1024},
            {"cmd": "version"},
        ])
        self.assertEqual(out[0], {"ok": "1.0.0"})
        # A name that is in no grant is refused before anyone looks for a handler.
        self.assertEqual(out[1], {"err": "Command no_such_command not allowed by ACL"})
        self.assertEqual(out[2], {"err": "invalid args `text` for command `set_status`: "
                                         "invalid type: integer `5`, expected a string"})
        # The message handler is not in the page's world.
        self.assertEqual(out[3], {"err": "Error: no handler"})
        self.assertEqual(out[4], {"err": "Error: no handler"})
        # A call too large for the bridge is answered with an error, never dropped.
        self.assertIn("larger than", out[5]["err"])
        # Still alive and answering after all of that.
        self.assertEqual(out[6], {"ok": "1.0.0"})
        self.assertTrue(self.program.running(), self.program.describe())


REFUSED = "Command {} not allowed by ACL"


class AdmissionTest(E2ETestCase):
    run_calls = BridgeTest.run_calls

    CALLS = [
        {"cmd": "plugin:window|close"},
        {"cmd": "plugin:window|set_size", "args": {"size": {"width": 100, "height": 100}}},
        {"cmd": "plugin:process|exit", "args": {"code": 0}},
        {"cmd": "plugin:log|log", "args": {"level": 3, "message": "from the page"}},
        {"cmd": "plugin:window-state|save_window_state", "args": {"flags": 7}},
        {"cmd": "plugin:window-state|restore_state", "args": {"label": "main"}},
        {"cmd": "plugin:window-state|filename"},
        {"cmd": "plugin:dialog|open"},
        {"cmd": "plugin:notification|notify", "args": {"options": {"title": "t"}}},
        {"cmd": "version"},
    ]

    def assert_service_page_admission(self, out):
        for index, key in enumerate(["plugin:window|close", "plugin:window|set_size",
                                     "plugin:process|exit", "plugin:log|log",
                                     "plugin:window-state|save_window_state",
                                     "plugin:window-state|restore_state",
                                     "plugin:window-state|filename", "plugin:dialog|open"]):
            self.assertEqual(out[index], {"err": REFUSED.format(key)}, key)
        # Admitted: answered by the facility, or "not found" while it has no such command.
        notify = out[8]
        self.assertNotEqual(notify.get("err"), REFUSED.format("plugin:notification|notify"))
        self.assertEqual(out[9], {"ok": "1.0.0"})

    def test_web_application_host(self):
        self.assert_service_page_admission(self.run_calls(self.CALLS))

    def test_other_https_host_below_the_domain(self):
        self.assert_service_page_admission(self.run_calls(self.CALLS, host="other." + names.DOMAIN))

    def test_refused_everything(self):
        cases = [("http", names.APP_HOST), ("https", names.DOMAIN)]
        cases += [("https", host) for host in names.LOOKALIKE_HOSTS]
        for scheme, host in cases:
            with self.subTest(scheme=scheme, host=host):
                out = self.run_calls([{"cmd": "version"}, {"cmd": "plugin:app|version"},
                                      {"cmd": "plugin:notification|notify"}],
                                     host=host, scheme=scheme)
                self.assertEqual(out, [{"err": REFUSED.format("version")},
                                       {"err": REFUSED.format("plugin:app|version")},
                                       {"err": REFUSED.format("plugin:notification|notify")}])
                self.program.kill()


if __name__ == "__main__":
    unittest.main()

