"""A host's own directory beside a shared base directory: [Host] Local_Dir ("%h" for the
machine's name) or --local-dir holds the control socket, the pid file, the scratch files and
the logs named "local:...", the web console's login link; `ctl` finds the socket there; a second server on the same local
directory is refused, one on another local directory of the same base runs."""

import glob
import os
import socket
import subprocess
import unittest

from harness import CORVANE, Client, Server, free_port, run_corvane


class LocalDir(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret")])
        self.addCleanup(self.server.cleanup)
        os.makedirs(os.path.join(self.server.dir, "hosts"))
        self.local = os.path.join(self.server.dir, "hosts", socket.gethostname().split(".")[0])
        os.makedirs(os.path.join(self.local, "SESSIONS"), exist_ok=True)
        self.server.write_ini(["Session_logging : local:SESSIONS", "Session_logmode : 1",
                               "Logfile : local:GENERAL.LOG"])
        with open(self.server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Host]\nLocal_Dir : {self.server.dir}/hosts/%h\n[Console]\nPort : {free_port()}\n")
        self.server.start()

    def test_host_files_live_in_the_local_directory(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK"))
        self.assertTrue(c.command("USER bob").startswith("+OK"))
        self.assertTrue(c.command("PASS secret").startswith("+OK"))
        self.assertTrue(c.command("QUIT").startswith("+OK"))
        self.server.wait_console(r"Connection from 127\.0\.0\.1")
        self.assertIn("Total connections", self.server.ctl("stats").stdout)
        for name in ("corvane.ctl", "corvane.pid", "SCRATCH", "GENERAL.LOG", "console.token"):
            with self.subTest(name):
                self.assertTrue(os.path.exists(os.path.join(self.local, name)), name)
                self.assertFalse(os.path.exists(self.server.path(name)), name + " in the shared base")
        with open(os.path.join(self.local, "corvane.pid")) as f:
            self.assertEqual(int(f.read()), self.server.proc.pid)
        self.assertTrue(glob.glob(os.path.join(self.local, "SESSIONS", "*")), "no session log")

        # A save writes its section file in the local directory and the shared CORVANE.INI
        # under the INI's lock, which stays in the base directory with it.
        self.server.ctl("set", "timeout", "45")
        self.server.ctl("save")
        with open(self.server.path("CORVANE.INI")) as f:
            self.assertRegex(f.read(), r"(?i)timeout\s*:\s*45")
        self.assertTrue(os.path.exists(self.server.path("CORVANE.INI.LCK")))
        self.assertEqual(glob.glob(os.path.join(self.server.base, "CPCONFIG*")) +
                         glob.glob(os.path.join(self.local, "CPCONFIG*")), [])

    def test_one_server_per_local_directory(self):
        same = subprocess.run([CORVANE, "serve", "--base", self.server.base], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(same.returncode, 1)
        self.assertIn(f"another `corvane serve` (pid {self.server.proc.pid})", same.stderr + same.stdout)

        # Another host's directory on the same base is a server of its own (here it cannot
        # listen, as the shared settings name the port the first one holds on this machine).
        other = os.path.join(self.server.dir, "hosts", "other")
        proc = subprocess.run([CORVANE, "serve", "--base", self.server.base, "--local-dir", other],
                              capture_output=True, text=True, timeout=30)
        self.assertNotIn("another `corvane serve`", proc.stdout + proc.stderr)
        self.assertIn("Cannot listen on 127.0.0.1:%d" % self.server.port, proc.stdout)
        self.assertTrue(os.path.exists(os.path.join(other, "SCRATCH")))
        # ctl reaches the running one through its local directory, named either way.
        self.assertEqual(run_corvane("ctl", "--local-dir", self.local, "state", base=self.server.base).returncode, 0)
        self.assertNotEqual(run_corvane("ctl", "--local-dir", other, "state", base=self.server.base,
                                        check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main()
