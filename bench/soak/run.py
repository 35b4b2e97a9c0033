#!/usr/bin/python3
"""Soak benchmark: the program on the demo dashboard for a long run, beside a bare web-view
window on the same dashboard, with memory and CPU read every minute.

    /usr/bin/python3 bench/soak/run.py --program BUILD/parvell-desktop \\
        --bare BUILD/bench/app/startup/bench_bare_webview [--minutes 30] [--compress 10]

Needs root: like the end-to-end tests it runs in a private mount, network and PID namespace
with the run's test CA, the demo service (demo/service.py) for https://app.parvell.localhost/,
Xvfb with openbox, and a private session bus with a tray watcher and a notification server of
the benchmark's own (tests/e2e/harness). Both windows load the demo dashboard, to which the
benchmark adds bench/soak/soak.js: in the program it calls plugin:window|is_visible through the
bridge once a second and reports how many calls it sent and how many were answered; in the
bare window, which has no bridge, it does nothing.

The schedule, in the life of a user and run `--compress` times faster (default 10):
  - the window is shown for 10 minutes, then hidden for 10 minutes, and so on (phases of a
    whole number of wall-clock minutes, at least one). It is hidden through the program's own
    path, a close of the window (which hides it), 3 seconds before a minute starts, and shown
    at the start of a minute, in turn by a left click on the tray icon, the tray menu's
    "Open Parvell" and a second launch. The bare window, which has no path of its own, is
    hidden and shown with it (by SIGUSR1 and SIGUSR2, see bare_window.c);
  - every 5 minutes the demo service raises a new critical alert, which the dashboard turns
    into a notification; the notification server lets each expire 5 seconds after it came;
  - all the time, connections to the program's single-instance socket from another user (the
    user nobody), which the program refuses with one warning each, so that the log file
    reaches its cap of 40000 bytes and starts anew several times: at least 3 a second, more in
    short runs so that it rolls at least twice. The page's own log binding cannot do this:
    the service's page is not granted plugin:log|log.

Every minute it prints, for the program's whole process tree (the main process and WebKit's web
and network processes) and for the bare window's: the sum of RSS and of PSS
(/proc/<pid>/smaps_rollup) at the minute's end, and the CPU time used in that minute as a
percentage of one core (utime + stime from /proc/<pid>/stat, of the processes alive at the
minute's end); whether the program's window was hidden; the log file's size and how often it
has rolled; the bridge calls sent and answered; alerts raised and notifications received.
The summary splits the program's CPU and RSS by process (main, web, network): the program's
own code runs in the main process, the page in the web process.

Goals, each marked met or NOT met:
  - memory: the growth of the program tree's PSS, in per cent, from its mean over minutes 5 to
    8 to its mean over the last 4 minutes, minus the same growth of the bare window's tree,
    under 5 points (in runs under 12 minutes, from the first minute to the last). Means of 4
    minutes, because PSS moves by several per cent from one minute to the next (shown and
    hidden minutes differ, and shared pages are divided with whatever else maps them);
  - CPU while hidden: the program's tree averaged over the minutes its window was hidden for
    at least 95 % of the minute, under 2 % of one core. Each hidden minute over 2 % is named
    in the summary with its split by process (main, web, network) and the bare window's figure;
  - no bridge call unanswered: after the run the page has no call outstanding and every call
    it sent was answered (answers that are errors are counted and shown beside).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "demo"))

from harness import namespace, names  # noqa: E402
from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.notification_server import NotificationServer  # noqa: E402
from harness.pki import Pki  # noqa: E402
from harness.procs import cpu_seconds, process_tree, stat_fields  # noqa: E402
from harness.program import Program, Streams  # noqa: E402
from harness.service import Response  # noqa: E402
from harness.sni_watcher import SniWatcher  # noqa: E402
from harness.waiting import WaitTimeout, wait_for  # noqa: E402
from harness.x11 import Screen  # noqa: E402

PKI_ENV = "PARVELL_BENCH_PKI"
# The user's life that the run compresses.
REAL_PHASE_MINUTES = 10
REAL_ALERT_MINUTES = 5
HIDE_LEAD_SECONDS = 3
NOTIFICATION_LIFETIME = 5.0
LOG_LIMIT = 40000
# The length of the program's warning for a refused connection, with its date and time.
REFUSAL_LINE_BYTES = len("[2025-03-07][09:05:02][single_instance][WARN] "
                         "ignored a connection from another user\n")
MIN_LOG_RATE = 3.0
NOBODY = 65534
GOAL_MEMORY_POINTS = 5.0
GOAL_HIDDEN_CPU = 2.0
HIDDEN_FRACTION = 0.95
MEMORY_BASE_MINUTE = 5
MEMORY_WINDOW = 4
KINDS = ("main", "web", "network")
SHOW_PATHS = ("tray click", "tray menu", "second launch")
ALERT_TITLE = "Soak alert"
PROGRAM_AGENT = "ParvellDesktop/"

# Run as the user nobody: connects to the socket at argv[1] argv[2] times a second, forever.
CONNECTOR = """
import socket, sys, time
path, interval = sys.argv[1], 1.0 / float(sys.argv[2])
due = time.monotonic()
while True:
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(path)
    except OSError:
        pass
    due += interval
    time.sleep(max(0.0, due - time.monotonic()))
