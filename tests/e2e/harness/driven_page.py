"""A page driven by the test: it fetches one step at a time from the service (a command to
invoke, or a script to run), does it and reports the outcome, so that one launch of the program
serves a whole sequence of checks. CommandCase starts the program on it."""

import itertools
import json
import queue
import subprocess
import threading

from . import names
from .case import E2ETestCase
from .service import REPORT_SCRIPT, Response
from .sni_watcher import SniWatcher
from .waiting import WaitTimeout, wait_for
from .window_checks import wait_at_front

PRODUCT = names.PRODUCT_NAME
STEP_PATH = "/__step"
# How long the page's request for its next step waits before it asks again.
STEP_POLL_SECONDS = 5
# How long a step is waited for while the program may be restarting: a step handed to the page
# that goes (or to its request, which the service still holds) is lost, and only the next try
# reaches the page that comes.
RESTART_STEP_SECONDS = 3

DRIVEN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s</head><body><script>
(async () => {
  const bridge = window.__PARVELL__;
  for (;;) {
    let step;
    try {
      step = await (await fetch("%s", {cache: "no-store"})).json();
    } catch (e) {
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    if (step.idle) continue;
    let out;
    try {
      if (step.script !== undefined) {
        const run = new Function("bridge", "return (async () => {" + step.script + "})();");
        out = {ok: await run(bridge)};
      } else {
        out = {ok: await bridge.core.invoke(step.cmd, step.args)};
      }
    } catch (e) {
      out = {err: String(e)};
    }
    if (!("err" in out) && out.ok === undefined) out.ok = null;
    await report("step-" + step.id, out);
  }
})();
</script></body></html>""" % (PRODUCT, REPORT_SCRIPT, STEP_PATH)


class DrivenPage:
    """Hands steps to the driven page through the service and answers their outcomes."""

    # Step ids are unique across the pages of a case: the service keeps every report of the
    # case, and a page made for a later run of the program must not find an earlier page's.
    _ids = itertools.count(1)

    def __init__(self, case):
        self._case = case
        self._steps = queue.Queue()
        self._lock = threading.Lock()
        case.service.route(STEP_PATH, handler=self._serve_step)
        case.service.route("/", body=DRIVEN_PAGE)

    def _serve_step(self, _request):
        try:
            step = self._steps.get(timeout=STEP_POLL_SECONDS)
        except queue.Empty:
            step = {"idle": True}
        return Response(200, json.dumps(step), "application/json")

    def _run(self, step, timeout):
        with self._lock:
            step = dict(step, id=next(DrivenPage._ids))
        self._steps.put(step)
        return self._case.service.wait_for_report(f"step-{step['id']}", timeout=timeout)

    def send(self, cmd, args=None):
        """Hands the page a bridge call without waiting for its outcome (for a call that may
        never be answered); answers the report name its outcome would come under."""
        with self._lock:
            step = {"cmd": cmd, "id": next(DrivenPage._ids)}
        if args is not None:
            step["args"] = args
        self._steps.put(step)
        return f"step-{step['id']}"

    def invoke(self, cmd, args=None, timeout=20.0):
        """The outcome of one bridge call: {"ok": value} or {"err": text}."""
        step = {"cmd": cmd}
        if args is not None:
            step["args"] = args
        return self._run(step, timeout)

    def ok(self, cmd, args=None):
        out = self.invoke(cmd, args)
        self._case.assertIn("ok", out, f"{cmd} {args}: {out}")
        return out["ok"]

    def answers(self, cmd, expected):
        """Whether the page answers `cmd` with `expected` within RESTART_STEP_SECONDS: a probe
        for a wait across a restart of the program."""
        return self.invoke(cmd, timeout=RESTART_STEP_SECONDS) == {"ok": expected}

    def script(self, body, timeout=20.0):
        """Runs `body` as an async function in the page (with `bridge`, the page-side global);
        its return value must be JSON."""
        return self._run({"script": body}, timeout)


class CommandCase(E2ETestCase):
    def start(self, watcher=False, binary=None, env=None):
        """Launches the program (`binary` when given) on the driven page and waits until the
        page takes steps and the window has had its first show. Answers the page (and the tray
        item if asked)."""
        item = None
        if watcher:
            self.watcher = SniWatcher(self.bus.address).start()
            self.addCleanup(self.watcher.stop)
        page = DrivenPage(self)
        self.program = self.launch(binary=binary, env=env)
        if watcher:
            item = self.watcher.wait_for_item(timeout=30)
        self.window = self.main_window(self.program, timeout=30, predicate=lambda w: w.viewable)
        wait_at_front(self, self.window.id, what="the first show to focus the window")
        self.assertEqual(page.script("return location.href;", timeout=30),
                         {"ok": names.WEBAPP_URL})
        return page, item

    @staticmethod
    def script_again(page, body, timeout=60):
        """page.script(body), asked again until it is answered: after a navigation (even one
        that became a download) the page's open poll for a step may be gone while the service
        still holds it, and the step handed to it is lost."""
        def attempt():
            try:
                return page.script(body, timeout=8)
            except WaitTimeout:
                return None
        return wait_for(attempt, timeout, what="the page to take a step")

    def xdotool(self, *argv):
        subprocess.run(["xdotool", *map(str, argv)], env=self.desktop_env(), check=True,
                       timeout=60, stdout=subprocess.DEVNULL)
