#!/usr/bin/env python3
"""The operating system is reached through src/platform alone.

Outside src/platform, no file of src/ includes a POSIX or Linux header (<unistd.h>, <sys/...>,
<linux/...>, <csignal>, ...), names a /proc path, or calls a system function itself: the calls
that only the system has (fork, waitpid, getuid, pipe2, clock_gettime, ...) in any form, and the
ones whose names are common method names too (open, close, read, write, kill, ...) when called
at global scope ("::close(fd)"). Comments and string literals are not code; a /proc path is
looked for in the literals.

    scripts/check_seam.py            # the files git knows
    scripts/check_seam.py FILE...    # these files (paths from the repository's root)

Prints one line per call or include and exits 1 when there is one.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_namespaces import ROOT, SUFFIXES, strip_code  # noqa: E402  (its neighbour's reader)

SYSTEM_HEADER = re.compile(
    r"^\s*#\s*include\s*<(?P<name>(?:unistd|fcntl|signal|poll|dirent|pthread|spawn|termios|pwd|"
    r"grp|netdb|sched|dlfcn|syslog|ifaddrs|libgen|ftw|glob|utmp|mntent|err|execinfo|"
    r"sys/[\w/]+|linux/[\w/]+|netinet/[\w/]+|arpa/[\w/]+|net/[\w/]+|bits/[\w/]+)\.h|csignal)>",
    re.M)

# Functions that only the system has: a call in any form but a member's is one of its own.
SYSTEM_ONLY = """
fork vfork execv execve execvp execvpe execl execlp execle fexecve posix_spawn posix_spawnp
waitpid waitid wait4 getpid getppid gettid getuid geteuid getgid getegid setuid setgid seteuid
setegid setresuid setresgid setgroups getgroups pipe pipe2 socketpair accept4 getsockopt
setsockopt getpeername getsockname sendmsg recvmsg sendto recvfrom shutdown ppoll epoll_create1
epoll_ctl epoll_wait eventfd signalfd timerfd_create inotify_init1 inotify_add_watch
clock_gettime clock_nanosleep nanosleep usleep dup dup2 dup3 fcntl flock lockf fsync fdatasync
syncfs fstat lstat fstatat statx fstatfs statvfs fstatvfs openat unlinkat renameat renameat2
mkdirat readlinkat symlinkat linkat fchownat fchmodat fchown fchmod lchown umask mkdtemp mkstemp
mkostemp mmap munmap madvise mprotect mlock prctl syscall sigaction sigprocmask pthread_sigmask
sigemptyset sigaddset setsid setpgid getpgid isatty ioctl ftruncate truncate setrlimit getrlimit
prlimit pread pwrite preadv pwritev readv writev opendir fdopendir readdir closedir realpath
faccessat utimensat futimens killpg sched_setaffinity pidfd_open pidfd_send_signal memfd_create
getpwuid getpwuid_r getpwnam getpwnam_r getgrgid getgrgid_r clearenv setenv unsetenv putenv
popen pclose sysconf uname gethostname
""".split()
# System functions whose names are also common method or helper names: a call at global scope.
GLOBAL_ONLY = """
open close read write send recv kill stat signal access bind listen connect accept socket poll
select wait pause alarm sleep unlink rename mkdir rmdir chmod chown link symlink readlink exit
_exit abort raise system
""".split()

CALL = re.compile(
    r"(?P<qualifier>(?:\bstd::|::)?)\b(?P<name>" +
    "|".join(sorted(set(SYSTEM_ONLY) | set(GLOBAL_ONLY), key=len, reverse=True)) +
    r")\s*\(")
PROC_PATH = re.compile(r'"/proc/')


def calls(code):
    """(offset, text) of every system call in code (comments and literals blanked)."""
    found = []
    for m in CALL.finditer(code):
        before = code[:m.start("qualifier")]
        if re.search(r"(?:\.|->)\s*$", before):
            continue  # a member's call
        qualifier = m.group("qualifier")
        if qualifier == "::" and re.search(r"\w\s*$", before):
            continue  # Name::close(...): a class's or another namespace's
        if qualifier == "" and re.search(r"::\s*$", before):
            continue
        name = m.group("name")
        if name in GLOBAL_ONLY and qualifier == "":
            continue
        if name in GLOBAL_ONLY and qualifier == "std::" and name not in ("signal", "raise",
                                                                         "system"):
            continue  # std::exit, std::abort: the language's own ends of a program
        found.append((m.start("qualifier"), f"{qualifier}{name}("))
    return found


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check(root, files=None):
    """The system calls and headers outside src/platform in `files` (paths below `root`; the
    files git knows there when None), one text each."""
    if files is None:
        listed = subprocess.run(["git", "-C", root, "ls-files", "src"], check=True,
                                capture_output=True, text=True).stdout.split()
        files = [f for f in listed if f.endswith(SUFFIXES)]
    problems = []
    for path in files:
        if not path.startswith("src/") or path.startswith("src/platform/"):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in SYSTEM_HEADER.finditer(text):
            problems.append(f"{path}:{line_of(text, m.start())}: includes <{m.group('name')}>")
        for m in PROC_PATH.finditer(text):
            problems.append(f"{path}:{line_of(text, m.start())}: names a /proc path")
        code = strip_code(text)
        for offset, call in calls(code):
            problems.append(f"{path}:{line_of(code, offset)}: calls {call}...)")
    return problems


def main(argv):
    problems = check(ROOT, argv or None)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_seam: {len(problems)} system call(s) or header(s) outside src/platform",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
