"""A save on a full disk: `ctl save` fails with the reason, the console says the settings were
not saved, CORVANE.INI keeps what it held, and the same save succeeds once there is room. The
base directory is a small tmpfs (needs root); the host's local directory lies either beside it
(CORVANE.INI is what cannot be written) or in it (the module's section file cannot be)."""

import errno
import os
import re
import shutil
import subprocess
import unittest

from harness import Server


def mount_tmpfs(path, mode):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=1m,mode={mode:o}", "tmpfs", path],
                          capture_output=True, text=True)


def fill(path):
    """Writes `path` until the file system has no room left."""
    with open(path, "wb", buffering=0) as f:
        for _ in range(1 << 16):  # 4 GiB at most: a tmpfs of 1 MiB is full long before
            try:
                f.write(b"x" * 65536)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
        for _ in range(64):  # and the last pages too
            try:
                f.write(b"x")
            except OSError:
                break


@unittest.skipIf(os.geteuid() != 0, "needs root to mount a small file system for the base directory")
class SaveOnAFullDisk(unittest.TestCase):
    def server(self, local_beside):
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        # The base directory moves onto a tmpfs of its own, with its mode.
        mode = os.stat(server.base).st_mode & 0o7777
        kept = server.base + ".orig"
        os.rename(server.base, kept)
        os.mkdir(server.base)
        mounted = mount_tmpfs(server.base, mode)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", server.base], capture_output=True)
        subprocess.run(["cp", "-a", kept + "/.", server.base], check=True)
        if local_beside:
            with open(server.path("CORVANE.INI"), "a") as f:
                f.write(f"[Host]\nLocal_Dir : {server.dir}/local\n")
        server.start()
        return server

    def timeout_in_ini(self, server):
        with open(server.path("CORVANE.INI")) as f:
            found = re.findall(r"(?im)^\s*timeout\s*:\s*(\d+)", f.read())
        return found[-1] if found else None

    def test_a_failed_save_is_reported_and_changes_nothing(self):
        cases = [
            ("CORVANE.INI cannot be replaced", True, r"cannot replace \[CorvaneP\] in .*CORVANE\.INI: cannot write .*No space left on device"),
            ("the section file cannot be written", False,
             r"CorvaneP: cannot write '.*CPCONFIG\.\$\$\$' while saving the settings \(No space left on device\)"),
        ]
        for label, local_beside, reason in cases:
            with self.subTest(label):
                server = self.server(local_beside)
                before = self.timeout_in_ini(server)
                self.assertEqual(server.ctl("set", "timeout", "45").returncode, 0)
                filler = server.path("FILLER")
                fill(filler)
                r = server.ctl("save", check=False)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertNotIn("settings saved", r.stdout)
                self.assertRegex(r.stderr, "settings not saved: .*" + reason)
                server.wait_console(r"\[main\] Settings not saved: .*" + reason)
                self.assertEqual(self.timeout_in_ini(server), before, "CORVANE.INI changed")
                print(f"\n{label}: ctl save exit {r.returncode}: {r.stderr.strip()}")

                os.unlink(filler)
                r = server.ctl("save", check=False)
                self.assertEqual((r.returncode, r.stdout), (0, "settings saved\n"), r.stderr)
                self.assertEqual(self.timeout_in_ini(server), "45")
                server.stop()
                server.start()
                self.assertEqual(server.ctl("get", "timeout").stdout.strip(), "45")


if __name__ == "__main__":
    unittest.main()
