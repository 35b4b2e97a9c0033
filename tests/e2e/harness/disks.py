"""Small and full disks for the cases: a tmpfs mounted in the case's own mount namespace, and
a file that fills a file system."""

import errno
import subprocess

def mount_small_disk(case, directory, size="256k"):
    """Mounts a tmpfs of `size` on `directory` in the case's own mount namespace."""
    directory.mkdir(parents=True, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs",
                    str(directory)], check=True)
    case.addCleanup(subprocess.run, ["umount", "-l", str(directory)])


def fill_disk(directory):
    """Fills the file system of `directory` with the file "filler" until it is full; answers
    the file. Removing it frees the space again."""
    filler = directory / "filler"
    with open(filler, "wb", buffering=0) as out:
        try:
            while True:
                out.write(b"\0" * 4096)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    return filler
