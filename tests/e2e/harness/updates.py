"""The update cases' fixtures: the release bundles made for the tests (found through
PARVELL_E2E_RELEASES), a copy of the 1.0.0 bundle per case, the update endpoint offering a
signed release, and signed variants of the 1.0.1 package."""

import base64
import json
import os
import shutil
import subprocess
from pathlib import Path

from . import names
from .case import E2ETestCase
from .driven_page import DrivenPage

RELEASES_ENV = "PARVELL_E2E_RELEASES"
DOWNLOAD_HOST = "downloads." + names.DOMAIN
LATEST = "/downloads/latest.json"
NO_BUNDLE = "updater not available: Failed to determine updater package extract path."
WORK_PREFIXES = ("parvell-current-", "parvell-update-")


def releases_dir():
    value = os.environ.get(RELEASES_ENV)
    return Path(value) if value else None


def read_version(bundle):
    return json.loads((bundle / "bundle.json").read_text())["version"]


def programs_running(executable):
    """The processes whose executable is `executable` (by its path, as the kernel keeps it)."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(executable):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def rss_kib(pid, field="VmRSS"):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


class UpdateCase(E2ETestCase):
    # The bundles are test builds: their first update check comes 5 s after start, not 15.
    FIRST_CHECK = 5
    TEST_TIMINGS = {"first-check": FIRST_CHECK}

    def setUp(self):
        super().setUp()
        root = releases_dir()
        if root is None or not (root / "1.0.1" / "latest.json").exists():
            self.skipTest(f"no release bundles ({RELEASES_ENV})")
        self.releases = root
        self.key = root / "release.key"
        self.apps = self.home.root / "apps"
        self.apps.mkdir()
        self.bundle = self.apps / "Parvell"
        shutil.copytree(root / "1.0.0" / "Parvell", self.bundle, symlinks=True)
        self.temp = Path(os.environ["TMPDIR"])

    def offer(self, version="1.0.1", manifest=None, package=None, status=200):
        """Serves the release `version` (its manifest and package) at the update endpoint."""
        release = self.releases / version
        if manifest is None:
            manifest = json.loads((release / "latest.json").read_text())
        if package is None:
            package = next(release.glob("Parvell-*.tar.gz"))
        body = manifest if isinstance(manifest, (bytes, str)) else json.dumps(manifest)
        self.service.route(LATEST, body=body, status=status, content_type="application/json",
                           host=names.DOMAIN)
        data = package.read_bytes() if isinstance(package, Path) else package
        self.service.route("/" + next(release.glob("Parvell-*.tar.gz")).name, body=data,
                           content_type="application/octet-stream", host=DOWNLOAD_HOST)

    def start(self, args=(), env=None):
        page = DrivenPage(self)
        program = self.launch(args=args, env=env, binary=self.bundle / "parvell-desktop")
        self.assertEqual(page.script("return location.href;", timeout=60), {"ok": names.WEBAPP_URL})
        # The events of the update task are reported as they reach the page.
        out = page.script("""
            for (const name of ["update-available", "update-ready"]) {
              await bridge.event.listen(name, (e) => report(name, e.payload));
            }
            return true;""")
        self.assertEqual(out, {"ok": True})
        return program, page

    def work_leftovers(self, *directories):
        found = []
        for directory in directories or (self.temp, self.apps):
            found += [p.name for p in Path(directory).iterdir() if p.name.startswith(WORK_PREFIXES)]
        return found

    def sign(self, path, comment):
        subprocess.run(["minisign", "-S", "-s", str(self.key), "-m", str(path), "-x",
                        f"{path}.minisig", "-t", comment], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        return base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()


class PackageCase(UpdateCase):
    def variant(self, name, change):
        """A signed 1.0.1 package made from the 1.0.1 bundle after `change(bundle)`, offered at
        the update endpoint."""
        work = self.home.root / ("variant-" + name)
        shutil.copytree(self.releases / "1.0.1" / "Parvell", work / "Parvell", symlinks=True)
        change(work / "Parvell")
        package = work / "package.tar.gz"
        subprocess.run(["tar", "czf", str(package), "-C", str(work), "Parvell"], check=True)
        manifest = json.loads((self.releases / "1.0.1" / "latest.json").read_text())
        signature = self.sign(package, "version:1.0.1")
        for entry in manifest["platforms"].values():
            entry["signature"] = signature
        self.offer("1.0.1", manifest=manifest, package=package)
        return package
