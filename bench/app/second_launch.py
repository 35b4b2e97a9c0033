#!/usr/bin/python3
"""Second-launch benchmark: how long a launch takes to hand over to the running instance and end.

    /usr/bin/python3 bench/app/second_launch.py [--binary build/parvell-desktop] [--count 200]

Starts the program once on a private Xvfb desktop with its own session bus and HOME (in a private
network namespace, so its page loads go nowhere), then launches it `count` times more, one after
another, and times each launch from spawn to exit. In the same run and interleaved with those, it
times the same spawn-to-exit of a bare executable that does nothing (a C program `int main(void)
{return 0;}` built here), of /bin/true, and of that same empty program linked against every
shared library the program needs (its DT_NEEDED entries), which is what loading the program
costs before any of its own code runs. Prints the median and the 99th percentile of each, side by
side. Needs root (namespaces). Not a test: it asserts nothing about speed.
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.sni_watcher import SniWatcher  # noqa: E402
from harness.waiting import wait_for  # noqa: E402
from harness.x11 import Screen  # noqa: E402

MARKER = "PARVELL_BENCH_NAMESPACE"
BARE_C = "int main(void) { return 0; }\n"


def enter_private_namespace():
    """Runs this script again in its own mount and network namespace."""
    env = dict(os.environ, **{MARKER: "1"})
    command = ["unshare", "--mount", "--net", "--fork", "--kill-child",
               sys.executable, str(Path(__file__).resolve()), *sys.argv[1:]]
    return subprocess.run(command, env=env).returncode


def private_x11_sockets():
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    x11 = Path("/tmp/.X11-unix")
    x11.mkdir(mode=0o1777, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", str(x11)], check=True)


def needed_libraries(binary):
    """The shared libraries the executable names (DT_NEEDED), in order."""
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                         check=True).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines()
            if "(NEEDED)" in line]


def spawn_and_wait(argv, env, devnull):
    """Nanoseconds from spawn to reaped exit, and the exit status."""
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2)]
    started = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter_ns() - started
    return elapsed, os.waitstatus_to_exitcode(status)


def percentile(values, fraction):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.environ.get("PARVELL_BINARY",
                                                           str(ROOT / "build" / "parvell-desktop")))
    parser.add_argument("--count", type=int, default=200)
    args = parser.parse_args()

    if os.environ.get(MARKER) != "1":
        if os.geteuid() != 0:
            print("the benchmark needs root (private namespaces)", file=sys.stderr)
            return 2
        return enter_private_namespace()
    private_x11_sockets()

    binary = str(Path(args.binary).resolve())
    work = Path(tempfile.mkdtemp(prefix="parvell-bench-second-"))
    bare = work / "bare"
    (work / "bare.c").write_text(BARE_C)
    subprocess.run(["cc", "-O2", "-o", str(bare), str(work / "bare.c")], check=True)
    linked = work / "bare-with-libraries"
    subprocess.run(["cc", "-O2", "-o", str(linked), str(work / "bare.c"), "-Wl,--no-as-needed",
                    *[f"-l:{lib}" for lib in needed_libraries(binary)]], check=True)

    home = Home()
    bus = SessionBus(home.root).start()
    display = Display().start()
    watcher = SniWatcher(bus.address).start()
    env = display.env(home.env(base_environment()))
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    first = subprocess.Popen([binary], env=env, cwd=home.root, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    screen = Screen(display.name, env)
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        screen.find_window(pid=first.pid, title="Parvell", predicate=lambda w: w.viewable,
                           timeout=60, what="the first instance's window")
        watcher.wait_for_item(timeout=30)
        wait_for(home.single_instance_socket.exists, 10, what="the single-instance socket")

        # Launches come from another directory than the first instance's, with arguments.
        os.chdir(work)
        candidates = [
            ("second launch", [binary, "--", "--from-bench", "an argument"]),
            ("bare executable", [str(bare)]),
            ("/bin/true", ["/bin/true"]),
            ("bare + its libs", [str(linked)]),
        ]
        times = {name: [] for name, _ in candidates}
        for _ in range(5):  # warm the page cache and the dynamic loader's caches
            for _, argv in candidates:
                spawn_and_wait(argv, env, devnull)
        for round_index in range(args.count):
            # Interleaved, so that anything else the machine does falls on all of them alike.
            for name, argv in candidates:
                elapsed, status = spawn_and_wait(argv, env, devnull)
                if status != 0:
                    raise SystemExit(f"{name} ended with status {status} in round {round_index}")
                times[name].append(elapsed / 1e6)
        if first.poll() is not None:
            raise SystemExit(f"the first instance ended with status {first.returncode}")
        item_count = len({i.unique_name for i in watcher.registrations})
        if item_count != 1:
            raise SystemExit(f"{item_count} tray items were registered, expected 1")

        print(f"{args.count} launches each, spawn to exit, milliseconds "
              f"(binary: {binary})")
        print(f"{'':18} {'median':>9} {'p99':>9} {'min':>9} {'max':>9}")
        for name, _ in candidates:
            values = times[name]
            print(f"{name:18} {statistics.median(values):9.2f} {percentile(values, 0.99):9.2f} "
                  f"{min(values):9.2f} {max(values):9.2f}")
        for baseline in ("bare executable", "bare + its libs"):
            overhead = statistics.median(times["second launch"]) - statistics.median(
                times[baseline])
            print(f"second launch minus {baseline} (medians): {overhead:.2f} ms")
        print(f"first instance still running: {first.poll() is None}; tray items: {item_count}")
    finally:
        os.close(devnull)
        screen.close()
        if first.poll() is None:
            os.killpg(first.pid, 9)
            first.wait()
        watcher.stop()
        display.stop()
        bus.stop()
        home.remove()
        subprocess.run(["rm", "-rf", str(work)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
