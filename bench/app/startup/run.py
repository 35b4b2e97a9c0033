#!/usr/bin/python3
"""Start-up benchmark: the program beside a bare WebKitGTK window loading the same page.

    /usr/bin/python3 bench/app/startup/run.py --program BUILD/parvell-desktop \\
        --bare BUILD/bench/app/startup/bench_bare_webview [--runs 7] [--settle 3] [--warm]

Needs root: like the end-to-end tests, it runs in a private mount, network and PID namespace
with the run's test CA, an HTTPS test service for app.parvell.localhost, Xvfb with openbox and
a private session bus with a tray watcher (tests/e2e/harness). Both programs load
https://app.parvell.localhost/, whose script reports its load event to the service. A third
variant, "bare-late", is the bare window created hidden and shown 0.9 s later, as the program
shows its window: the program against it is the program's own cost, the bare window against it
is the cost or gain of the hidden start.

For every run it takes, relative to the moment the process was started:
  net, web  WebKit's network and web processes start (from the kernel's start times of the
            processes, in steps of 10 ms; relative to the main process's own start time)
  request   the service receives the GET of the page
  nav       the page's navigation start (performance.timeOrigin)
  load      the page's load event (timeOrigin + performance.now() in the load handler)
  report    the service receives the page's report of that load event
and, `--settle` seconds after the load event and with the window on screen, for the whole
process tree (the main process and WebKit's web and network processes, with any helper they
start): the sum of RSS; the sum of PSS (shared pages divided among the processes that map them,
so a library mapped by all three counts once; but also divided with any other process on the
machine that maps the same files, so PSS moves with what else runs); and the CPU time that the
tree has used since it started, which, unlike the wall-clock times, does not grow when other
work crowds the machine.

The runs go in rounds, one run of each variant per round, each variant taking each place in the
round in turn, after one untimed warm-up launch each, so that a slow spell of the shared machine
hits all of them; the summary also gives the median of the differences within a round. Every run starts with a fresh HOME (a first
start: empty website data and cache) unless --warm keeps one HOME per program across its runs.
The figures are medians. The goal: the program's load time within 1.1 x the (plain) bare
window's plus 50 ms, and its memory (RSS) within 1.1 x the bare window's.
"""

import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parents[2] / "tests" / "e2e"
sys.path.insert(0, str(E2E))

from harness import namespace, names  # noqa: E402
from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.pki import Pki  # noqa: E402
from harness.procs import CLOCK_TICKS, cpu_seconds, process_tree, stat_fields  # noqa: E402
from harness.program import Program, Streams  # noqa: E402
from harness.service import REPORT_SCRIPT, TestService  # noqa: E402
from harness.sni_watcher import SniWatcher  # noqa: E402
from harness.waiting import wait_for  # noqa: E402
from harness.x11 import Screen  # noqa: E402

PKI_ENV = "PARVELL_BENCH_PKI"
TIME_GOAL_FACTOR, TIME_GOAL_SLACK = 1.1, 0.050
MEMORY_GOAL_FACTOR = 1.1
PROGRAM, BARE, BARE_LATE = "program", "bare", "bare-late"
VARIANTS = [PROGRAM, BARE, BARE_LATE]
# The program creates its window hidden and shows it this long after its setup step.
FIRST_SHOW_DELAY_MS = 900

