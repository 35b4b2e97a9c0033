#!/usr/bin/python3
"""Crowded-bridge benchmark: how long a cheap page call takes while large calls are in flight,
beside the same call on an idle bridge.

    /usr/bin/python3 bench/bridge/crowded.py --program BUILD/parvell-desktop [--rounds 5]

Needs root, as run.py does (the end-to-end harness's private namespaces, test CA, HTTPS service,
Xvfb and session bus). The service's page in the program times, with performance.now():

  idle      a `version` call with nothing else in flight (--idle-calls of them)
  crowded   a `version` call made just after 20 `plugin:image|new` calls of a 1024x1024 image
            (4 MB of pixels, about 14 MB of JSON each) were sent and before any of them was
            answered, one per round; and when the last of those 20 was answered

The crowded figure is the time a user waits for a click's answer while the page uploads images.
"""

import argparse
import importlib.util
import json
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))

# The bridge benchmark beside this file, for its way of starting the program.
_spec = importlib.util.spec_from_file_location("bridge_run", HERE / "run.py")
bridge_run = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bridge_run)
from harness import namespace, names  # noqa: E402
from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.pki import Pki  # noqa: E402
from harness.service import REPORT_SCRIPT, TestService  # noqa: E402
from harness.waiting import wait_for  # noqa: E402
from harness.x11 import Screen  # noqa: E402

PKI_ENV = "PARVELL_BENCH_PKI"
LARGE_CALLS = 20
SIDE = 1024

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s</head><body><script>
"use strict";
const params = %s;
(async () => {
  const invoke = window.__PARVELL__.core.invoke;
  const rgba = Array.from({length: params.side * params.side * 4}, (_, i) => i & 255);
  const idle = [];
  for (let i = 0; i < params.idleCalls; i++) {
    const t0 = performance.now();
    await invoke("version");
    idle.push(performance.now() - t0);
  }
  const rounds = [];
  for (let r = 0; r < params.rounds; r++) {
    const start = performance.now();
    let answered = 0, failed = null;
    const large = [];
    for (let i = 0; i < params.large; i++) {
      large.push(invoke("plugin:image|new", {rgba: rgba, width: params.side, height: params.side})
        .then(() => { answered++; }, (e) => { answered++; failed = String(e); }));
    }
    const sent = performance.now() - start;
    const t0 = performance.now();
    await invoke("version");
    const cheap = performance.now() - t0;
    const before = answered;
    await Promise.all(large);
    rounds.push({sent: sent, cheap: cheap, largeAnsweredBefore: before,
                 allLarge: performance.now() - t0, failed: failed});
    // A new document each round would free the images; this page keeps its resources, so
    // later rounds may be refused by the page's budget, which answers them as quickly.
  }
  await report("crowded", {idle: idle, rounds: rounds});
})();
</script></body></html>"""


def run_inner(args):
    work = Path(tempfile.mkdtemp(prefix="parvell-bench-ns-"))
    namespace.setup(work, Pki(Path(os.environ[PKI_ENV])))
    namespace.use_private_temp(work)
    service = TestService(Pki(Path(os.environ[PKI_ENV])), https_port=443).start()
    params = {"side": SIDE, "large": LARGE_CALLS, "rounds": args.rounds,
              "idleCalls": args.idle_calls}
    # Cross-origin isolated, for performance.now() finer than a millisecond.
    service.route("/", body=PAGE % (names.PRODUCT_NAME, REPORT_SCRIPT, json.dumps(params)),
                  headers=bridge_run.ISOLATION_HEADERS)
    display = Display(1600, 1000).start()
    home_root = Path(tempfile.mkdtemp(prefix="parvell-bench-home-"))
    bus = SessionBus(home_root).start()
    screen = Screen(display.name, display.env(base_environment()))
    program = None
    try:
        program = bridge_run.start_process([args.program], bus, display, Home(home_root / "p"))
        data = wait_for(lambda: (lambda rs: rs[0].data if rs else None)(
            service.reports("crowded")), args.timeout, what="the page's figures")
        idle = data["idle"]
        rounds = data["rounds"]
        cheap = [r["cheap"] for r in rounds]
        load = os.getloadavg()
        print(f"crowded bridge: {len(idle)} idle calls, {len(rounds)} rounds of {LARGE_CALLS}"
              f" image calls of {SIDE}x{SIDE} (4 MB of pixels each) with one cheap call each;"
              f" load average {load[0]:.2f}, {os.cpu_count()} CPUs")
        print(f"{'cheap call':28} {'median':>10} {'max':>10}")
        print(f"{'idle':28} {statistics.median(idle):8.2f}ms {max(idle):8.2f}ms")
        print(f"{'20 large calls in flight':28} {statistics.median(cheap):8.1f}ms"
              f" {max(cheap):8.1f}ms")
        for index, r in enumerate(rounds):
            print(f"  round {index + 1}: cheap {r['cheap']:.0f} ms (large answered before it:"
                  f" {r['largeAnsweredBefore']} of {LARGE_CALLS}), all large {r['allLarge']:.0f}"
                  f" ms, sending them took {r['sent']:.0f} ms"
                  + (f"; a large call failed: {r['failed'][:80]}" if r["failed"] else ""))
        if not program.running():
            raise RuntimeError(f"the program ended during the run:\n{program.describe()}")
    except Exception:
        if program is not None:
            print(program.describe(), file=sys.stderr)
        raise
    finally:
        screen.close()
        if program is not None:
            program.kill()
        bus.stop()
        display.stop()
        service.stop()
        namespace.end_all_other_processes()
        shutil.rmtree(home_root, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--program", required=True, help="the parvell-desktop executable")
    parser.add_argument("--rounds", type=int, default=5, help="crowded rounds")
    parser.add_argument("--idle-calls", type=int, default=200, help="calls on the idle bridge")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds to wait")
    args = parser.parse_args()
    args.program = str(Path(args.program).resolve())
    if args.inner:
        return run_inner(args)
    if os.geteuid() != 0:
        print("the benchmark needs root (private mount and network namespaces)", file=sys.stderr)
        return 2
    return namespace.rerun_inside(__file__, ["--inner", *sys.argv[1:]], PKI_ENV)


if __name__ == "__main__":
    sys.exit(main())
