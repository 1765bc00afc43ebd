"""`corvane ctl reload` and SIGHUP re-read CORVANE.INI and POP3.PRO: what differs from the
values in force goes through the checks of `ctl set`, what can change live is in effect at
once, what needs the listeners reopened says so, and a refused value leaves the old one."""

import os
import signal
import time
import unittest

from harness import Client, Server, free_port, replace_in


class CtlReload(unittest.TestCase):
    def setUp(self):
        self.server = Server(settings=["Timeout : 600"], profile=["Mark read : Y", "Show read : N"])
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def wait_state(self, done, message):
        deadline = time.time() + 60
        while not done(self.server.ctl("state").stdout):
            self.assertLess(time.time(), deadline, message)
            time.sleep(0.05)

    def get(self, key):
        return self.server.ctl("get", key).stdout.strip()

    def test_a_timeout_is_in_effect_at_once_and_a_port_waits_for_the_listeners(self):
        other = free_port()
        replace_in(self.server, "CORVANE.INI", "Timeout : 600", "Timeout : 1")
        replace_in(self.server, "CORVANE.INI", f"Server_Port: {self.server.port}", f"Server_Port: {other}")
        replace_in(self.server, "POP3.PRO", "Show read : N", "Show read : Y")
        result = self.server.ctl("reload")
        self.assertIn("Timeout 600 -> 1, in effect\n", result.stdout)
        self.assertIn("POP3.PRO Show read N -> Y, in effect\n", result.stdout)
        self.assertIn(f"Server_Port {self.server.port} -> {other}, in effect when the listeners open again "
                      "(corvane ctl disable, then corvane ctl enable)\n", result.stdout)
        self.assertRegex(result.stdout, r"reloaded: .*3 setting\(s\) changed, 0 refused")
        self.assertEqual(result.stderr, "")
        self.assertEqual(self.get("timeout"), "1")
        self.assertEqual(self.get("default_profile"), "3")
        self.server.wait_console(r"\[main\] Reload \(ctl reload\)")
        self.server.wait_console(r"\[main\] Reload: Timeout 600 -> 1, in effect")

        # The new time-out holds for the next connection: an idle client is let go.
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK"))
        self.assertTrue(c.closed(timeout=30), "the idle connection outlived the reloaded time-out")

        # The old port still serves until the listeners reopen, then the new one does.
        self.server.ctl("disable")
        self.wait_state(lambda state: "listening " not in state, "the listener stayed open after disable")
        self.server.ctl("enable")
        self.wait_state(lambda state: f"listening  127.0.0.1:{other} " in state, "the new port was not opened")
        n = Client(other)
        self.addCleanup(n.close)
        self.assertTrue(n.line().startswith("+OK"))

        # Nothing differs any more.
        again = self.server.ctl("reload")
        self.assertTrue(again.stdout.startswith("no setting changed\n"), again.stdout)

    def test_refused_values_are_each_named_and_the_old_ones_stay(self):
        replace_in(self.server, "CORVANE.INI", "Timeout : 600", "Timeout : -5\nSSLD_Port : 70000\nNew_UIDs : 1")
        result = self.server.ctl("reload", check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("refused: Timeout -5: -5 is outside 1 to 86400 seconds; 600 stays in force\n", result.stderr)
        self.assertIn("refused: SSLD_Port 70000: 70000 is not a port (1 to 65535, or 0 for no POP3 over TLS "
                      "listener); 0 stays in force\n", result.stderr)
        self.assertIn("New_UIDs 0 -> 1, in effect\n", result.stdout, "what passes is applied beside the refusals")
        self.assertEqual(self.get("timeout"), "600")
        self.assertEqual(self.get("ssld_port"), "0")
        self.assertEqual(self.get("new_uids"), "1")
        self.server.wait_console(r"Reload: refused Timeout -5: -5 is outside 1 to 86400 seconds; 600 stays in force")

    def test_a_save_after_a_reload_keeps_a_later_hand_edit(self):
        replace_in(self.server, "CORVANE.INI", "Timeout : 600", "Timeout : 120")
        self.server.ctl("reload")
        replace_in(self.server, "CORVANE.INI", "Timeout : 120", "Timeout : 200")
        self.server.ctl("save")
        with open(self.server.path("CORVANE.INI")) as f:
            lines = f.read().splitlines()
        self.assertIn("Timeout : 200", lines)
        self.assertEqual(self.get("timeout"), "120")
        self.server.wait_console(r"CORVANE\.INI: kept the file's Timeout")


class Sighup(unittest.TestCase):
    def test_sighup_applies_the_files_and_logs_a_refusal(self):
        server = Server(settings=["Timeout : 600", "Login_Failure_Delay : 2"])
        self.addCleanup(server.cleanup)
        server.start()
        replace_in(server, "CORVANE.INI", "Timeout : 600", "Timeout : 45")
        replace_in(server, "CORVANE.INI", "Login_Failure_Delay : 2", "Login_Failure_Delay : 99")
        server.proc.send_signal(signal.SIGHUP)
        server.wait_console(r"\[main\] Reload: Timeout 600 -> 45, in effect")
        server.wait_console(r"\[main\] Reload: refused Login_Failure_Delay 99: value out of range \(-45\); "
                            r"2 stays in force")
        server.wait_console(r"Reload done: .*1 setting\(s\) changed, 1 refused")
        self.assertEqual(server.ctl("get", "timeout").stdout.strip(), "45")
        self.assertEqual(server.ctl("get", "login_failure_delay").stdout.strip(), "2")
        self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()
