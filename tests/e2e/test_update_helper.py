"""The administrator's helper of a release bundle (parvell-swap), run as root as pkexec runs it,
on the real 1.0.0 bundle and the real signed 1.0.1 package made for the tests: the place it runs
from, what it opens for its caller, and the previous versions it keeps beside the bundle."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import wait_for
from harness.updates import releases_dir, read_version

NOBODY = 65534
REFUSED = 3


class HelperCase(unittest.TestCase):
    def setUp(self):
        root = releases_dir()
        if root is None or not (root / "1.0.1" / "latest.json").exists():
            self.skipTest("no release bundles (PARVELL_E2E_RELEASES)")
        if os.geteuid() != 0:
            self.skipTest("the helper runs as root")
        self.releases = root
        self.base = Path(tempfile.mkdtemp(prefix="parvell-helper-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, self.base, ignore_errors=True)
        self.base.chmod(0o755)
        self.system = self.base / "system"
        self.system.mkdir()
        # The package and its signature as the caller hands them over: files it may read.
        release = self.releases / "1.0.1"
        self.package = self.base / "package.tar.gz"
        shutil.copyfile(next(release.glob("Parvell-*.tar.gz")), self.package)
        manifest = json.loads((release / "latest.json").read_text())
        self.signature = self.base / "signature"
        self.signature.write_text(next(iter(manifest["platforms"].values()))["signature"])
        for path in (self.package, self.signature):
            path.chmod(0o644)

    def bundle(self, name="Parvell"):
        bundle = self.system / name
        shutil.copytree(self.releases / "1.0.0" / "Parvell", bundle, symlinks=True)
        return bundle

    def run_helper(self, bundle, package=None, signature=None, caller=None, channel=None):
        """Runs the bundle's helper as pkexec would (PKEXEC_UID naming the caller, when given),
        with `channel` as its standard input. Answers (status, output)."""
        env = {"PATH": "/usr/bin:/bin"}
        if caller is not None:
            env["PKEXEC_UID"] = str(caller)
        done = subprocess.run(
            [str(bundle / "parvell-swap"), "1.0.1", str(package or self.package),
             str(signature or self.signature)], env=env, stdin=channel or subprocess.DEVNULL,
            capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr

    def staging(self):
        return sorted(p for p in self.system.iterdir() if p.name.startswith(".parvell-staging-"))


class PlaceTest(HelperCase):
    def test_it_refuses_a_place_or_marker_that_another_user_may_change(self):
        def sticky_bundle(bundle):
            bundle.chmod(0o1777)

        def writable_above(bundle):
            os.chown(self.system, NOBODY, NOBODY)

        def group_writable_above(bundle):
            self.system.chmod(0o775)

        def hard_linked(bundle):
            os.link(bundle / "parvell-swap", bundle / "another-name")

        def users_marker(bundle):
            os.chown(bundle / "bundle.json", NOBODY, NOBODY)

        def writable_marker(bundle):
            (bundle / "bundle.json").chmod(0o666)

        cases = [
            ("sticky world-writable bundle directory", sticky_bundle,
             "may be changed by another user than root"),
            ("directory above owned by another user", writable_above,
             "may be changed by another user than root"),
            ("group-writable directory above", group_writable_above,
             "may be changed by another user than root"),
            ("helper with a second name", hard_linked, "has more than one name"),
            ("marker owned by another user", users_marker, "is not root's"),
            ("marker that others may write", writable_marker, "is not root's"),
        ]
        for name, change, error in cases:
            with self.subTest(name):
                shutil.rmtree(self.system)
                self.system.mkdir(mode=0o755)
                self.system.chmod(0o755)
                bundle = self.bundle()
                change(bundle)
                status, output = self.run_helper(bundle)
                self.assertEqual(status, REFUSED, output)
                self.assertTrue(output.startswith("parvell-swap: "), output)
                self.assertIn(error, output)
                self.assertEqual(read_version(bundle), "1.0.0")
                self.assertEqual(self.staging(), [])

    def test_it_opens_what_it_is_given_as_its_caller_and_repeats_none_of_it(self):
        bundle = self.bundle()
        secret = self.base / "root-only"
        secret.write_text(":secret-line-of-root:0:0\n")
        secret.chmod(0o600)
        # As the caller that pkexec names: the root-only file stays closed.
        status, output = self.run_helper(bundle, signature=secret, caller=NOBODY)
        self.assertEqual(status, REFUSED, output)
        self.assertEqual(output.strip(),
                         "parvell-swap: cannot read the signature: Permission denied (os error 13)")
        # Run by root itself, the file is read but nothing of it comes back: no byte, no offset.
        status, output = self.run_helper(bundle, signature=secret)
        self.assertEqual(status, REFUSED, output)
        self.assertEqual(output.strip(), "parvell-swap: the package and its signature do not "
                         "verify with this program's release key")
        for piece in ("58", "offset", "secret", str(secret.stat().st_size)):
            self.assertNotIn(piece, output)
        self.assertEqual(read_version(bundle), "1.0.0")


class KeptVersionTest(HelperCase):
    def swap(self, bundle):
        ours, theirs = socket.socketpair()
        with theirs:
            status, output = self.run_helper(bundle, caller=NOBODY, channel=theirs)
        self.assertEqual((status, output), (0, "swapped\n"))
        self.assertEqual(read_version(bundle), "1.0.1")
        return ours

    def verdict(self, channel, word):
        channel.sendall(word.encode() + b"\n")
        channel.settimeout(30)
        answer = channel.recv(64)
        channel.close()
        return answer

    def test_two_runs_in_one_parent_keep_both_previous_versions_until_their_verdicts(self):
        first, second, third = self.bundle("A"), self.bundle("B"), self.bundle("C")
        channels = [self.swap(bundle) for bundle in (first, second, third)]
        # Each run keeps its previous version beside the bundles; the later runs left the
        # earlier runs' ones alone.
        kept = self.staging()
        self.assertEqual(len(kept), 3, kept)
        self.assertEqual([read_version(k) for k in kept], ["1.0.0"] * 3)

        self.assertEqual(self.verdict(channels[0], "restore"), b"restored\n")
        self.assertEqual(read_version(first), "1.0.0")
        # The end of the channel without a word to keep (the program and its watch are gone)
        # puts the previous version back too.
        channels[1].close()
        # Only "keep" keeps the new version.
        channels[2].sendall(b"keep\n")
        channels[2].close()

        def settled():
            return (read_version(second) == "1.0.0" and self.staging() == [])
        wait_for(settled, 30, what="the helpers to act on their verdicts")
        self.assertEqual([read_version(b) for b in (first, second, third)],
                         ["1.0.0", "1.0.0", "1.0.1"])
        self.assertEqual(sorted(p.name for p in self.system.iterdir()), ["A", "B", "C"])


if __name__ == "__main__":
    unittest.main()
