#!/usr/bin/python3
"""Bridge benchmark: round trips of page calls in the program beside bare WebKit script messages.

    /usr/bin/python3 bench/bridge/run.py --program BUILD/parvell-desktop \\
        --bare BUILD/bench/bridge/bench_bare_bridge [--calls 10000] [--batch 1000]

Needs root: like the end-to-end tests it runs in a private mount, network and PID namespace with
the run's test CA, an HTTPS test service for app.parvell.localhost, Xvfb with openbox and a
private session bus (tests/e2e/harness).

Both processes run at the same time, each with the same page from the service. The page takes
batches from the service and times every call in the page with performance.now(), from just
before the call to the settled Promise:

  program          window.__PARVELL__.core.invoke("version"): the page-side interface, its
                   hand-over to the bridge's isolated script world and back, the message
                   reader, the invoke key, admission by the access table, dispatch to the
                   command, the JSON reply envelope and the answer on the main thread
  bare             the same page-side steps (JSON.stringify, postMessage, JSON.parse of the
                   answer, a Promise around it) on a handler that answers a constant at once
and, to show where the difference goes:
  bare-idle        the bare handler that answers from an idle callback: one extra trip through
                   the main loop and nothing else

Batches alternate between the variants (ABBA by round) so that a busy spell of the shared
machine hits all of them. Besides the times seen by the page, the CPU time that the process
tree (the UI process and WebKit's processes) used during a variant's batches, per call, which
does not grow when other work crowds the machine. The goal: the program's median within 1.2 x
the bare median.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parents[1] / "tests" / "e2e"
sys.path.insert(0, str(E2E))

from harness import namespace, names  # noqa: E402
from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.pki import Pki  # noqa: E402
from harness.procs import tree_cpu_seconds  # noqa: E402
from harness.program import Program, Streams  # noqa: E402
from harness.service import REPORT_SCRIPT, Response, TestService  # noqa: E402
from harness.sni_watcher import SniWatcher  # noqa: E402
from harness.waiting import wait_for  # noqa: E402
from harness.x11 import Screen  # noqa: E402

PKI_ENV = "PARVELL_BENCH_PKI"
GOAL_FACTOR = 1.2
BATCH_PATH = "/__batch"
BARE_PATH = "/bare"
# Wide enough that the two windows sit side by side: a window that another one covers could be
# treated as hidden by the web view and its page throttled.
SCREEN_WIDTH, SCREEN_HEIGHT = 3900, 1000

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s</head><body><script>
"use strict";
const who = location.pathname === "%s" ? "bare" : "program";
// The program's page has no handler of its own in this world: its bridge lives in another.
const handlers = window.webkit ? window.webkit.messageHandlers : {};

// The steps of the program's page-side invoke, on any handler: so that the bare variant does
// the same work in the page as the program's interface does.
function viaHandler(handler, key) {
  const post = handler.postMessage.bind(handler);
  return function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const message = JSON.stringify({key: key, cmd: String(cmd), args: args === undefined ? {} : args});
      post(message).then(function (text) {
        let answer;
        try { answer = JSON.parse(text); } catch (e) { reject("invalid answer"); return; }
        if (Object.prototype.hasOwnProperty.call(answer, "err")) reject(answer.err);
        else resolve(answer.ok);
      }, function (e) { reject(String(e)); });
    });
  };
}

const variants = {
  "program": () => window.__PARVELL__.core.invoke,
  "bare": () => viaHandler(handlers.bench, "none"),
  "bare-idle": () => viaHandler(handlers.benchidle, "none"),
};

// The smallest step of performance.now() that the page sees.
function timerStep() {
  let smallest = Infinity;
  for (let i = 0; i < 200; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    smallest = Math.min(smallest, b - a);
  }
  return smallest;
}

(async () => {
  await report("ready", {who: who, timerStep: timerStep(),
                         isolated: !!window.crossOriginIsolated});
  for (;;) {
    let batch;
    try {
      batch = await (await fetch("%s?who=" + who, {cache: "no-store"})).json();
    } catch (e) {
      await new Promise((r) => setTimeout(r, 100));
      continue;
    }
    if (batch.idle) continue;
    if (batch.stop) return;
    const invoke = variants[batch.variant]();
    const times = new Float64Array(batch.count);
    let errors = 0, first = null, firstError = null;
    const start = performance.now();
    for (let i = 0; i < batch.count; i++) {
      const t0 = performance.now();
      try {
        const value = await invoke("version");
        if (i === 0) first = value;
      } catch (e) {
        errors++;
        if (firstError === null) firstError = String(e);
      }
      times[i] = performance.now() - t0;
    }
    const total = performance.now() - start;
    await report("batch", {who: who, variant: batch.variant, id: batch.id, total: total,
                           times: Array.from(times), errors: errors, first: first,
                           firstError: firstError});
  }
})();
</script></body></html>""" % (names.PRODUCT_NAME, REPORT_SCRIPT, BARE_PATH, BATCH_PATH)

