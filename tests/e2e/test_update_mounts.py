"""Installing where the temporary directory is another mount of the bundle's file system (a bind
mount, as toolbox-style containers make them): the same device, but renames across the mounts
fail with EXDEV, and the installation works beside the bundle instead."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness.updates import UpdateCase, read_version


class BindMountTest(UpdateCase):
    def test_an_update_installs_with_the_temporary_directory_bind_mounted_on_the_same_device(self):
        source = self.home.root / "tmp-source"
        source.mkdir()
        target = Path(tempfile.mkdtemp(prefix="parvell-bind-", dir="/tmp"))
        subprocess.run(["mount", "--bind", str(source), str(target)], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", str(target)], check=False)
        self.assertEqual(os.stat(target).st_dev, os.stat(self.apps).st_dev)
        self.offer("1.0.1")
        program, page = self.start(env={"TMPDIR": str(target)})
        checked = page.invoke("plugin:updater|check", timeout=60)
        self.assertEqual(checked.get("ok", {}).get("version"), "1.0.1", checked)
        out = page.invoke("plugin:updater|download_and_install", {"rid": checked["ok"]["rid"]},
                          timeout=120)
        self.assertEqual(out, {"ok": None})
        self.assertEqual(read_version(self.bundle), "1.0.1")
        # The work directories went beside the bundle; nothing is left in the bind mount.
        self.assertEqual(self.work_leftovers(target), [])
        self.assertNotEqual(self.work_leftovers(self.apps), [])
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