# A small page of the kind the service serves: a stylesheet, a script and some markup, so that
# the load event waits for subresources as it does for the real web application.
PAGE = f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/app.css">
{REPORT_SCRIPT}
<script src="/app.js"></script>
</head>
<body>
<header><h1>Sites</h1></header>
<main id="sites"></main>
<script>
window.addEventListener('load', () => {{
  const nav = performance.getEntriesByType('navigation')[0] || {{}};
  report('load', {{
    timeOrigin: performance.timeOrigin,
    now: performance.now(),
    responseEnd: nav.responseEnd,
    domContentLoaded: nav.domContentLoadedEventEnd,
  }});
}});
</script>
</body></html>"""

STYLE = """
body { margin: 0; font: 15px/1.5 sans-serif; background: #f4f0e6; color: #0b202b; }
header { padding: 12px 24px; background: #0b202b; color: #fff; }
#sites { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr));
         gap: 12px; padding: 24px; }
.site { background: #fff; border-radius: 8px; padding: 12px; }
.site.down { border-left: 4px solid #c0392b; }
"""

SCRIPT = """
document.addEventListener('DOMContentLoaded', () => {
  const list = document.getElementById('sites');
  for (let i = 1; i <= 24; i++) {
    const card = document.createElement('div');
    card.className = 'site' + (i % 7 === 0 ? ' down' : '');
    card.textContent = 'Site ' + i + (i % 7 === 0 ? ': link down' : ': online');
    list.appendChild(card);
  }
});
"""


# Process tree and memory ----------------------------------------------------------------------

@dataclass
class ProcessFigures:
    pid: int
    name: str
    rss: int  # bytes
    pss: int  # bytes
    cpu: float  # seconds of user and system time since the process started
    started: float  # seconds since boot, in steps of the clock tick


def _rollup_field(text, key):
    for line in text.splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
    return 0


def tree_memory(root):
    """Memory of every process in the tree; zombies and vanished processes are left out."""
    found = []
    for pid in process_tree(root):
        try:
            # argv[0] rather than comm: the program names its main thread, which renames comm.
            argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
            name = os.path.basename(argv0.decode(errors="replace"))
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        fields = stat_fields(pid)
        if fields is None or not rollup.strip():  # a zombie has no address space
            continue
        cpu = cpu_seconds(fields)
        started = int(fields[19]) / CLOCK_TICKS
        found.append(ProcessFigures(pid, name, _rollup_field(rollup, "Rss"),
                                    _rollup_field(rollup, "Pss"), cpu, started))
    return found


def end_tree(program):
    """Kills the program and every process it started, and waits until they are gone. We are
    the namespace's first process, so orphans are ours to reap."""
    pids = process_tree(program.pid)
    program.kill()
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def all_gone():
        while True:
            try:
                reaped, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if reaped == 0:
                break
        return not any(Path(f"/proc/{pid}").exists() for pid in pids)

    wait_for(all_gone, 15, what="the program's processes to end")


# One run ---------------------------------------------------------------------------------------

@dataclass
class Run:
    variant: str
    round: int
    request: float = 0.0  # seconds from the process start
    nav: float = 0.0
    load: float = 0.0
    report: float = 0.0
    rss: int = 0
    pss: int = 0
    cpu: float = 0.0
    cpu_main: float = 0.0
    cpu_web: float = 0.0
    cpu_network: float = 0.0
    rss_main: int = 0
    rss_web: int = 0
    rss_network: int = 0
    web_process: float = 0.0  # seconds from the main process's start to the web process's
    network_process: float = 0.0
    processes: list = field(default_factory=list)


def _by_kind(processes, main_pid):
    """CPU time and RSS summed by kind of process: the main process, WebKit's web processes,
    its network process."""
    kinds = {"main": [0.0, 0], "web": [0.0, 0], "network": [0.0, 0]}
    for process in processes:
        if process.pid == main_pid:
            kind = "main"
        elif process.name == "WebKitNetworkProcess":
            kind = "network"
        else:
            kind = "web"  # WebKitWebProcess, and any helper the web process starts
        kinds[kind][0] += process.cpu
        kinds[kind][1] += process.rss
    return {kind: tuple(values) for kind, values in kinds.items()}


class Bench:
    def __init__(self, args, service, display, bus):
        self.args = args
        self.service = service
        self.display = display
        self.bus = bus
        self.screen = Screen(display.name, display.env(base_environment()))
        self.homes = {}

    def close(self):
        self.screen.close()
        for home in self.homes.values():
            home.remove()

    def _home(self, variant):
        if not self.args.warm:
            return Home()
        if variant not in self.homes:
            self.homes[variant] = Home()
        return self.homes[variant]

    def launch_once(self, variant, round_number):
        argv = {PROGRAM: [self.args.program],
                BARE: [self.args.bare, names.WEBAPP_URL],
                BARE_LATE: [self.args.bare, "--show-after", str(FIRST_SHOW_DELAY_MS),
                            names.WEBAPP_URL]}[variant]
        home = self._home(variant)
        env = self.display.env(home.env(base_environment()))
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        reports_before = len(self.service.reports("load"))
        requests_before = len(self.service.requests)
        # The page's clock is the wall clock; the service's is the monotonic one.
        wall_minus_monotonic = time.time() - time.monotonic()
        program = Program(argv, env, cwd=home.root, streams=Streams.CAPTURE)
        started = program.started_at

        def this_runs_report():
            reports = self.service.reports("load")
            return reports[reports_before] if len(reports) > reports_before else None

        try:
            report = wait_for(this_runs_report, self.args.timeout,
                              what=f"the {variant}'s load report")
            run = Run(variant, round_number)
            page_get = next(r for r in self.service.requests[requests_before:]
                            if r.host == names.APP_HOST and r.path == "/" and r.method == "GET")
            run.request = page_get.time - started
            origin = report.data["timeOrigin"] / 1000.0 - wall_minus_monotonic
            run.nav = origin - started
            run.load = origin + report.data["now"] / 1000.0 - started
            run.report = report.request.time - started
            # Memory once the window is on screen and the page has settled.
            wait_for(lambda: any(w.viewable for w in self.screen.windows(pid=program.pid)),
                     self.args.timeout, what=f"the {variant}'s window on screen")
            remaining = started + run.load + self.args.settle - time.monotonic()
            if remaining > 0:
                time.sleep(remaining)  # a measuring point in time, not a synchronisation
            if not program.running():
                raise RuntimeError(f"the {variant} ended early:\n{program.describe()}")
            run.processes = tree_memory(program.pid)
            run.rss = sum(p.rss for p in run.processes)
            run.pss = sum(p.pss for p in run.processes)
            run.cpu = sum(p.cpu for p in run.processes)
            for kind, (cpu, rss) in _by_kind(run.processes, program.pid).items():
                setattr(run, f"cpu_{kind}", cpu)
                setattr(run, f"rss_{kind}", rss)
            main_started = next(p.started for p in run.processes if p.pid == program.pid)
            run.web_process = min((p.started for p in run.processes
                                   if p.name == "WebKitWebProcess"), default=main_started)
            run.web_process -= main_started
            run.network_process = min((p.started for p in run.processes
                                       if p.name == "WebKitNetworkProcess"), default=main_started)
            run.network_process -= main_started
            return run
        except Exception:
            print(program.describe(), file=sys.stderr)
            raise
        finally:
            end_tree(program)
            program.discard_output()
            if not self.args.warm:
                home.remove()


# Output ----------------------------------------------------------------------------------------

def mb(value):
    return value / 1e6


def print_runs(runs):
    print(f"{'run':>4} {'variant':10} {'net':>7} {'web':>7} {'request':>8} {'nav':>8} {'load':>8}"
          f" {'report':>8} {'CPU':>7} {'RSS MB':>8} {'PSS MB':>8}  processes")
    for index, run in enumerate(runs, 1):
        names_seen = ",".join(sorted(p.name for p in run.processes))
        print(f"{index:>4} {run.variant:10} {run.network_process * 1000:5.0f}ms"
              f" {run.web_process * 1000:5.0f}ms {run.request * 1000:6.0f}ms {run.nav * 1000:6.0f}ms"
              f" {run.load * 1000:6.0f}ms {run.report * 1000:6.0f}ms {run.cpu:6.2f}s"
              f" {mb(run.rss):8.1f} {mb(run.pss):8.1f}  {names_seen}")


def median_of(runs, attribute):
    return statistics.median(getattr(run, attribute) for run in runs)


ROWS = [("network process started", "network_process", "ms"),
        ("web process started", "web_process", "ms"), ("GET of the page", "request", "ms"), ("navigation start", "nav", "ms"),
        ("load event", "load", "ms"), ("load report received", "report", "ms"),
        ("CPU time of all processes", "cpu", "s"), ("  of the main process", "cpu_main", "s"),
        ("  of the web processes", "cpu_web", "s"),
        ("  of the network process", "cpu_network", "s"),
        ("memory, sum of RSS", "rss", "MB"), ("  of the main process", "rss_main", "MB"),
        ("  of the web processes", "rss_web", "MB"),
        ("  of the network process", "rss_network", "MB"), ("memory, sum of PSS", "pss", "MB")]
UNITS = {"ms": lambda v: f"{v * 1000:.0f} ms", "s": lambda v: f"{v:.2f} s",
         "MB": lambda v: f"{mb(v):.1f} MB"}
SIGNED_UNITS = {"ms": lambda v: f"{v * 1000:+.0f} ms", "s": lambda v: f"{v:+.2f} s",
                "MB": lambda v: f"{mb(v):+.1f} MB"}


def print_summary(runs):
    by_variant = {v: [r for r in runs if r.variant == v] for v in VARIANTS}
    program = by_variant[PROGRAM]
    print()
    print(f"medians of {len(program)} runs each (times from process start);"
          f" {BARE_LATE}: the bare window created hidden and shown after"
          f" {FIRST_SHOW_DELAY_MS} ms, as the program does")
    print(f"{'':28} {'parvell-desktop':>16} {'bare window':>12} {'ratio':>7}"
          f" {BARE_LATE:>12} {'ratio':>7}")
    medians = {}
    for label, attribute, unit in ROWS:
        values = {v: median_of(rs, attribute) for v, rs in by_variant.items()}
        medians[attribute] = values
        a = values[PROGRAM]
        cells = []
        for baseline in (BARE, BARE_LATE):
            b = values[baseline]
            cells.append(f"{UNITS[unit](b):>12} {(f'{a / b:.2f}x' if b else '-'):>7}")
        print(f"{label:28} {UNITS[unit](a):>16} {' '.join(cells)}")

    # Runs of one round follow each other, so their differences carry less of the machine's
    # changing load than the difference of the medians.
    print()
    print(f"median difference within a round: program - {BARE_LATE} (program - bare window)")
    rounds = sorted({r.round for r in program})
    for label, attribute, unit in ROWS[:-1]:
        cells = []
        for baseline in (BARE_LATE, BARE):
            diffs = [getattr(_of(runs, PROGRAM, n), attribute)
                     - getattr(_of(runs, baseline, n), attribute) for n in rounds]
            cells.append(SIGNED_UNITS[unit](statistics.median(diffs)))
        print(f"  {label:28} {cells[0]:>12} ({cells[1]})")

    print()
    for variant, variant_runs in by_variant.items():
        middle = sorted(variant_runs, key=lambda r: r.rss)[len(variant_runs) // 2]
        parts = ", ".join(f"{p.name} {mb(p.rss):.0f}/{mb(p.pss):.0f} MB {p.cpu:.2f} s" for p in
                          sorted(middle.processes, key=lambda p: -p.rss))
        print(f"processes of the {variant}'s median-RSS run (RSS/PSS, CPU): {parts}")

    print()
    load_a, load_b = medians["load"][PROGRAM], medians["load"][BARE]
    limit = TIME_GOAL_FACTOR * load_b + TIME_GOAL_SLACK
    print(f"goal, load event: {load_a * 1000:.0f} ms against at most {limit * 1000:.0f} ms"
          f" (1.1 x the bare window's {load_b * 1000:.0f} ms + 50 ms):"
          f" {'met' if load_a <= limit else 'NOT met'}")
    a, b = medians["rss"][PROGRAM], medians["rss"][BARE]
    limit = MEMORY_GOAL_FACTOR * b
    print(f"goal, memory (RSS): {mb(a):.1f} MB against at most {mb(limit):.1f} MB"
          f" (1.1 x the bare window's {mb(b):.1f} MB): {'met' if a <= limit else 'NOT met'}")
    a, b = medians["pss"][PROGRAM], medians["pss"][BARE]
    print(f"for information, memory (PSS, which moves with other processes on the machine):"
          f" {mb(a):.1f} MB against {mb(b):.1f} MB, {a / b:.2f}x")


def _of(runs, variant, round_number):
    return next(r for r in runs if r.variant == variant and r.round == round_number)


# Namespaces ------------------------------------------------------------------------------------

def run_inner(args):
    work = Path(tempfile.mkdtemp(prefix="parvell-bench-ns-"))
    namespace.setup(work, Pki(Path(os.environ[PKI_ENV])))
    service = TestService(Pki(Path(os.environ[PKI_ENV])), https_port=443).start()
    service.route("/", body=PAGE)
    service.route("/app.css", body=STYLE, content_type="text/css; charset=utf-8")
    service.route("/app.js", body=SCRIPT, content_type="text/javascript; charset=utf-8")
    display = Display().start()
    home_for_bus = Path(tempfile.mkdtemp(prefix="parvell-bench-bus-"))
    bus = SessionBus(home_for_bus).start()
    # A desktop with a tray host, as the program expects on a normal session.
    watcher = SniWatcher(bus.address).start()
    bench = Bench(args, service, display, bus)
    try:
        for variant in VARIANTS:
            bench.launch_once(variant, round_number=0)  # warm-up: libraries into the page cache
        runs = []
        for round_number in range(1, args.runs + 1):
            # Each variant takes each place in the round in turn.
            shift = round_number % len(VARIANTS)
            for variant in VARIANTS[shift:] + VARIANTS[:shift]:
                runs.append(bench.launch_once(variant, round_number))
        load = os.getloadavg()
        print(f"start-up benchmark: {args.runs} runs each after one warm-up,"
              f" {'warm' if args.warm else 'fresh'} HOME, memory {args.settle:.1f} s after load;"
              f" load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {os.cpu_count()} CPUs")
        print()
        print_runs(runs)
        print_summary(runs)
    finally:
        bench.close()
        watcher.stop()
        bus.stop()
        display.stop()
        service.stop()
        shutil.rmtree(home_for_bus, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--program", required=True, help="the parvell-desktop executable")
    parser.add_argument("--bare", required=True, help="the bench_bare_webview executable")
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each (default 7)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds after the load event at which memory is read (default 3)")
    parser.add_argument("--warm", action="store_true",
                        help="keep one HOME per program across its runs (website data reused)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait per step")
    args = parser.parse_args()
    args.program = str(Path(args.program).resolve())
    args.bare = str(Path(args.bare).resolve())

    if args.inner:
        return run_inner(args)
    if os.geteuid() != 0:
        print("the start-up benchmark needs root (private mount and network namespaces)",
              file=sys.stderr)
        return 2
    for path in (args.program, args.bare):
        if not os.access(path, os.X_OK):
            print(f"not an executable: {path}", file=sys.stderr)
            return 2
    return namespace.rerun_inside(__file__, ["--inner", *sys.argv[1:]], PKI_ENV)

if __name__ == "__main__":
    sys.exit(main())