"""


# Reading the process trees --------------------------------------------------------------------

def _rollup(pid):
    """(RSS, PSS) in bytes from smaps_rollup, or None for a zombie or a vanished process."""
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        key, _, rest = line.partition(":")
        if key in ("Rss", "Pss"):
            values[key] = int(rest.split()[0]) * 1024
    return (values["Rss"], values["Pss"]) if len(values) == 2 else None


@dataclass
class TreeSample:
    at: float  # monotonic seconds
    rss: int = 0
    pss: int = 0
    cpu: dict = field(default_factory=dict)  # pid -> CPU seconds so far
    kinds: dict = field(default_factory=dict)  # pid -> "main", "web" or "network"
    rss_by_kind: dict = field(default_factory=dict)  # kind -> bytes
    processes: int = 0


def _kind(pid, root):
    if pid == root:
        return "main"
    try:
        # argv[0] rather than comm, which a process may rename.
        argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
    except OSError:
        return "web"
    return "network" if os.path.basename(argv0) == b"WebKitNetworkProcess" else "web"


def sample_tree(root):
    sample = TreeSample(time.monotonic())
    for pid in process_tree(root):
        fields = stat_fields(pid)
        memory = _rollup(pid)
        if fields is None or memory is None:
            continue
        sample.rss += memory[0]
        sample.pss += memory[1]
        sample.cpu[pid] = cpu_seconds(fields)
        sample.kinds[pid] = kind = _kind(pid, root)
        sample.rss_by_kind[kind] = sample.rss_by_kind.get(kind, 0) + memory[0]
        sample.processes += 1
    return sample


def cpu_percent(before, after, kind=None):
    """CPU of one core used between two samples by the processes alive at the second (of one
    kind, or all); a process that started in between counts with all its time, one that ended
    is lost."""
    used = sum(seconds - before.cpu.get(pid, 0.0) for pid, seconds in after.cpu.items()
               if kind is None or after.kinds[pid] == kind)
    return 100.0 * used / max(1e-9, after.at - before.at)


# The schedule ---------------------------------------------------------------------------------

@dataclass(order=True)
class Event:
    at: float  # seconds from the start of the run
    kind: str  # "hide", "show" or "alert"
    number: int = 0


def schedule(minutes, compress):
    phase = max(1, round(REAL_PHASE_MINUTES / compress)) * 60
    events = []
    boundary, number = phase, 0
    while boundary < minutes * 60:
        hide = number % 2 == 0
        events.append(Event(boundary - HIDE_LEAD_SECONDS if hide else boundary,
                            "hide" if hide else "show", number // 2))
        boundary += phase
        number += 1
    interval = max(10.0, REAL_ALERT_MINUTES * 60 / compress)
    at, number = interval / 2, 0
    while at < minutes * 60:
        events.append(Event(at, "alert", number))
        at += interval
        number += 1
    return sorted(events), phase


def log_rate(minutes):
    """Refusals a second: enough for two rolls of the log file in the run, and at least 3."""
    needed = 2.5 * LOG_LIMIT / REFUSAL_LINE_BYTES / (minutes * 60)
    return max(MIN_LOG_RATE, round(needed, 1))


# The run --------------------------------------------------------------------------------------

@dataclass
class Minute:
    number: int
    program: TreeSample
    bare: TreeSample
    program_cpu: float
    bare_cpu: float
    hidden_fraction: float
    log_size: int
    rolls: int
    sent: int
    answered: int
    alerts: int
    notified: int
    program_cpu_by_kind: dict

    @property
    def window(self):
        if self.hidden_fraction >= HIDDEN_FRACTION:
            return "hidden"
        return "shown" if self.hidden_fraction <= 1 - HIDDEN_FRACTION else "part"


def soak_service(pki):
    """The demo service with the benchmark's script added to the dashboard."""
    from service import SITE, DemoService

    service = DemoService(pki)
    page = (SITE / "index.html").read_text().replace(
        "</body>", '<script src="/soak.js"></script>\n</body>')
    script = (HERE / "soak.js").read_bytes()
    service.route("/", handler=lambda _r: Response(200, page, "text/html; charset=utf-8"))
    service.route("/soak.js", handler=lambda _r: Response(
        200, script, "text/javascript; charset=utf-8"))
    return service