# Fine timers need a cross-origin isolated page.
ISOLATION_HEADERS = {"Cross-Origin-Opener-Policy": "same-origin",
                     "Cross-Origin-Embedder-Policy": "require-corp"}


class Batches:
    """Hands batches to the two pages through the service."""

    def __init__(self, service):
        self.service = service
        self.queues = {"program": queue.Queue(), "bare": queue.Queue()}
        self.next_id = 0
        service.route(BATCH_PATH, handler=self._serve)

    def _serve(self, request):
        who = (request.query.get("who") or [""])[0]
        try:
            batch = self.queues[who].get(timeout=5)
        except (KeyError, queue.Empty):
            batch = {"idle": True}
        return Response(200, json.dumps(batch), "application/json")

    def run(self, who, variant, count, timeout):
        self.next_id += 1
        batch_id = self.next_id
        self.queues[who].put({"variant": variant, "count": count, "id": batch_id})

        def arrived():
            return next((r.data for r in self.service.reports("batch")
                         if r.data.get("id") == batch_id), None)
        data = wait_for(arrived, timeout, what=f"batch {batch_id} ({variant})")
        if data["variant"] != variant or data["who"] != who:
            raise RuntimeError(f"batch {batch_id} came back from the wrong page: {data}")
        return data

    def stop(self):
        for q in self.queues.values():
            q.put({"stop": True})


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


class Figures:
    def __init__(self, variant):
        self.variant = variant
        self.times = []
        self.total_ms = 0.0
        self.errors = 0
        self.first = None
        self.first_error = None
        self.cpu_seconds = 0.0

    def add(self, data, cpu_seconds):
        self.cpu_seconds += cpu_seconds
        self.times.extend(data["times"])
        self.total_ms += data["total"]
        self.errors += data["errors"]
        if self.first is None:
            self.first = data["first"]
        if self.first_error is None:
            self.first_error = data["firstError"]

    @property
    def median(self):
        return statistics.median(self.times)

    @property
    def mean(self):
        return statistics.fmean(self.times)

    @property
    def p90(self):
        return percentile(self.times, 0.90)

    @property
    def p99(self):
        return percentile(self.times, 0.99)

    @property
    def cpu_per_call(self):
        return self.cpu_seconds / len(self.times) if self.times else 0.0

    @property
    def per_second(self):
        return len(self.times) / (self.total_ms / 1000.0) if self.total_ms else 0.0


def print_figures(rows, baseline):
    print(f"{'variant':16} {'calls':>7} {'median':>9} {'p90':>9} {'p99':>9} {'mean':>9}"
          f" {'calls/s':>8} {'CPU/call':>9} {'median vs bare':>15}  answer")
    for figures in rows:
        ratio = figures.median / baseline.median if baseline.median else float("nan")
        answer = (f"{figures.errors} errors, e.g. {figures.first_error!r}" if figures.errors
                  else f"{figures.first!r}")
        print(f"{figures.variant:16} {len(figures.times):>7}"
              + "".join(f" {value * 1000:7.0f}us" for value in
                        (figures.median, figures.p90, figures.p99, figures.mean))
              + f" {figures.per_second:8.0f} {figures.cpu_per_call * 1e6:7.0f}us"
              + f" {ratio:14.2f}x  {answer}")


def start_process(argv, bus, display, home):
    env = display.env(home.env(base_environment()))
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    return Program(argv, env, cwd=home.root, streams=Streams.CAPTURE)


