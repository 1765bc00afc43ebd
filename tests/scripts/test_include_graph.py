"""scripts/include_graph.py on small source trees: what it lets through and what it refuses."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include_graph.py")


class IncludeGraphTest(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix="include_graph_")
        self.addCleanup(shutil.rmtree, root, True)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return root

    def run_on(self, files):
        result = subprocess.run([sys.executable, SCRIPT, "--root", self.tree(files)], capture_output=True,
                                text=True, timeout=60)
        return result.returncode, result.stdout, result.stderr

    # Two module folders, b above a, and the platform declarations.
    BASE = {
        "platform/decl.h": "#pragma once\n",
        "a/CMakeLists.txt": "cp_part(cp_a)\n",
        "a/a.h": '#pragma once\n#include "platform/decl.h"\n',
        "a/a.cpp": '#include "a/a.h"\n',
        "b/CMakeLists.txt": "cp_part(cp_b USES a)  # b is above a\n",
        "b/b.h": '#pragma once\n#include "a/a.h"\n',
        "b/b.cpp": '#include "b/b.h"\n#include "a/a.h"\n',
    }

    def test_declared_includes_pass_and_show_in_the_graph(self):
        code, out, err = self.run_on(self.BASE)
        self.assertEqual(code, 0, err)
        self.assertIn("b", out)
        self.assertRegex(out, r"b\s+-> a \(2\)")

    def test_an_undeclared_include_fails_with_its_file_and_line(self):
        cases = {
            "from the root": '#include "platform/decl.h"\n#include "b/b.h"\n',
            "by a relative path": '\n#include "../b/b.h"\n',
        }
        for name, text in cases.items():
            with self.subTest(name):
                code, _, err = self.run_on({**self.BASE, "a/up.cpp": text})
                self.assertEqual(code, 1)
                self.assertIn("a/up.cpp:2: includes b/b.h, but a does not use b", err)

    def test_a_declared_cycle_fails(self):
        code, _, err = self.run_on({**self.BASE, "a/CMakeLists.txt": "cp_part(cp_a USES b)\n"})
        self.assertEqual(code, 1)
        self.assertIn("cycle", err)

    def test_host_parts_name_headers_by_file_name(self):
        host = {
            "suite/host/CMakeLists.txt": "host_part(low)\nhost_part(high USES suite/host/low\n          LIBS Threads::Threads)\n",
            "suite/host/low/low.h": "#pragma once\n",
            "suite/host/high/high.cpp": '#include "low.h"\n',
            "suite/host/other/other.h": "#pragma once\n",
        }
        code, _, err = self.run_on({**self.BASE, **host})
        self.assertEqual(code, 0, err)
        code, _, err = self.run_on({**self.BASE, **host, "suite/host/high/more.cpp": '#include "other.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("suite/host/high does not use suite/host/other", err)

    def test_the_sources_of_this_repository_pass(self):
        result = subprocess.run([sys.executable, SCRIPT, "--quiet"], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
