"""Installing the program as a user and as a distribution would: the install script of a release
bundle (made by scripts/make-release.sh, and one laid out by hand) run with a fresh HOME (the
program started from its link and from its desktop entry, then uninstalled), and the Debian
package that CPack makes (lintian, then the unpacked program)."""

import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from harness import E2ETestCase, names, wait_for
from harness.program import binary_path

REPO = Path(__file__).resolve().parents[2]
PROGRAM = "parvell-desktop"
DESKTOP_ID = names.IDENTIFIER + ".desktop"
ICON_SIZES = ("32x32", "128x128", "256x256")
PAGE = f"<!doctype html><html><head><title>{names.PRODUCT_NAME}</title></head><body></body></html>"


def build_dir():
    return Path(os.environ.get("PARVELL_BUILD_DIR") or Path(binary_path()).parent)


def run(argv, env=None, timeout=300):
    result = subprocess.run([str(a) for a in argv], env=env, capture_output=True, text=True,
                            timeout=timeout)
    return result.returncode, result.stdout + result.stderr


def make_bundle(directory):
    """Lays a release bundle out as the release tool does: DIR/Parvell with the program, the
    marker, the project's icons, the install script and the component "desktop-files"."""
    bundle = directory / "Parvell"
    bundle.mkdir(parents=True)
    shutil.copy2(binary_path(), bundle / PROGRAM)
    (bundle / "bundle.json").write_text(
        json.dumps({"identifier": names.IDENTIFIER, "version": "1.0.0"}))
    shutil.copytree(REPO / "icons", bundle / "icons")
    shutil.copy2(REPO / "packaging" / "install.sh", bundle / "install.sh")
    staging = directory / "staging"
    status, output = run(["cmake", "--install", build_dir(), "--prefix", staging,
                          "--component", "desktop-files"])
    if status != 0:
        raise AssertionError(f"cmake --install failed:\n{output}")
    shutil.copytree(staging / "share", bundle / "share")
    return bundle


def make_release_bundle(directory):
    """Makes a release with the release tool (signed with a key made here), and unpacks its
    package as a user does: DIR/Parvell."""
    key = directory / "release.key"
    status, output = run(["minisign", "-G", "-W", "-p", directory / "release.pub", "-s", key])
    if status != 0:
        raise AssertionError(output)
    version = re.search(r'kVersion = "([^"]*)"',
                        (build_dir() / "generated" / "build_config.h").read_text()).group(1)
    out = directory / "release"
    status, output = run([REPO / "scripts" / "make-release.sh", "--version", version,
                          "--secret-key", key, "--base-url", f"https://{names.DOMAIN}/downloads",
                          "--out", out], timeout=900)
    if status != 0:
        raise AssertionError(f"make-release.sh failed:\n{output}")
    (package,) = out.glob("Parvell-*.tar.gz")
    download = directory / "download"
    download.mkdir()
    status, output = run(["tar", "-C", download, "-xzf", package])
    if status != 0:
        raise AssertionError(output)
    return download / "Parvell"


def tree(root, skip=()):
    """Every file and link under root (directories only by what they hold), relative, with what
    identifies its content: a link's target, a file's size and modification time."""
    found = {}
    for path in Path(root).rglob("*"):
        relative = path.relative_to(root)
        if any(relative.parts[:len(s.parts)] == s.parts for s in skip):
            continue
        if path.is_symlink():
            found[str(relative)] = ("link", os.readlink(path))
        elif path.is_file():
            info = path.stat()
            found[str(relative)] = ("file", info.st_size, info.st_mtime_ns)
    return found


def desktop_exec(entry, arguments=False):
    """The program a desktop starts for an entry, as GLib reads its Exec line (with its
    arguments, as a list, when asked)."""
    status, output = run(["/usr/bin/python3", REPO / "tests" / "packaging" / "desktop_exec.py",
                          *(["--all"] if arguments else []), entry])
    if status != 0:
        raise AssertionError(output)
    return output.rstrip("\n").split("\n") if arguments else output.strip()


class PackagingCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.service.route("/", body=PAGE)
        self.work = Path(tempfile.mkdtemp(prefix="parvell-packaging-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def user_files(self):
        """What is in HOME now, less the session bus and runtime sockets of the test itself."""
        return tree(self.home.root, skip=(Path("runtime"), Path("session-bus")))

    def assert_only_own_state_added(self, before):
        """Everything added to HOME since `before` lies in the program's own state, website data
        and cache directories, or in the shader cache that Mesa's GL driver keeps for every
        program that draws with it (the web engine does)."""
        own = [Path(d).relative_to(self.home.root) for d in
               (self.home.app_state_dir, self.home.website_data_dir,
                self.home.cache / names.IDENTIFIER, self.home.cache / "mesa_shader_cache")]
        added = sorted(p for p in set(self.user_files()) - set(before)
                       if not any(Path(p).parts[:len(o.parts)] == o.parts for o in own))
        self.assertEqual(added, [], "files left outside the program's own state")

    def quit_program(self, window, pid):
        self.screen.press("ctrl+q", window.id)
        wait_for(lambda: not Path(f"/proc/{pid}").exists() or
                 Path(f"/proc/{pid}/stat").read_text().split()[2] == "Z",
                 20, what=f"process {pid} to end after ctrl+q")

    def install_script(self, script, *args):
        status, output = run(["sh", script, *args], env=self.desktop_env())
        self.assertEqual(status, 0, output)
        return output


class BundleInstallTest(PackagingCase):
    def test_install_start_from_link_and_desktop_entry_then_uninstall(self):
        bundle = make_release_bundle(self.work)
        before = self.user_files()
        self.install_script(bundle / "install.sh")

        installed = self.home.root / ".local" / "lib" / "parvell" / "Parvell"
        link = self.home.root / ".local" / "bin" / PROGRAM
        entry = self.home.data / "applications" / DESKTOP_ID
        self.assertEqual(json.loads((installed / "bundle.json").read_text())["identifier"],
                         names.IDENTIFIER)
        self.assertEqual(os.readlink(link), str(installed / PROGRAM))
        self.assertEqual(desktop_exec(entry), str(installed / PROGRAM))
        status, output = run(["desktop-file-validate", entry])
        self.assertEqual(status, 0, output)
        for size in ICON_SIZES:
            self.assertTrue((self.home.data / "icons" / "hicolor" / size / "apps" /
                             f"{names.IDENTIFIER}.png").is_file(), size)
        self.assertTrue((self.home.data / "metainfo" /
                         f"{names.IDENTIFIER}.metainfo.xml").is_file())
        startup_wm_class = next(line.split("=", 1)[1] for line in entry.read_text().splitlines()
                                if line.startswith("StartupWMClass="))

        # Started from the link: the installed copy runs, and its window carries the class that
        # the desktop entry names.
        program = self.launch(binary=link)
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        self.assertEqual(Path(f"/proc/{program.pid}/exe").resolve(), installed / PROGRAM)
        self.assertEqual(self.screen.wm_class(window.id), (startup_wm_class, startup_wm_class))
        self.quit_program(window, program.pid)
        self.assertEqual(program.wait(10), 0)

        # Started by its desktop entry, found by its id as a launcher finds it.
        launcher = self.launch(binary=shutil.which("gtk-launch"), args=[DESKTOP_ID])
        self.assertEqual(launcher.wait(20), 0, launcher.describe())
        window = self.screen.find_window(
            title=names.PRODUCT_NAME, predicate=lambda w: w.viewable and w.pid, timeout=30,
            what="the window of the program the desktop entry started")
        self.assertEqual(Path(f"/proc/{window.pid}/exe").resolve(), installed / PROGRAM)
        self.assertEqual(self.screen.wm_class(window.id), (startup_wm_class, startup_wm_class))
        # The uninstall refuses while the program runs, and removes nothing.
        status, output = run(["sh", installed / "install.sh", "--uninstall"],
                             env=self.desktop_env())
        self.assertNotEqual(status, 0, output)
        self.assertIn("running", output)
        self.assertTrue((installed / PROGRAM).exists())
        self.assertTrue(os.path.lexists(link))
        self.quit_program(window, window.pid)
        self.assertTrue(self.home.log_file.exists())

        output = self.install_script(installed / "install.sh", "--uninstall")
        self.assertIn("uninstalled", output)
        # It names the folders of the user's own that it leaves, the sign-in among them.
        for kept in (self.home.app_state_dir, self.home.website_data_dir,
                     self.home.cache / names.IDENTIFIER):
            self.assertIn(str(kept), output)
        self.assertFalse(installed.parent.exists())
        self.assertFalse(os.path.lexists(link))
        self.assert_only_own_state_added(before)
        self.assertTrue(self.home.log_file.exists(), "the uninstall removed the user's log")

    def test_prefix_autostart_reinstall_and_what_is_not_ours(self):
        bundle = make_bundle(self.work / "download")
        before = self.user_files()
        # A directory name that the desktop entry's Exec line has to quote and escape.
        prefix = self.home.root / "my apps" / 'Par"vell `$HOME` 100%\\x'
        self.install_script(bundle / "install.sh", "--prefix", prefix, "--autostart")
        installed = prefix / "Parvell"
        autostart = self.home.config / "autostart" / DESKTOP_ID
        for entry in (self.home.data / "applications" / DESKTOP_ID, autostart):
            status, output = run(["desktop-file-validate", entry])
            self.assertEqual(status, 0, output)
            self.assertEqual(desktop_exec(entry), str(installed / PROGRAM))
        # The start at login is a start in the tray.
        self.assertEqual(desktop_exec(autostart, arguments=True),
                         [str(installed / PROGRAM), "--hidden"])

        # Installing again replaces the copy and keeps the autostart entry the user asked for.
        (installed / "left-from-before").write_text("")
        self.install_script(bundle / "install.sh", "--prefix", prefix)
        self.assertFalse((installed / "left-from-before").exists())
        self.assertEqual(desktop_exec(autostart, arguments=True),
                         [str(installed / PROGRAM), "--hidden"])
        self.assertEqual([p.name for p in prefix.iterdir()], ["Parvell"],
                         "temporary copies left beside the bundle")
        # Told so, it removes the entry; installing again then keeps it off.
        self.install_script(bundle / "install.sh", "--prefix", prefix, "--no-autostart")
        self.assertFalse(autostart.exists())
        self.install_script(bundle / "install.sh", "--prefix", prefix)
        self.assertFalse(autostart.exists())
        self.install_script(bundle / "install.sh", "--prefix", prefix, "--autostart")
        self.assertTrue(autostart.exists())

        self.install_script(bundle / "install.sh", "--uninstall", "--prefix", prefix)
        self.assertFalse(autostart.exists())
        self.assertEqual(sorted(set(self.user_files()) - set(before)), [])

        # A directory where the bundle would go that is no Parvell bundle is neither replaced
        # nor removed, and a file of the user's at the link's place is not overwritten.
        foreign = prefix / "Parvell"
        foreign.mkdir(parents=True)
        (foreign / "notes.txt").write_text("mine")
        status, output = run(["sh", bundle / "install.sh", "--prefix", prefix],
                             env=self.desktop_env())
        self.assertNotEqual(status, 0)
        self.assertIn("not a Parvell bundle", output)
        self.install_script(bundle / "install.sh", "--uninstall", "--prefix", prefix)
        self.assertEqual((foreign / "notes.txt").read_text(), "mine")
        link = self.home.root / ".local" / "bin" / PROGRAM
        link.parent.mkdir(parents=True, exist_ok=True)
        link.write_text("#!/bin/sh\n")
        status, output = run(["sh", bundle / "install.sh"], env=self.desktop_env())
        self.assertNotEqual(status, 0)
        self.assertEqual(link.read_text(), "#!/bin/sh\n")


class DebianPackageTest(PackagingCase):
    def make_package(self):
        status, output = run(["cpack", "--config", build_dir() / "CPackConfig.cmake",
                              "-G", "DEB", "-B", self.work / "cpack"], timeout=600)
        self.assertEqual(status, 0, output)
        packages = list((self.work / "cpack").glob("*.deb"))
        self.assertEqual(len(packages), 1, output)
        return packages[0]

    def test_package_passes_lintian_and_its_program_runs_without_updater(self):
        package = self.make_package()
        status, output = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0",
                              package])
        self.assertEqual(status, 0, output)
        tags = [line for line in output.splitlines() if line[:2] in ("E:", "W:", "I:")]
        print("\nlintian: " + ("\n".join(tags) or "no tags"))

        status, depends = run(["dpkg-deb", "--field", package, "Depends"])
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libdbusmenu-glib4", "bubblewrap",
                        "xdg-dbus-proxy"):
            self.assertIn(library, depends)
        status, listing = run(["dpkg-deb", "--contents", package])
        paths = [line.split()[5] for line in listing.splitlines()]
        self.assertTrue(all(p.startswith("./usr/") or p == "./" for p in paths), listing)
        for expected in ("./usr/bin/parvell-desktop", f"./usr/share/applications/{DESKTOP_ID}",
                         f"./usr/share/metainfo/{names.IDENTIFIER}.metainfo.xml",
                         "./usr/share/doc/parvell-desktop/copyright"):
            self.assertIn(expected, paths)
        self.assertFalse([p for p in paths if p.endswith("bundle.json")], listing)
        # No helper, so no polkit action for one; and the German catalogue.
        self.assertFalse([p for p in paths if "polkit" in p or "parvell-swap" in p], listing)
        self.assertIn("./usr/share/locale/de/LC_MESSAGES/parvell-desktop.mo", paths)

        root = self.work / "root"
        status, output = run(["dpkg-deb", "-x", package, root])
        self.assertEqual(status, 0, output)
        self.assertEqual(desktop_exec(root / "usr/share/applications" / DESKTOP_ID),
                         "/usr/bin/parvell-desktop")
        packaged = tree(root)
        before = self.user_files()
        # A build whose updater cannot tell yet that it has no bundle is checked for everything
        # else, and the case is then reported as skipped, not passed.
        notice = "updater not available: "
        tells = notice.encode() in (root / "usr" / "bin" / PROGRAM).read_bytes()
        program = self.launch(binary=root / "usr" / "bin" / PROGRAM)
        window = self.main_window(program, timeout=30, predicate=lambda w: w.viewable)
        if tells:
            self.home.wait_for_log(notice, timeout=20)
        self.quit_program(window, program.pid)
        self.assertEqual(program.wait(10), 0)
        self.assertEqual(tree(root), packaged, "the program wrote into its installation")
        self.assert_only_own_state_added(before)
        if not tells:
            self.skipTest(f"this build never logs {notice!r}")