class Soak:
    def __init__(self, args, service, display, bus, watcher, server, runtime):
        self.args = args
        self.service = service
        self.display = display
        self.bus = bus
        self.watcher = watcher
        self.server = server
        self.runtime = runtime
        self.screen = Screen(display.name, display.env(base_environment()))
        self.program_home = Home()
        self.bare_home = Home()
        self.program = None
        self.bare = None
        self.item = None
        self.window = None
        self.bare_window = None
        self.connector = None
        self.transitions = []  # (monotonic time, hidden) of the program's window
        self.alerts = []  # (monotonic time raised, title)
        self.expired = set()
        self.rolls = 0
        self.last_log_size = 0
        self.largest_log = 0
        self.second_launches = []  # exit statuses
        self.minutes = []

    # Setting up.

    def env(self, home, extra=None):
        env = self.display.env(home.env(base_environment()))
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        env.update(extra or {})
        return env

    def program_env(self):
        return self.env(self.program_home, {"XDG_RUNTIME_DIR": str(self.runtime)})

    def start(self):
        self.program = Program([self.args.program], self.program_env(),
                               cwd=self.program_home.root, streams=Streams.CAPTURE)
        self.bare = Program([self.args.bare, names.WEBAPP_URL], self.env(self.bare_home),
                            cwd=self.bare_home.root, streams=Streams.CAPTURE)
        timeout = self.args.timeout
        self.item = self.watcher.wait_for_item(timeout=timeout)
        self.watcher.wait_for_property_read("IsStatusNotifierHostRegistered",
                                            sender=self.item.unique_name, timeout=timeout)
        self.item.get("Id")  # answered after the program has had the host's answer
        self.window = self.screen.find_window(pid=self.program.pid, title=names.PRODUCT_NAME,
                                              predicate=lambda w: w.viewable, timeout=timeout)
        self.bare_window = self.screen.find_window(pid=self.bare.pid,
                                                   predicate=lambda w: w.viewable,
                                                   timeout=timeout, what="the bare window on screen")
        wait_for(lambda: self.rendered(program=True) and self.rendered(program=False), timeout,
                 what="both dashboards rendered")
        self.service.wait_for_report("soak", timeout=timeout)
        if not self.service.reports("soak-no-bridge"):
            self.service.wait_for_report("soak-no-bridge", timeout=timeout)
        # A careless setup: a runtime directory and a socket that other users may reach.
        socket_path = self.runtime / self.program_home.single_instance_socket.name
        wait_for(socket_path.exists, timeout, what="the single-instance socket")
        os.chmod(socket_path, 0o777)
        self.connector = subprocess.Popen(
            [sys.executable, "-c", CONNECTOR, str(socket_path), str(self.args.log_rate)],
            user=NOBODY, group=NOBODY, extra_groups=[], stdin=subprocess.DEVNULL)
        self.transitions.append((time.monotonic(), False))

    def rendered(self, program):
        return any((PROGRAM_AGENT in (r.request.header("User-Agent") or "")) == program
                   for r in self.service.reports("dashboard-rendered"))

    # Acting.

    def hide(self):
        self.bare.signal(signal.SIGUSR1)
        self.screen.request_close(self.window.id)
        self.screen.wait_until(self.window.id, lambda w: not w.viewable and not w.iconic,
                               self.args.timeout, what="the closed window to be hidden")
        self.transitions.append((time.monotonic(), True))
        self.screen.wait_until(self.bare_window.id, lambda w: not w.viewable, self.args.timeout,
                               what="the bare window to be hidden")

    def show(self, number):
        path = SHOW_PATHS[number % len(SHOW_PATHS)]
        if path == "tray click":
            self.item.activate()
        elif path == "tray menu":
            ids = {entry.label: entry.id for entry in self.item.menu_entries()}
            self.item.menu_click(ids[f"Open {names.PRODUCT_NAME}"])
        else:
            launch = Program([self.args.program], self.program_env(),
                             cwd=self.program_home.root, streams=Streams.CAPTURE)
            try:
                self.second_launches.append(launch.wait(self.args.timeout))
            finally:
                launch.discard_output()
        self.bare.signal(signal.SIGUSR2)
        self.screen.wait_until(self.window.id, lambda w: w.viewable and not w.iconic,
                               self.args.timeout, what=f"the window shown by the {path}")
        self.transitions.append((time.monotonic(), False))
        self.screen.wait_until(self.bare_window.id, lambda w: w.viewable, self.args.timeout,
                               what="the bare window to be shown")

    def raise_alert(self, number):
        title = f"{ALERT_TITLE} {number + 1}"
        self.service.raise_alert({"id": f"soak-{number + 1}", "site": "sub7",
                                  "siteName": "Pumping station 7", "severity": "critical",
                                  "title": title, "text": "Fence sensor 3 tripped",
                                  "raisedAt": int(time.time())})
        self.alerts.append((time.monotonic(), title))

    def expire_notifications(self):
        now = time.monotonic()
        for shown in self.server.notifications:
            if shown.id not in self.expired and now - shown.time >= NOTIFICATION_LIFETIME:
                self.server.close(shown.id, reason=1)  # expired
                self.expired.add(shown.id)

    def watch_log(self):
        try:
            size = self.program_home.log_file.stat().st_size
        except FileNotFoundError:
            size = 0
        if size < self.last_log_size:
            self.rolls += 1
        self.last_log_size = size
        self.largest_log = max(self.largest_log, size)

    def check_alive(self):
        for name, process in (("program", self.program), ("bare window", self.bare)):
            if not process.running():
                raise RuntimeError(f"the {name} ended during the run:\n{process.describe()}")

    # Reading.

    def hidden_fraction(self, start, end):
        hidden = 0.0
        for index, (at, state) in enumerate(self.transitions):
            until = self.transitions[index + 1][0] if index + 1 < len(self.transitions) else end
            overlap = min(until, end) - max(at, start)
            if state and overlap > 0:
                hidden += overlap
        return hidden / (end - start)

    def bridge_counts(self):
        reports = self.service.reports("soak")
        return reports[-1].data if reports else {"sent": 0, "answered": 0}

    def notified(self):
        return [n for n in self.server.notifications if n.summary.startswith(ALERT_TITLE + " ")]

    def sample(self, number, before_program, before_bare):
        program = sample_tree(self.program.pid)
        bare = sample_tree(self.bare.pid)
        counts = self.bridge_counts()
        minute = Minute(number, program, bare, cpu_percent(before_program, program),
                        cpu_percent(before_bare, bare),
                        self.hidden_fraction(before_program.at, program.at), self.last_log_size,
                        self.rolls, counts["sent"], counts["answered"], len(self.alerts),
                        len(self.notified()),
                        {kind: cpu_percent(before_program, program, kind) for kind in KINDS})
        self.minutes.append(minute)
        print_minute(minute)
        return program, bare

    # The run.

    def run(self):
        events, phase = schedule(self.args.minutes, self.args.compress)
        started = time.monotonic()
        before_program = sample_tree(self.program.pid)
        before_bare = sample_tree(self.bare.pid)
        print(f"window shown and hidden in phases of {phase // 60} min; alerts every"
              f" {max(10.0, REAL_ALERT_MINUTES * 60 / self.args.compress):.0f} s;"
              f" {self.args.log_rate} refused connections a second"
              f" (lines of {REFUSAL_LINE_BYTES} bytes) for the log")
        print_header()
        number = 1
        while number <= self.args.minutes:
            now = time.monotonic()
            while events and started + events[0].at <= now:
                event = events.pop(0)
                if event.kind == "hide":
                    self.hide()
                elif event.kind == "show":
                    self.show(event.number)
                else:
                    self.raise_alert(event.number)
            self.watch_log()
            self.expire_notifications()
            self.check_alive()
            if now >= started + number * 60:
                before_program, before_bare = self.sample(number, before_program, before_bare)
                number += 1
                continue
            due = min([started + number * 60] + [started + e.at for e in events[:1]])
            time.sleep(max(0.0, min(0.5, due - time.monotonic())))

    def finish(self):
        """After the run: the page's last calls answered, the last alerts notified."""
        self.connector.kill()
        self.connector.wait()
        settled = None
        deadline = time.monotonic() + self.args.timeout
        seen = len(self.service.reports("soak"))
        while time.monotonic() < deadline:
            reports = self.service.reports("soak")
            fresh = [r.data for r in reports[seen:]]
            settled = next((d for d in fresh if d["pending"] == 0), None)
            if settled:
                break
            time.sleep(0.5)
        try:
            wait_for(lambda: len(self.notified()) >= len(self.alerts), 15,
                     what="a notification for every alert")
        except WaitTimeout:
            pass
        return settled or self.bridge_counts()

    def close(self):
        if self.connector is not None and self.connector.poll() is None:
            self.connector.kill()
        for process in (self.program, self.bare):
            if process is not None:
                process.kill()
                process.discard_output()
        self.screen.close()
        self.program_home.remove()
        self.bare_home.remove()


