#!/usr/bin/env python3
"""scripts/check_namespaces.py on a small tree: what it reports, what it lets pass."""
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_namespaces.py")
spec = importlib.util.spec_from_file_location("check_namespaces", SCRIPT)
check_namespaces = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_namespaces)

# (file, text, the namespaces reported as "line name", in order)
CASES = [
    ("src/shell/own.h", "namespace parvell::shell {\nclass App;\n}\n", []),
    ("src/shell/nested.cpp",
     "namespace parvell::shell {\nnamespace core {\nint a;\n}\nnamespace {\n"
     "namespace detail { int b; }\nnamespace fs = std::filesystem;\n}\n}\n", []),
    ("src/app/other.h", "namespace parvell::shell {\nvoid run();\n}\n",
     ["1 parvell::shell"]),
    ("src/app/ahead.h", "namespace parvell::shell {\nclass App;\nstruct Spec;\n}\n"
     "namespace parvell::app {\nusing shell::App;\n}\n", []),
    ("src/common/root.h", "namespace parvell {\nint a;\n}\nnamespace parvell::paths { int b; }\n",
     []),
    ("src/common/taken.h", "namespace parvell::shell { int a; }\n", ["1 parvell::shell"]),
    ("src/integrations/page/binding.cpp",
     "namespace parvell::integrations::page { int a; }\n"
     "namespace parvell::integrations { int b; }\n", ["2 parvell::integrations"]),
    ("src/integrations/rules.cpp", "namespace parvell::integrations::page { int a; }\n",
     ["1 parvell::integrations::page"]),
    ("src/platform/gtk/backend.cpp",
     "namespace parvell::platform::gtk { int a; }\nnamespace parvell::platform { int b; }\n", []),
    ("src/shell/outside.h", "namespace parvell::shell { int a; }\nnamespace testing { int b; }\n",
     ["2 testing"]),
    # Comments, literals and preprocessor lines are not code.
    ("src/shell/literals.cpp",
     "// namespace parvell::app {\n/* namespace parvell::app { */\n#define X\n"
     "const char* s = R\"js(\nnamespace parvell::app { {\n)js\";\nconst char* t = \"{ \\\" {\";\n"
     "char c = '{';\nint n = 1'000;\nnamespace parvell::shell { int a; }\n"
     "namespace parvell::app { int b; }\n", ["11 parvell::app"]),
    ("src/shell/macros.h", "#define BEGIN_APP namespace parvell::app {\n#define END_APP \\\n }\n",
     []),
    ("tests/shell/shell_test.cpp", "namespace parvell::app { int a; }\n", ["1 parvell::app"]),
    ("tests/support/fake.cpp", "namespace parvell::test { int a; }\n", []),
    ("src/main.cpp", "namespace parvell::anything { int a; }\n", []),
]


class CheckNamespacesTest(unittest.TestCase):
    def test_reports_each_namespace_out_of_its_folder(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text, _ in CASES:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            for path, _, expected in CASES:
                with self.subTest(path=path):
                    problems = check_namespaces.check(root, [path])
                    found = [p.split(": namespace ")[0].split(":")[1] + " " +
                             p.split(": namespace ")[1].split(" ")[0] for p in problems]
                    self.assertEqual(found, expected, problems)


if __name__ == "__main__":
    unittest.main()
