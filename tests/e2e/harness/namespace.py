"""Private mount + network namespace for one test case: loopback network, host names, trust store.

The runner starts each case as
    unshare --mount --net --pid --fork --kill-child --mount-proc <python> run.py --inner ...
so the case sees its own network (nothing it serves or sends leaves the machine), its own
/etc/hosts and CA bundle (bind mounts that vanish with the namespace), and its own process tree
(every process it started dies when it ends).
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from . import names
from .pki import make_pki

MARKER = "PARVELL_E2E_NAMESPACE"
SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")


def unshare_prefix():
    return ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"]


def inside() -> bool:
    return os.environ.get(MARKER) == "1"


# Looked up once here: a child of a runner that starts cases from several threads must not load
# anything between fork and exec.
_prctl = ctypes.CDLL(None, use_errno=True).prctl


def die_with_parent():
    """For preexec_fn: the child is killed when the thread that started it ends."""
    PR_SET_PDEATHSIG = 1
    _prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def rerun_inside(script, argv, pki_env, *, map_root_user=False, tied_to_parent=True):
    """Runs `script` with `argv` again in a fresh private namespace, with a test CA and its
    certificates made for the run in a temporary directory whose path goes in the environment
    variable `pki_env`. Answers the exit status. `map_root_user` adds a user namespace, for a
    caller without root."""
    pki_dir = Path(tempfile.mkdtemp(prefix="parvell-pki-"))
    try:
        make_pki(pki_dir, names.certificate_names())
        prefix = unshare_prefix()
        if map_root_user:
            prefix.insert(1, "--map-root-user")
        env = dict(os.environ, **{MARKER: "1", pki_env: str(pki_dir)})
        command = prefix + [sys.executable, str(Path(script).resolve()), *argv]
        return subprocess.run(command, env=env,
                              preexec_fn=die_with_parent if tied_to_parent else None).returncode
    finally:
        shutil.rmtree(pki_dir, ignore_errors=True)


def _run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def use_private_temp(workdir):
    """Points TMPDIR (ours and our children's) into `workdir`, so the case's HOME, outputs and
    whatever the program puts in its temp directory go away with the work directory."""
    temp = Path(workdir) / "tmp"
    temp.mkdir(mode=0o700, exist_ok=True)
    os.environ["TMPDIR"] = str(temp)
    tempfile.tempdir = None  # re-read TMPDIR on next use


def end_all_other_processes():
    """Kills every other process of the namespace. Only for the namespace's first process,
    which this leaves alone; processes that left the program's process group (WebKit's
    helpers, for one) would otherwise keep writing into the work directory while it is
    removed."""
    if os.getpid() != 1:
        return
    try:
        os.kill(-1, signal.SIGKILL)
    except ProcessLookupError:
        pass
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            break


def hosts_file_text(hosts) -> str:
    lines = ["127.0.0.1 localhost", "::1 localhost ip6-localhost ip6-loopback"]
    lines += [f"127.0.0.1 {host}" for host in hosts]
    return "\n".join(lines) + "\n"


def setup(workdir, pki, extra_hosts=(), private_x11=True):
    """Prepares the namespace this process runs in. Must run before any thread or child starts.

    workdir: a directory that lives as long as the namespace (holds the hosts file and bundle).
    """
    if not inside():
        raise RuntimeError("namespace.setup() outside the private namespace would change the host")
    workdir = Path(workdir)
    workdir.mkdir(parents=True, exist_ok=True)
    # Nothing mounted from here on may propagate back to the host's mount table.
    _run("mount", "--make-rprivate", "/")

    _run("ip", "link", "set", "lo", "up")
    # WebKit's resolver asks getaddrinfo with AI_ADDRCONFIG, which finds no name at all while the
    # only interface is loopback; one veth with an address is enough to satisfy it.
    _run("ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1")
    _run("ip", "addr", "add", "127.0.10.1/32", "dev", "v0")
    _run("ip", "link", "set", "v0", "up")
    _run("ip", "link", "set", "v1", "up")

    hosts = workdir / "hosts"
    hosts.write_text(hosts_file_text(names.all_hosts() + list(extra_hosts)))
    _run("mount", "--bind", str(hosts), "/etc/hosts")

    bundle = workdir / "ca-certificates.crt"
    system = SYSTEM_BUNDLE.read_bytes() if SYSTEM_BUNDLE.exists() else b""
    if system and not system.endswith(b"\n"):
        system += b"\n"
    bundle.write_bytes(system + Path(pki.ca_cert).read_bytes())
    _run("mount", "--bind", str(bundle), str(SYSTEM_BUNDLE))

    if not private_x11:
        return
    # X servers started here put their sockets in a directory of their own, so a killed case
    # leaves nothing behind in the host's /tmp/.X11-unix.
    x11 = Path("/tmp/.X11-unix")
    x11.mkdir(mode=0o1777, exist_ok=True)
    _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", str(x11))
