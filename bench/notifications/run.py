#!/usr/bin/python3
"""Notification benchmark: notifications posted from the page in the program, beside the same
notification posted straight to the server.

    /usr/bin/python3 bench/notifications/run.py --program BUILD/parvell-desktop [--count 1000]

Needs root: like the end-to-end tests it runs in a private mount, network and PID namespace with
an HTTPS test service, Xvfb with openbox and a private session bus on which a notification
server of the benchmark's own (tests/e2e/harness/notification_server.py) records when each
Notify call arrives.

  program      the page calls window.__PARVELL__.notification.sendNotification as fast as it
               can, one after the other (each answers at once), or with --api page creates
               the standard Notification objects; the time from the call in the
               page to the server receiving the notification, on the wall clock both share.
               A page gets a burst of 10 notifications and then one a second: the program
               shows the rest of the burst (the warm-up took one) and sums up the others in one
               "N more alerts" notification, whose count and arrival are printed too
  program paced  the same, one notification every 1.1 s, within the page's share: the
               program's own path
  gdbus call   `gdbus call ... Notify` with the same arguments (the same icon), one
               process per notification;
               the time from starting it to the server receiving the notification
  direct GDBus one open connection of this script calling Notify and waiting for each answer:
               what the bus itself costs

While the page posts, a timer chain in the page measures the longest gap between two turns of
its event loop. The burst starts once the window is shown: the web view holds back the timers of
a page that is not yet visible (the window's first show comes a moment after the page loads),
and a burst started before it measured that hold-back, 250 to 400 ms, as a stall. Goals: the
program's median latency within 2 x the gdbus call median, and no gap in the page's event loop
over 50 ms.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parents[1] / "tests" / "e2e"
sys.path.insert(0, str(E2E))

from gi.repository import Gio, GLib  # noqa: E402

from harness import namespace, names  # noqa: E402
from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.notification_server import NotificationServer  # noqa: E402
from harness.pki import Pki  # noqa: E402
from harness.program import Program, Streams  # noqa: E402
from harness.service import REPORT_SCRIPT, Response, TestService  # noqa: E402
from harness.waiting import wait_for  # noqa: E402

PKI_ENV = "PARVELL_BENCH_PKI"
# A program with its icon file beside it names the file; one without sends its 32 x 32 RGBA
# pixels with every notification. The baselines send what the program sends.
ICON = bytes(range(256)) * 16
ICON_TEXT = "[byte " + ", ".join(f"0x{b:02x}" for b in ICON) + "]"


def program_icon(program):
    """The app_icon the program sends, and whether its pixels go with it."""
    icon = Path(program).resolve().parent / "icons" / "32x32.png"
    return (icon.as_uri(), False) if icon.is_file() else (names.IDENTIFIER, True)
GOAL_FACTOR = 2.0
GOAL_STALL_MS = 50.0
PACED_INTERVAL_MS = 1100
RUN_PATH = "/__run"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>%s</title>%s</head><body><script>
"use strict";
(async () => {
  const notification = window.__PARVELL__.notification;
  await notification.sendNotification({title: "warm-up", body: "0"});
  await report("ready", {});
  const run = await (await fetch("%s", {cache: "no-store"})).json();
  // The facility's command (which answers at once), or the page's standard Notification (which
  // does not wait, and whose object hears from the desktop when it is shown). The constructor
  // returns at once: the page then yields to its event loop, as a page that raises
  // notifications from its events does, so that the timer chain sees the program's work.
  const post = run.api === "page"
    ? (options) => {
        new Notification(options.title, {body: options.body});
        return new Promise((r) => setTimeout(r, 0));
      }
    : (options) => notification.sendNotification(options);
  // The window is shown a moment after the page loads, and a hidden page's timers are held back
  // by the web view: measured then, the timer chain below would count that as a stall.
  while (document.visibilityState !== "visible") {
    await new Promise((r) => document.addEventListener("visibilitychange", r, {once: true}));
  }
  // The longest time between two turns of the event loop while posting, and which notification
  // was being posted when it ended.
  let last = performance.now(), longest = 0, longestAt = 0, posting = 0, ticking = true;
  (function tick() {
    const now = performance.now();
    if (now - last > longest) {
      longest = now - last;
      longestAt = posting;
    }
    last = now;
    if (ticking) setTimeout(tick, 0);
  })();
  const started = performance.now();
  for (let i = 0; i < run.count; i++) {
    posting = i;
    const sent = performance.timeOrigin + performance.now();
    await post({title: "Bench " + i, body: String(sent)});
  }
  const elapsed = performance.now() - started;
  ticking = false;
  await report("posted", {count: run.count, ms: elapsed, longestGap: longest, longestAt: longestAt});
  // Then at a pace the server keeps up with, so that the time is the program's own path and not
  // a queue in front of the server.
  for (let i = 0; i < run.paced; i++) {
    await new Promise((r) => setTimeout(r, run.intervalMs));
    const sent = performance.timeOrigin + performance.now();
    await post({title: "Paced " + i, body: String(sent)});
  }
  await report("paced", {});
})();
</script></body></html>""" % (names.PRODUCT_NAME, REPORT_SCRIPT, RUN_PATH)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))]