# Output ---------------------------------------------------------------------------------------

def mb(value):
    return value / 1e6


def print_header():
    print(f"{'':4} {'':7} {'program tree':^25} {'bare window tree':^25}"
          f" {'log file':^14} {'bridge calls':^15} {'alerts':^9}")
    print(f"{'min':>4} {'window':7} {'RSS MB':>8} {'PSS MB':>8} {'CPU %':>7}"
          f" {'RSS MB':>8} {'PSS MB':>8} {'CPU %':>7} {'bytes':>7} {'rolls':>6}"
          f" {'sent':>7} {'answered':>8} {'raised':>6} {'notif':>5}", flush=True)


def print_minute(m):
    print(f"{m.number:>4} {m.window:7} {mb(m.program.rss):8.1f} {mb(m.program.pss):8.1f}"
          f" {m.program_cpu:7.2f} {mb(m.bare.rss):8.1f} {mb(m.bare.pss):8.1f} {m.bare_cpu:7.2f}"
          f" {m.log_size:>7} {m.rolls:>6} {m.sent:>7} {m.answered:>8} {m.alerts:>6}"
          f" {m.notified:>5}", flush=True)


def growth(first, last):
    return 100.0 * (last - first) / first


def minute_range(minutes):
    first, last = minutes[0].number, minutes[-1].number
    return f"minute {first}" if first == last else f"minutes {first}-{last}"


