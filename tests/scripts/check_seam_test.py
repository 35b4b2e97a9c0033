#!/usr/bin/env python3
"""scripts/check_seam.py on a small tree: what it reports, what it lets pass."""
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_seam.py")
spec = importlib.util.spec_from_file_location("check_seam", SCRIPT)
check_seam = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_seam)

# (file, text, what is reported as "line what")
CASES = [
    # The platform's own files may do all of it.
    ("src/platform/linux/file_linux.cpp",
     "#include <unistd.h>\n#include <sys/stat.h>\nint f(int fd) { return ::close(fd); }\n"
     "pid_t g() { return fork(); }\nconst char* p = \"/proc/self/fd/\";\n", []),
    ("src/app/headers.cpp",
     "#include <unistd.h>\n#include <sys/socket.h>\n#  include <linux/sched.h>\n"
     "#include <csignal>\n#include <cerrno>\n#include <string>\n#include \"platform/file.h\"\n",
     ["1 includes <unistd.h>", "2 includes <sys/socket.h>", "3 includes <linux/sched.h>",
      "4 includes <csignal>"]),
    ("src/update/calls.cpp",
     "void f(int fd) {\n  fork();\n  ::waitpid(1, nullptr, 0);\n  ::close(fd);\n"
     "  std::signal(13, nullptr);\n  if (getuid() == 0) {}\n  return pipe2(nullptr, 0);\n}\n",
     ["2 calls fork(...)", "3 calls ::waitpid(...)", "4 calls ::close(...)",
      "5 calls std::signal(...)", "6 calls getuid(...)", "7 calls pipe2(...)"]),
    # Methods and functions of the program's own that share a system call's name.
    ("src/bridge/names.cpp",
     "Status ResourceTable::close(ResourceId id);\nvoid f(T& t, U* u) {\n  t.close(1);\n"
     "  u->kill();\n  close(3);\n  platform::close(3);\n  auto h = ProcessHandle::open(4);\n"
     "  store.fsync();\n  handle->waitpid();\n  send(id, x);\n  std::exit(1);\n  log.write(\"x\");\n  my_fork(1);\n  forked(2);\n}\n",
     []),
    # Comments and literals are not code; a /proc path is found in a literal.
    ("src/shell/text.cpp",
     "// fork() and ::close(fd) here are prose\n/* getuid() */\n"
     "const char* s = \"fork() ::close(1)\";\nconst char* p = \"/proc/self/status\";\n",
     ["4 names a /proc path"]),
]


class CheckSeamTest(unittest.TestCase):
    def test_reports_each_system_call_outside_the_platform(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text, _ in CASES:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            for path, _, expected in CASES:
                with self.subTest(path=path):
                    problems = check_seam.check(root, [path])
                    found = [p.split(":", 2)[1] + " " + p.split(":", 2)[2].strip()
                             for p in problems]
                    self.assertEqual(found, expected, problems)


if __name__ == "__main__":
    unittest.main()