def row(name, latencies_ms, per_second, note=""):
    print(f"{name:13} {len(latencies_ms):>6} {statistics.median(latencies_ms):9.2f}"
          f" {percentile(latencies_ms, 0.99):9.2f} {per_second:10.0f}  {note}")


def gdbus_baseline(server, bus_address, count, env, icon):
    app_icon, pixels = icon
    image = f", 'image-data': <(32, 32, 128, true, 8, 4, {ICON_TEXT})>" if pixels else ""
    latencies = []
    started = time.monotonic()
    for i in range(count):
        before = len(server.notifications)
        sent = time.time()
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications", "--method",
                        "org.freedesktop.Notifications.Notify", "--", names.PRODUCT_NAME, "0",
                        app_icon, f"Direct {i}", "body", "['default', '']",
                        f"{{'desktop-entry': <'{names.IDENTIFIER}'>, 'suppress-sound': <true>"
                        f"{image}}}",
                        "-1"],
                       env=dict(env, DBUS_SESSION_BUS_ADDRESS=bus_address), check=True,
                       stdout=subprocess.DEVNULL)
        shown = server.wait_for_count(before + 1)[before]
        latencies.append((shown.wall_time - sent) * 1000)
    return latencies, count / (time.monotonic() - started)


def direct_baseline(server, bus_address, count, icon):
    app_icon, pixels = icon
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    connection = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)
    hints = {"desktop-entry": GLib.Variant("s", names.IDENTIFIER),
             "suppress-sound": GLib.Variant("b", True)}
    if pixels:
        hints["image-data"] = GLib.Variant("(iiibiiay)", (32, 32, 128, True, 8, 4, ICON))
    latencies = []
    started = time.monotonic()
    for i in range(count):
        before = len(server.notifications)
        sent = time.time()
        connection.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify",
                             GLib.Variant("(susssasa{sv}i)", (
                                 names.PRODUCT_NAME, 0, app_icon, f"Bus {i}", "body",
                                 ["default", ""], hints, -1)),
                             GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
        shown = server.wait_for_count(before + 1)[before]
        latencies.append((shown.wall_time - sent) * 1000)
    elapsed = time.monotonic() - started
    connection.close_sync(None)
    return latencies, count / elapsed