def memory_windows(minutes):
    """The minutes whose mean memory starts and ends the growth: minutes 5 to 8 and the last 4,
    so that each holds as many shown as hidden minutes (in phases of one or two minutes) and one
    minute's noise in PSS weighs less; in a run too short for that, the first and last minute."""
    first = MEMORY_BASE_MINUTE - 1
    if len(minutes) >= first + 2 * MEMORY_WINDOW:
        return minutes[first:first + MEMORY_WINDOW], minutes[-MEMORY_WINDOW:]
    return minutes[:1], minutes[-1:]


def print_summary(soak, counts, load_start):
    minutes = soak.minutes
    load_end = os.getloadavg()
    print()
    print(f"load average at the start {load_start[0]:.2f} {load_start[1]:.2f} {load_start[2]:.2f},"
          f" at the end {load_end[0]:.2f} {load_end[1]:.2f} {load_end[2]:.2f};"
          f" {os.cpu_count()} CPUs")
    last = minutes[-1]
    print(f"processes at the end: program {last.program.processes}, bare window"
          f" {last.bare.processes}")
    start, end = memory_windows(minutes)
    span = f"{minute_range(start)} to {minute_range(end)}"
    growths = {}
    for tree in ("program", "bare"):
        for figure in ("pss", "rss"):
            before = statistics.mean(getattr(getattr(m, tree), figure) for m in start)
            after = statistics.mean(getattr(getattr(m, tree), figure) for m in end)
            growths[tree, figure] = (before, after, growth(before, after))
    for figure in ("pss", "rss"):
        (pb, pa, pg), (bb, ba, bg) = growths["program", figure], growths["bare", figure]
        print(f"{figure.upper()}, mean of {span}: program {mb(pb):.1f} -> {mb(pa):.1f} MB"
              f" ({pg:+.2f} %), bare window {mb(bb):.1f} -> {mb(ba):.1f} MB ({bg:+.2f} %)")
    parts = []
    for kind in KINDS:
        before = statistics.mean(m.program.rss_by_kind.get(kind, 0) for m in start)
        after = statistics.mean(m.program.rss_by_kind.get(kind, 0) for m in end)
        if before:
            parts.append(f"{kind} {mb(before):.1f} -> {mb(after):.1f} MB ({growth(before, after):+.2f} %)")
    print(f"program RSS by process, mean of {span}: {', '.join(parts)}")
    base = next((m for m in minutes if m.number == MEMORY_BASE_MINUTE), minutes[0])
    print(f"PSS, minute {base.number} to minute {last.number} alone, for information: program"
          f" {growth(base.program.pss, last.program.pss):+.2f} %, bare window"
          f" {growth(base.bare.pss, last.bare.pss):+.2f} %")
    hidden = [m for m in minutes if m.window == "hidden"]
    shown = [m for m in minutes if m.window == "shown"]
    for label, group in (("shown", shown), ("hidden", hidden)):
        if not group:
            continue
        parts = ", ".join(f"{kind} {statistics.mean(m.program_cpu_by_kind[kind] for m in group):.2f}"
                          for kind in KINDS)
        print(f"CPU while {label} ({len(group)} minutes), % of one core: program"
              f" {statistics.mean(m.program_cpu for m in group):.2f} ({parts}); bare window"
              f" {statistics.mean(m.bare_cpu for m in group):.2f}")
    # A hidden minute over the goal, split by process: a spell of the whole machine shows in
    # both trees at once, one of the program's own in one of its processes.
    for m in (m for m in hidden if m.program_cpu >= GOAL_HIDDEN_CPU):
        parts = ", ".join(f"{kind} {m.program_cpu_by_kind[kind]:.2f}" for kind in KINDS)
        print(f"hidden minute {m.number} over {GOAL_HIDDEN_CPU:.0f} %: program"
              f" {m.program_cpu:.2f} ({parts}); bare window {m.bare_cpu:.2f}")
    alerts = len(soak.alerts)
    notified = soak.notified()
    delays = []
    for raised_at, title in soak.alerts:
        arrived = next((n.time for n in notified if n.summary == title), None)
        if arrived is not None:
            delays.append(arrived - raised_at)
    delay_text = (f"; from raising to the server median {statistics.median(delays):.1f} s,"
                  f" longest {max(delays):.1f} s" if delays else "")
    print(f"alerts raised {alerts}, notifications received {len(notified)}{delay_text}")
    statuses = soak.second_launches
    print(f"log file: rolled {soak.rolls} times, largest size seen {soak.largest_log} bytes;"
          f" second launches {len(statuses)}, exit statuses {sorted(set(statuses)) or '-'}")
    print(f"bridge calls: sent {counts['sent']}, answered {counts['answered']} (of which errors"
          f" {counts.get('failed', 0)}{', last: ' + counts['lastError'] if counts.get('lastError') else ''}),"
          f" outstanding {counts.get('pending', '?')}, slowest answer"
          f" {counts.get('slowestMs', 0):.0f} ms")
    print()
    program_growth, bare_growth = growths["program", "pss"][2], growths["bare", "pss"][2]
    excess = program_growth - bare_growth
    print(f"goal, memory: program PSS growth % minus bare window PSS growth %, mean of {span}:"
          f" {program_growth:+.2f} - ({bare_growth:+.2f}) = {excess:+.2f} points against under"
          f" {GOAL_MEMORY_POINTS:.0f}: {'met' if excess < GOAL_MEMORY_POINTS else 'NOT met'}")
    if hidden:
        cpu = statistics.mean(m.program_cpu for m in hidden)
        print(f"goal, CPU while hidden: {cpu:.2f} % of one core (program tree, mean of"
              f" {len(hidden)} hidden minutes; the bare window hidden in the same minutes"
              f" {statistics.mean(m.bare_cpu for m in hidden):.2f} %) against under"
              f" {GOAL_HIDDEN_CPU:.0f} %: {'met' if cpu < GOAL_HIDDEN_CPU else 'NOT met'}")
    else:
        print("goal, CPU while hidden: NOT met (no minute was hidden throughout; run longer or"
              " with a larger --compress)")
    unanswered = counts["sent"] - counts["answered"]
    ok = counts.get("pending") == 0 and unanswered == 0 and counts["sent"] > 0
    print(f"goal, no bridge call unanswered: {counts['sent']} sent, {unanswered} unanswered:"
          f" {'met' if ok else 'NOT met'}")


