"""The program killed (SIGKILL) on the real program while it installs an update, once at a random
moment in each window of the installation. After each kill the bundle is either the earlier or
the later version whole, never partial or a mixture, and it starts again. The test prints what it
tried and what was lost. Saves of the window's state killed part-way are in test_faults_kills.py."""

import collections
import hashlib
import os
import random
import shutil
import time
import types
import unittest
from pathlib import Path

from harness import wait_for
from harness.updates import PackageCase, read_version


def tree(root):
    """What a bundle holds: each path below it with its kind, mode and contents' digest."""
    found = {}
    for path in sorted(Path(root).rglob("*")):
        relative = str(path.relative_to(root))
        if path.is_symlink():
            found[relative] = ("link", str(path.readlink()))
        elif path.is_dir():
            found[relative] = ("dir", path.stat().st_mode & 0o777)
        else:
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            found[relative] = ("file", path.stat().st_mode & 0o777, digest)
    return found


class KilledInstallTest(PackageCase):
    """The 1.0.1 package carries 300 extra files of 64 KiB of random data, so that unpacking it
    takes long enough for kills to land inside. The page installs it with the updater's own
    install command, which does not restart the program, and the test kills the program's
    process group at a random moment of each window."""

    EXTRA_FILES = 300

    def setUp(self):
        super().setUp()
        chooser = random.Random(7)

        def add_data(bundle):
            (bundle / "data").mkdir()
            for number in range(self.EXTRA_FILES):
                (bundle / "data" / f"part-{number:03d}").write_bytes(chooser.randbytes(64 * 1024))

        package = self.variant("data", add_data)
        self.package_size = package.stat().st_size
        work = package.parent
        self.old = tree(self.releases / "1.0.0" / "Parvell")
        self.new = tree(work / "Parvell")

    def running_old(self):
        """Starts the bundle and checks that it answers with its version; a bundle that holds
        1.0.1 is then put back to 1.0.0 and started again. Answers the program and its page."""
        program, page = self.start()
        version = page.invoke("version", timeout=60)
        self.assertEqual(version, {"ok": read_version(self.bundle)})
        if version == {"ok": "1.0.0"}:
            return program, page
        program.kill()
        shutil.rmtree(self.bundle)
        shutil.copytree(self.releases / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        # The bundle replaced by hand: the record of the killed installation's probation (and the
        # version it would count as failed) is of another bundle now.
        state = self.home.root / ".local" / "state" / "net.parvell.desktop"
        for name in (".update-probation.json", ".update-failed-to-start.json"):
            (state / name).unlink(missing_ok=True)
        return self.running_old()

    def downloaded(self, page):
        checked = page.invoke("plugin:updater|check", timeout=60)
        self.assertIn("ok", checked, checked)
        rid = checked["ok"]["rid"]
        out = page.script("""
            const rid = await bridge.core.invoke("plugin:updater|download", {rid: %d});
            return rid;""" % rid, timeout=60)
        self.assertIn("ok", out, out)
        return {"updateRid": rid, "bytesRid": out["ok"]}

    def start_installing(self, page):
        """Downloads the release through the page and asks for its installation; answers once
        the installation has made its directory to unpack into, with that moment and the name
        of the report that the answer will come under."""
        args = self.downloaded(page)
        known = set(self.work_leftovers())
        report = page.send("plugin:updater|install", args)

        def unpacking():
            made = [n for n in self.work_leftovers()
                    if n.startswith("parvell-update-") and n not in known]
            return time.monotonic() if made else None
        at = wait_for(unpacking, 60, interval=0.002, what="the installation to begin unpacking")
        return types.SimpleNamespace(at=at, report=report)

    def calibrate(self):
        """One installation that runs to its end: when, counted from the start of its unpacking,
        the bundle's path began to name the new version (the exchange) and when the answer came.
        The windows of an installation lie between those moments."""
        program, page = self.running_old()
        before = os.stat(self.bundle).st_ino
        unpacking = self.start_installing(page)
        exchanged = None
        deadline = time.monotonic() + 120
        while not self.service.reports(unpacking.report):
            self.assertLess(time.monotonic(), deadline, "the installation did not answer")
            if exchanged is None and os.stat(self.bundle).st_ino != before:
                exchanged = time.monotonic() - unpacking.at
            time.sleep(0.001)
        answered = time.monotonic() - unpacking.at
        self.assertEqual(self.service.reports(unpacking.report)[0].data, {"ok": None})
        self.assertIsNotNone(exchanged, "the bundle's path never named another directory")
        self.assertEqual(tree(self.bundle), self.new)
        program.kill()
        return exchanged, answered

    def test_an_installation_killed_at_any_moment_leaves_a_whole_bundle_that_starts(self):
        seed = random.randrange(1 << 30)
        chooser = random.Random(seed)
        outcomes = collections.Counter()
        most_left = 0
        exchanged, answered = self.calibrate()
        # A kill in each window of the installation, at a random moment within it: while it
        # unpacks, checks and writes the new tree through (four rounds over that span), just
        # before the exchange, between the exchange and the answer, and after the answer.
        windows = [("preparing", exchanged * i / 4, exchanged * (i + 1) / 4) for i in range(4)]
        windows += [("just before the exchange", exchanged * 0.95, exchanged),
                    ("after the exchange", exchanged, answered),
                    ("after the answer", answered, answered * 1.3)]
        for round_number, (window, earliest, latest) in enumerate(windows):
            with self.subTest(round=round_number, window=window, seed=seed):
                # A bundle left by the previous round starts and answers with its version.
                program, page = self.running_old()
                unpacking = self.start_installing(page)
                delay = chooser.uniform(earliest, latest)
                time.sleep(max(0.0, unpacking.at + delay - time.monotonic()))
                program.kill()
                now = tree(self.bundle)
                self.assertIn(now, (self.old, self.new),
                              f"round {round_number}: killed {delay:.3f} s into the unpacking, "
                              "the bundle is neither version")
                outcome = "new" if now == self.new else "old"
                outcomes[outcome] += 1
                left = self.work_leftovers()
                most_left = max(most_left, len(left))
                print(f"round {round_number} ({window}): killed {delay * 1000:.0f} ms into the "
                      f"unpacking: {outcome} bundle, work directories left: {left}", flush=True)
        # The last bundle starts too, and the next whole installation clears what the killed
        # ones left.
        program, page = self.running_old()
        left_before = set(self.work_leftovers())
        self.assertEqual(page.invoke("plugin:updater|install", self.downloaded(page),
                                     timeout=120), {"ok": None})
        self.assertEqual(tree(self.bundle), self.new)
        # Only this installation's own work directories are left: the previous version, kept
        # until the new one has passed its probation.
        left = set(self.work_leftovers())
        self.assertEqual(left & left_before, set())
        self.assertLessEqual(len(left), 2, left)
        print(f"\n{len(windows)} installations of a {self.package_size}-byte package killed "
              f"0 to {answered * 1.3 * 1000:.0f} ms after their unpacking began (a whole "
              f"installation exchanged the bundles {exchanged * 1000:.0f} ms and answered "
              f"{answered * 1000:.0f} ms from there; seed {seed}): {dict(outcomes)}; every "
              "bundle was whole and started; lost: nothing; at most "
              f"{most_left} work directories were left at once, and the next whole installation "
              "removed them")

if __name__ == "__main__":
    unittest.main()