def run_inner(args):
    work = Path(tempfile.mkdtemp(prefix="parvell-bench-ns-"))
    pki = Pki(Path(os.environ[PKI_ENV]))
    namespace.setup(work, pki)
    namespace.use_private_temp(work)
    service = TestService(pki, https_port=443).start()
    service.route("/", body=PAGE)
    run = {"count": args.count, "paced": args.paced, "intervalMs": PACED_INTERVAL_MS,
           "api": args.api}
    service.route(RUN_PATH, handler=lambda _r: Response(200, json.dumps(run), "application/json"))
    display = Display().start()
    home_root = Path(tempfile.mkdtemp(prefix="parvell-bench-home-"))
    bus = SessionBus(home_root).start()
    server = NotificationServer(bus.address).start()
    program = None
    try:
        home = Home(home_root / "program")
        env = display.env(home.env(base_environment()))
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        program = Program([args.program], env, cwd=home.root, streams=Streams.CAPTURE)
        service.wait_for_report("ready", timeout=args.timeout)
        posted = service.wait_for_report("posted", timeout=args.timeout)
        # Every notification of the burst is at the server, one by one or in the summary.
        def burst_seen():
            notifications = server.notifications
            singles = [n for n in notifications if n.summary.startswith("Bench ")]
            summaries = [n for n in notifications if " more alert" in n.summary]
            summed = int(summaries[-1].summary.split()[0]) if summaries else 0
            return (singles, summaries[-1] if summaries else None) \
                if len(singles) + summed >= args.count else None
        shown, summary = wait_for(burst_seen, args.timeout,
                                  what=f"{args.count} notifications at the server")
        latencies = [(n.wall_time * 1000 - float(n.body)) for n in shown]
        arrival = max(n.time for n in shown) - min(n.time for n in shown)
        program_rate = len(shown) / max(posted["ms"] / 1000, arrival, 1e-3)
        summary_note = (f"; the other {args.count - len(shown)} in \"{summary.summary}\","
                        f" {(summary.time - shown[0].time) * 1000:.0f} ms after the first"
                        if summary else "")
        service.wait_for_report("paced", timeout=args.timeout + args.paced * PACED_INTERVAL_MS / 1000)
        paced = wait_for(lambda: (lambda ns: ns if len(ns) >= args.paced else None)(
            [n for n in server.notifications if n.summary.startswith("Paced ")]),
            args.timeout, what=f"{args.paced} paced notifications at the server")
        paced_latencies = [(n.wall_time * 1000 - float(n.body)) for n in paced]

        gdbus, gdbus_rate = gdbus_baseline(server, bus.address, args.count, env,
                                           program_icon(args.program))
        direct, direct_rate = direct_baseline(server, bus.address, args.count,
                                              program_icon(args.program))

        load = os.getloadavg()
        print(f"notification benchmark ({args.api} API): {args.count} notifications each; load average"
              f" {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {os.cpu_count()} CPUs")
        print(f"{'':13} {'count':>6} {'median ms':>9} {'p99 ms':>9} {'per second':>10}")
        row("program", latencies, program_rate,
            f"page posted all in {posted['ms']:.0f} ms; longest event-loop gap"
            f" {posted['longestGap']:.1f} ms (at notification {posted['longestAt']})"
            + summary_note)
        row("program paced", paced_latencies, 1000 / PACED_INTERVAL_MS,
            f"one every {PACED_INTERVAL_MS} ms")
        row("gdbus call", gdbus, gdbus_rate, "one process per notification")
        row("direct GDBus", direct, direct_rate, "one open connection, waiting for each answer")
        print()
        b = statistics.median(gdbus)
        for name, values in (("burst", latencies), ("paced", paced_latencies)):
            a = statistics.median(values)
            print(f"goal, median latency ({name}): {a:.2f} ms against at most"
                  f" {GOAL_FACTOR * b:.2f} ms ({GOAL_FACTOR} x gdbus call {b:.2f} ms):"
                  f" {'met' if a <= GOAL_FACTOR * b else 'NOT met'}")
        gap = posted["longestGap"]
        print(f"goal, page event loop: longest gap {gap:.1f} ms against at most"
              f" {GOAL_STALL_MS:.0f} ms: {'met' if gap <= GOAL_STALL_MS else 'NOT met'}")
        if not program.running():
            raise RuntimeError(f"the program ended during the run:\n{program.describe()}")
    except Exception:
        if program is not None:
            print(program.describe(), file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
        server.stop()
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
    parser.add_argument("--count", type=int, default=1000, help="notifications per variant")
    parser.add_argument("--paced", type=int, default=10,
                        help=f"notifications posted one every {PACED_INTERVAL_MS} ms after the burst")
    parser.add_argument("--api", choices=("facility", "page"), default="facility",
                        help="post with the facility's sendNotification or the page's Notification")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds to wait per step")
    args = parser.parse_args()
    args.program = str(Path(args.program).resolve())
    if args.inner:
        return run_inner(args)
    if os.geteuid() != 0:
        print("the notification benchmark needs root (private mount and network namespaces)",
              file=sys.stderr)
        return 2
    return namespace.rerun_inside(__file__, ["--inner", *sys.argv[1:]], PKI_ENV)


if __name__ == "__main__":
    sys.exit(main())
