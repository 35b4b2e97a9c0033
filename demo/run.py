#!/usr/bin/python3
"""Runs the program against the demo service in a private network and trust store.

    /usr/bin/python3 demo/run.py --binary build/src/parvell-desktop [--headless] [--screenshot P]
                                 [--releases DIR]

With --releases (a directory holding the release directories 1.0.0 and 1.0.1 made by
scripts/make-release.sh, see tests/e2e/helpers/make_test_releases.sh), the 1.0.0 bundle is
installed in a temporary directory and run from there, and the service offers 1.0.1: the
dashboard shows the update, and its button installs it.

On the user's display when one is reachable (the program runs until the user quits it);
otherwise, or with --headless, under Xvfb with openbox: it waits until the dashboard has
rendered, saves a screenshot and ends the program.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

from harness import names, namespace  # noqa: E402
from harness.desktop import Display, Home, SessionBus, base_environment  # noqa: E402
from harness.pki import Pki  # noqa: E402
from harness.program import Program  # noqa: E402
from harness.waiting import WaitTimeout, wait_for  # noqa: E402
from harness.x11 import Screen  # noqa: E402

PKI_ENV = "PARVELL_DEMO_PKI"
STARTED = time.monotonic()


def say(message, stream=sys.stdout):
    print(f"[{time.monotonic() - STARTED:5.1f}s] {message}", file=stream, flush=True)


def user_display_reachable():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def user_bus_usable():
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
    # Abstract sockets belong to the host's network namespace; only a socket file is reachable.
    return address.startswith("unix:path=") and Path(address[len("unix:path="):].split(",")[0]).exists()


def outer(args):
    # Without root, a user namespace gives the mounts and the network of our own.
    return namespace.rerun_inside(__file__, sys.argv[1:], PKI_ENV,
                                  map_root_user=os.geteuid() != 0, tied_to_parent=False)


def inner(args):
    from service import DemoService

    headless = args.headless or not user_display_reachable()
    work = Path(tempfile.mkdtemp(prefix="parvell-demo-"))
    pki = Pki(Path(os.environ[PKI_ENV]))
    namespace.setup(work, pki, private_x11=headless)
    namespace.use_private_temp(work)
    stack = []
    try:
        binary = args.binary
        release = None
        if args.releases:
            bundle = work / "apps" / "Parvell"
            shutil.copytree(args.releases / "1.0.0" / "Parvell", bundle, symlinks=True)
            binary = str(bundle / "parvell-desktop")
            release = args.releases / "1.0.1"
            say(f"installed the 1.0.0 bundle in {bundle}; the service offers 1.0.1")
        service = DemoService(pki, release=release).start()
        stack.append(service.stop)
        if headless:
            home = Home()
            stack.append(home.remove)
            display = Display().start()
            stack.append(display.stop)
            bus = SessionBus(home.root).start()
            stack.append(bus.stop)
            env = display.env(home.env(base_environment()))
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        else:
            # The demo keeps its own HOME, so the window's place and the log survive runs.
            home = Home(HERE / "out" / "home")
            env = home.env(base_environment())
            env["DISPLAY"] = os.environ["DISPLAY"]
            if os.environ.get("XAUTHORITY"):
                env["XAUTHORITY"] = os.environ["XAUTHORITY"]
            if user_bus_usable():
                env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
            else:
                bus = SessionBus(home.root).start()
                stack.append(bus.stop)
                env["DBUS_SESSION_BUS_ADDRESS"] = bus.address

        say(f"demo service: {names.WEBAPP_URL} (update endpoint {names.UPDATE_URL})")
        program = Program([binary], env, cwd=home.root)
        stack.append(program.discard_output)
        stack.append(program.kill)
        say(f"program started (pid {program.pid}); log: {home.log_file}")

        if not headless:
            say("running on your display; quit from the tray menu or with Ctrl+Q")
            try:
                program.process.wait()
            except KeyboardInterrupt:
                pass
            return 0

        screen = None
        try:
            report = service.wait_for_report("dashboard-rendered", timeout=args.timeout)
            client = service.reports("client")
            say(f"dashboard rendered: {report}; client: {client[0].data if client else None}")
            screen = Screen(display.name, env)
            stack.append(screen.close)
            window = screen.find_window(pid=program.pid, title=names.PRODUCT_NAME,
                                        predicate=lambda w: w.viewable, timeout=args.timeout)
            # The page's colours on screen mean the compositor has painted the dashboard.
            wait_for(lambda: screen.pixels(screen.info(window.id).geometry)["#0b202b"] > 10000,
                     args.timeout, what="the dashboard to be painted")
        except WaitTimeout as error:
            say(f"the dashboard did not come up: {error}", sys.stderr)
            if screen is not None:
                failure = args.screenshot.with_name("failure.png")
                failure.parent.mkdir(parents=True, exist_ok=True)
                screen.screenshot(failure)
                say(f"screen at the failure: {failure}", sys.stderr)
            print(program.describe(), file=sys.stderr)
            print(service.describe(), file=sys.stderr)
            return 1
        args.screenshot.parent.mkdir(parents=True, exist_ok=True)
        screen.screenshot(args.screenshot)
        say(f"screenshot: {args.screenshot}")
        if args.releases:
            if not update_road(args, service, screen, window):
                print(program.describe(), file=sys.stderr)
                print(service.describe(), file=sys.stderr)
                return 1
            window = screen.find_window(title=names.PRODUCT_NAME, predicate=lambda w: w.viewable,
                                        timeout=args.timeout)
        screen.press("ctrl+q", window.id)
        try:
            status = program.wait(10)
            say(f"program ended with status {status}")
        except AssertionError:
            say("program did not end on Ctrl+Q; stopping it")
        return 0
    finally:
        for undo in reversed(stack):
            try:
                undo()
            except Exception as error:  # noqa: BLE001 - clean up the rest regardless
                say(f"cleanup: {error}", sys.stderr)
        namespace.end_all_other_processes()
        shutil.rmtree(work, ignore_errors=True)


def update_road(args, service, screen, window):
    """Headless: waits for the update to be announced and ready, presses the dashboard's
    install button, and waits for the client to come back as the new version."""
    try:
        say(f"update available: {service.wait_for_report('update-available', timeout=60)}")
        ready = service.wait_for_report("update-ready", timeout=120)
        say(f"update ready: {ready['version']}")
        shot = args.screenshot.with_name("update-ready.png")
        screen.screenshot(shot)
        say(f"screenshot: {shot}")
        origin = screen.info(window.id).geometry
        screen.click(int(origin.x + ready["x"]), int(origin.y + ready["y"]))
        say("pressed the install button")
        wait_for(lambda: any(r.data.get("version") == "1.0.1" for r in service.reports("client")),
                 args.timeout * 2, what="the client to come back as 1.0.1")
        say("the client came back as 1.0.1")
        return True
    except WaitTimeout as error:
        say(f"the update road stopped: {error}", sys.stderr)
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True, help="the parvell-desktop executable")
    parser.add_argument("--headless", action="store_true", help="use Xvfb even with a display")
    parser.add_argument("--screenshot", type=Path, default=HERE / "out" / "screenshot.png")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--releases", type=Path, help="release directories 1.0.0 and 1.0.1")
    args = parser.parse_args()
    if args.releases:
        args.releases = args.releases.resolve()
    args.binary = str(Path(args.binary).resolve())
    args.screenshot = args.screenshot.resolve()
    return inner(args) if namespace.inside() else outer(args)


if __name__ == "__main__":
    sys.exit(main())