def run_inner(args):
    work = Path(tempfile.mkdtemp(prefix="parvell-bench-ns-"))
    namespace.setup(work, Pki(Path(os.environ[PKI_ENV])))
    namespace.use_private_temp(work)
    service = TestService(Pki(Path(os.environ[PKI_ENV])), https_port=443).start()
    for path in ("/", BARE_PATH):
        service.route(path, body=PAGE, headers=ISOLATION_HEADERS)
    batches = Batches(service)
    display = Display(SCREEN_WIDTH, SCREEN_HEIGHT).start()
    home_root = Path(tempfile.mkdtemp(prefix="parvell-bench-home-"))
    bus = SessionBus(home_root).start()
    watcher = SniWatcher(bus.address).start()
    screen = Screen(display.name, display.env(base_environment()))
    programs = []
    try:
        program = start_process([args.program], bus, display, Home(home_root / "program"))
        programs.append(program)
        bare = start_process([args.bare, f"https://{names.APP_HOST}{BARE_PATH}"], bus, display,
                             Home(home_root / "bare"))
        programs.append(bare)
        ready = wait_for(lambda: (lambda rs: rs if len(rs) >= 2 else None)(
            service.reports("ready")), args.timeout, what="both pages to be ready")
        bare_window = screen.find_window(pid=bare.pid, predicate=lambda w: w.viewable,
                                         timeout=args.timeout, what="the bare window")
        subprocess.run(["xdotool", "windowmove", "--sync", str(bare_window.id), "0", "0"],
                       env=display.env(base_environment()), check=True,
                       stdout=subprocess.DEVNULL, timeout=30)
        screen.find_window(pid=program.pid, title=names.PRODUCT_NAME,
                           predicate=lambda w: w.viewable, timeout=args.timeout,
                           what="the program's window on screen")

        plan = [("program", "program"), ("bare", "bare")]
        if not args.no_diagnostics:
            plan += [("bare", "bare-idle")]
        figures = {variant: Figures(variant) for _, variant in plan}
        for who, variant in plan:  # warm-up, not counted
            batches.run(who, variant, min(args.batch, 500), args.timeout)
        profiler = None
        if args.profile:
            # The two UI processes, where messages are read, routed and answered.
            profiler = subprocess.Popen(["perf", "record", "-g", "-o", args.profile,
                                         "-p", f"{program.pid},{bare.pid}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rounds = max(1, args.calls // args.batch)
        for index in range(rounds):
            order = plan if index % 2 == 0 else list(reversed(plan))
            for who, variant in order:
                pid = (program if who == "program" else bare).pid
                before = tree_cpu_seconds(pid)
                data = batches.run(who, variant, args.batch, args.timeout)
                figures[variant].add(data, tree_cpu_seconds(pid) - before)
        batches.stop()
        if profiler is not None:
            profiler.send_signal(signal.SIGINT)
            profiler.wait(60)

        load = os.getloadavg()
        steps = {r.data["who"]: r.data for r in ready}
        print(f"bridge benchmark: {rounds} rounds of {args.batch} calls per variant after one"
              f" warm-up batch, batches alternating; load average {load[0]:.2f} {load[1]:.2f}"
              f" {load[2]:.2f}, {os.cpu_count()} CPUs")
        for who in ("program", "bare"):
            print(f"  {who} page: performance.now() step {steps[who]['timerStep'] * 1000:.1f}us,"
                  f" cross-origin isolated {steps[who]['isolated']}")
        print()
        print_figures([figures[v] for _, v in plan], figures["bare"])
        print()
        a, b = figures["program"].median, figures["bare"].median
        print(f"goal, median round trip: {a * 1000:.1f}us against at most"
              f" {GOAL_FACTOR * b * 1000:.1f}us ({GOAL_FACTOR} x {b * 1000:.1f}us):"
              f" {'met' if a <= GOAL_FACTOR * b else 'NOT met'}")
        for p in programs:
            if not p.running():
                raise RuntimeError(f"a process ended during the run:\n{p.describe()}")
    except Exception:
        for p in programs:
            print(p.describe(), file=sys.stderr)
        raise
    finally:
        screen.close()
        for p in programs:
            p.kill()
        watcher.stop()
        bus.stop()
        display.stop()
        service.stop()
        # WebKit's helpers leave the program's process group; we are the namespace's first
        # process, so this ends them too.
        namespace.end_all_other_processes()
        shutil.rmtree(home_root, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--program", required=True, help="the parvell-desktop executable")
    parser.add_argument("--bare", required=True, help="the bench_bare_bridge executable")
    parser.add_argument("--calls", type=int, default=10000, help="timed calls per variant")
    parser.add_argument("--batch", type=int, default=1000, help="calls per batch")
    parser.add_argument("--no-diagnostics", action="store_true",
                        help="leave out the bare-idle variant")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds to wait per step")
    parser.add_argument("--profile", help="record both UI processes with perf into this file"
                                          " during the timed rounds")
    args = parser.parse_args()
    args.program = str(Path(args.program).resolve())
    args.bare = str(Path(args.bare).resolve())

    if args.inner:
        return run_inner(args)
    if os.geteuid() != 0:
        print("the bridge benchmark needs root (private mount and network namespaces)",
              file=sys.stderr)
        return 2
    for path in (args.program, args.bare):
        if not os.access(path, os.X_OK):
            print(f"not an executable: {path}", file=sys.stderr)
            return 2
    return namespace.rerun_inside(__file__, ["--inner", *sys.argv[1:]], PKI_ENV)

if __name__ == "__main__":
    sys.exit(main())