# Namespaces -----------------------------------------------------------------------------------

def run_inner(args):
    work = Path(tempfile.mkdtemp(prefix="parvell-soak-ns-"))
    pki = Pki(Path(os.environ[PKI_ENV]))
    namespace.setup(work, pki)
    # The runtime directory is reachable by the user nobody, who connects to the socket in it;
    # our private temp directory is not.
    runtime = Path(tempfile.mkdtemp(prefix="parvell-soak-run-", dir="/tmp"))
    os.chmod(runtime, 0o755)
    namespace.use_private_temp(work)
    service = soak_service(pki).start()
    display = Display().start()
    bus_home = Path(tempfile.mkdtemp(prefix="parvell-soak-bus-"))
    bus = SessionBus(bus_home).start()
    watcher = SniWatcher(bus.address).start()
    server = NotificationServer(bus.address).start()
    soak = Soak(args, service, display, bus, watcher, server, runtime)
    try:
        load_start = os.getloadavg()
        print(f"soak benchmark: {args.minutes} min, schedule {args.compress} x faster than real"
              f" life; load average {load_start[0]:.2f} {load_start[1]:.2f} {load_start[2]:.2f},"
              f" {os.cpu_count()} CPUs", flush=True)
        soak.start()
        soak.run()
        counts = soak.finish()
        print_summary(soak, counts, load_start)
    except Exception:
        for process in (soak.program, soak.bare):
            if process is not None:
                print(process.describe(), file=sys.stderr)
        raise
    finally:
        soak.close()
        server.stop()
        watcher.stop()
        bus.stop()
        display.stop()
        service.stop()
        namespace.end_all_other_processes()
        shutil.rmtree(bus_home, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--program", required=True, help="the parvell-desktop executable")
    parser.add_argument("--bare", required=True, help="the bench_bare_webview executable")
    parser.add_argument("--minutes", type=int, default=30,
                        help="wall-clock length of the run (default 30; 30 or more for a soak)")
    parser.add_argument("--compress", type=float, default=10.0,
                        help="how much faster than real life the show/hide and alert schedule"
                             " runs (default 10)")
    parser.add_argument("--log-rate", type=float, default=None,
                        help="refused connections (log lines) a second (default: enough for two"
                             " rolls of the log, at least 3)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait per step")
    args = parser.parse_args()
    if args.minutes < 1 or args.compress <= 0:
        parser.error("--minutes must be at least 1 and --compress above 0")
    if args.log_rate is None:
        args.log_rate = log_rate(args.minutes)
    args.program = str(Path(args.program).resolve())
    args.bare = str(Path(args.bare).resolve())
    if args.inner:
        return run_inner(args)
    if os.geteuid() != 0:
        print("the soak benchmark needs root (private mount and network namespaces)",
              file=sys.stderr)
        return 2
    for path in (args.program, args.bare):
        if not os.access(path, os.X_OK):
            print(f"not an executable: {path}", file=sys.stderr)
            return 2
    argv = [a for a in sys.argv[1:]]
    return namespace.rerun_inside(__file__, ["--inner", *argv, "--log-rate", str(args.log_rate)],
                                  PKI_ENV)


if __name__ == "__main__":
    sys.exit(main())
