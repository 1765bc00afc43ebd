"""Keyed settings through `corvane ctl`: what a set, a save and a restart keep, and the section
of CORVANE.INI that a save rewrites."""

import os
import socket
import threading
import time
import unittest

from harness import Client, Server, free_port, replace_in
from test_tls import client_context, make_certificate


def ini_lines(server):
    with open(server.path("CORVANE.INI"), encoding="latin-1") as f:
        return f.read().splitlines()


class SaveAndRestart(unittest.TestCase):
    def setUp(self):
        self.server = Server(settings=["Logfile : base:GENERAL.LOG"])
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def restart(self):
        self.assertEqual(self.server.stop(), 0)
        self.server.start()

    def get(self, key):
        return self.server.ctl("get", key).stdout.rstrip("\n")

    def test_a_value_the_loader_cannot_read_back_is_refused_and_nothing_is_injected(self):
        # 200 characters whose tail, past the loader's 179-character line ("Logfile : " and
        # 169 characters), reads as a line of its own.
        injected = "/" + "x" * 168 + " " * (200 - 169 - len("Logfile: /path")) + "Logfile: /path"
        # A usable certificate under a name of 120 characters: would come back cut.
        long_cert = os.path.join(self.server.base, "")
        long_cert += "c" * (120 - len(long_cert) - len(".PEM")) + ".PEM"
        make_certificate(long_cert)
        cases = [
            ("ssl_certfile", long_cert),
            ("logfile", "/" + "l" * 168),        # 169 characters
            ("interface", "127.0.0.1\nServer_Port: 1"),
            ("scratch", injected),               # its tail would be a Logfile line of its own
            ("logfile", injected),
        ]
        for key, value in cases:
            with self.subTest(key=key, length=len(value)):
                before = self.get(key)
                result = self.server.ctl("set", key, value, check=False)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("(-3)", result.stderr)
                self.assertEqual(self.get(key), before)

        self.server.ctl("save")
        self.restart()
        self.assertEqual(self.get("logfile"), "base:GENERAL.LOG")
        self.assertEqual(self.get("interface"), "127.0.0.1")
        lines = ini_lines(self.server)
        self.assertFalse([l for l in lines if "/path" in l or "Server_Port: 1" == l], lines)
        self.assertEqual(sum(1 for l in lines if l.lower().startswith("logfile")), 1, lines)

    def test_ctl_set_says_when_a_change_is_in_effect_and_so_it_is(self):
        self.assertEqual(self.server.ctl("set", "timeout", "45").stdout, "Config.timeout set\n")
        port = free_port()
        result = self.server.ctl("set", "server_port", str(port))
        self.assertEqual(result.stdout, "Config.server_port set; in effect when the listeners open again "
                                        "(corvane ctl disable, then corvane ctl enable)\n")
        # Until then the old port serves.
        c = Client(self.server.port)
        self.assertTrue(c.line().startswith("+OK"))
        c.close()
        # Back to back, as a script runs them: the listeners still open again.
        self.server.ctl("disable")
        self.server.ctl("enable")
        greeting = None
        for _ in range(200):  # the listener thread opens the new port within a few polls
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                    s.settimeout(5)
                    greeting = s.recv(512)
                    break
            except OSError:
                time.sleep(0.05)
        self.assertIsNotNone(greeting, self.server.console())
        self.assertTrue(greeting.startswith(b"+OK"), greeting)

    def test_the_longest_accepted_value_survives_a_save_and_a_restart(self):
        value = os.path.join(self.server.base, "")
        value += "s" * (119 - len(value))
        self.server.ctl("set", "scratch", value)
        self.server.ctl("save")
        self.restart()
        self.assertEqual(self.get("scratch"), value)


class CheckedBeforeTheyTakeEffect(unittest.TestCase):
    """`ctl set` refuses what the server cannot use, with the reason, before the module sees it."""

    def test_each_refusal_names_its_reason_and_changes_nothing(self):
        server = Server()
        self.addCleanup(server.cleanup)
        cert = server.path("SERVER.PEM")
        make_certificate(cert)
        server.write_ini(["SSL_Mode : 1", f"SSL_Certfile : {cert}"])
        server.start()
        garbage, mismatch, other = server.path("GARBAGE.PEM"), server.path("MISMATCH.PEM"), server.path("OTHER.PEM")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        make_certificate(other)
        with open(cert) as a, open(other) as b, open(mismatch, "w") as out:
            mine, theirs = a.read(), b.read()
            out.write(mine[:mine.index("-----BEGIN PRIVATE KEY-----")] + theirs[theirs.index("-----BEGIN PRIVATE KEY-----"):])
        missing = server.path("NONE.PEM")
        cases = [
            ("server_port", "abc", "Config.server_port: 'abc' is not a number (read as 0); not set"),
            ("server_port", "70000", "Config.server_port: 70000 is not a port (1 to 65535); not set"),
            ("Config.server_port", "0", "0 is not a port (1 to 65535)"),
            ("ssld_port", "65536", "65536 is not a port (1 to 65535, or 0 for no POP3 over TLS listener)"),
            ("timeout", "-5", "Config.timeout: -5 is outside 1 to 86400 seconds; not set"),
            ("ssl_mode", "yes", "'yes' is not a number (read as 0): TLS is not offered"),
            ("ssl_certfile", missing, f"cannot use the TLS certificate {missing}: No such file or directory; not set"),
            ("ssl_certfile", garbage, f"cannot use the TLS certificate {garbage}: no certificate: "),
            ("ssl_certfile", mismatch, "the private key does not match the certificate; not set"),
            ("logfile", "/no-such-dir/x.log", "Config.logfile: the general log file /no-such-dir/x.log "),
            ("interface", " 127.0.0.1", "begins or ends with a blank, which CORVANE.INI cannot keep (-3)"),
            ("ssld_interface", "1" * 120, "is 120 characters long: the field holds at most 119 (-3)"),
        ]
        for key, value, reason in cases:
            with self.subTest(key=key, value=value):
                before = server.ctl("get", key).stdout
                result = server.ctl("set", key, value, check=False)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(reason, result.stderr)
                self.assertEqual(server.ctl("get", key).stdout, before)
        # TLS still works with the certificate in use, and nothing is reported unserved.
        c = Client(server.port)
        c.line()
        self.assertTrue(c.command("STLS").startswith("+OK"))
        c.sock = client_context().wrap_socket(c.sock)
        self.assertTrue(c.command("NOOP").startswith(("+OK", "-ERR")))  # an answer through TLS
        c.close()
        self.assertNotIn("NOT SERVED", server.ctl("state").stdout)
        # Accepted values still pass.
        for key, value in (("server_port", str(server.port)), ("timeout", "45"), ("ssl_certfile", other)):
            with self.subTest(key=key, value=value):
                self.assertEqual(server.ctl("set", key, value, check=False).returncode, 0)

    def test_tls_asked_for_without_a_certificate_is_set_with_a_warning(self):
        server = Server()
        self.addCleanup(server.cleanup)
        server.start()
        result = server.ctl("set", "ssl_mode", "1", check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: SSL_Mode 1 asks for TLS, but no SSL_Certfile is set: STLS is not offered",
                      result.stderr)


class SectionRewrite(unittest.TestCase):
    def test_a_save_keeps_the_lines_after_a_stray_bracket_and_reads_no_other_section(self):
        server = Server()
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write("[Notes\nTimeout : 77\nremember the cert renewal\n [Other]\nTimeout : 88\n")
        server.start()
        self.assertEqual(server.ctl("get", "timeout").stdout.strip(), "30")
        server.ctl("set", "timeout", "45")
        server.ctl("save")
        lines = ini_lines(server)
        for kept in ("[Notes", "Timeout : 77", "remember the cert renewal", " [Other]", "Timeout : 88"):
            self.assertIn(kept, lines)
        self.assertEqual(server.stop(), 0)
        server.start()
        self.assertEqual(server.ctl("get", "timeout").stdout.strip(), "45")


    def test_a_save_keeps_the_sections_hand_lines_and_drops_a_setting_put_back_to_its_default(self):
        server = Server()
        self.addCleanup(server.cleanup)
        server.start()
        # Added by hand while the server runs: the module never read them.
        with open(server.path("CORVANE.INI"), encoding="latin-1") as f:
            text = f.read()
        text = text.replace("[CorvaneP]\n", "[CorvaneP]\n; tuned for the gateway\nMax_Sessions_Per_Address : 20\n", 1)
        with open(server.path("CORVANE.INI"), "w", encoding="latin-1") as f:
            f.write(text)
        server.ctl("set", "timeout", "45")
        server.ctl("save")
        lines = ini_lines(server)
        section = lines[lines.index("[CorvaneP]") + 1:]
        self.assertEqual(section[:2], ["; tuned for the gateway", "Max_Sessions_Per_Address : 20"], lines)
        self.assertIn("Timeout : 45", section)
        self.assertEqual(sum(1 for l in section if l.lower().startswith("timeout")), 1, lines)
        self.assertEqual(server.stop(), 0)
        server.start()
        self.assertEqual(server.ctl("get", "timeout").stdout.strip(), "45")
        self.assertEqual(server.ctl("get", "max_sessions_per_address").stdout.strip(), "20")

        # Set back to its default, the setting has no line of its own any more.
        server.ctl("set", "max_sessions_per_address", "10")
        server.ctl("save")
        lines = ini_lines(server)
        self.assertIn("; tuned for the gateway", lines)
        self.assertFalse([l for l in lines if l.startswith("Max_Sessions_Per_Address")], lines)
        self.assertEqual(server.stop(), 0)
        server.start()
        self.assertEqual(server.ctl("get", "max_sessions_per_address").stdout.strip(), "10")


    def test_a_save_that_changes_nothing_leaves_the_files_alone(self):
        server = Server()
        self.addCleanup(server.cleanup)
        server.start()
        server.ctl("set", "timeout", "45")
        server.ctl("save")
        before = {name: os.stat(server.path(name)) for name in ("CORVANE.INI", "POP3.PRO")}
        self.assertEqual(server.ctl("save").stdout, "settings saved\n")
        for name, st in before.items():
            after = os.stat(server.path(name))
            self.assertEqual((after.st_ino, after.st_mtime_ns), (st.st_ino, st.st_mtime_ns), name)
        server.ctl("set", "timeout", "46")
        server.ctl("save")
        self.assertNotEqual(os.stat(server.path("CORVANE.INI")).st_ino, before["CORVANE.INI"].st_ino)
        self.assertIn("Timeout : 46", ini_lines(server))


class SavesOverHandEdits(unittest.TestCase):
    """A file changed on disk since the server read it: a save keeps what the administrator
    changed, writes what the server changed, and says on the console what it did."""

    def setUp(self):
        self.server = Server(settings=["Timeout : 30"], profile=["Mark read : Y", "Show read : N"])
        with open(self.server.path("CORVANEP.ACL"), "w") as f:
            f.write("4 127.0.0.1 ; the monitoring host\n")
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def test_a_hand_edit_survives_ctl_save(self):
        replace_in(self.server, "CORVANE.INI", "Timeout : 30", "Timeout : 120")
        replace_in(self.server, "POP3.PRO", "Show read : N", "Show read : Y")
        acl = os.stat(self.server.path("CORVANEP.ACL"))
        self.server.ctl("set", "login_disabled", "1")  # a change of the server's own
        self.server.ctl("save")
        lines = ini_lines(self.server)
        self.assertIn("Timeout : 120", lines)
        self.assertIn("Login_Disabled : 1", lines)
        self.assertNotIn("Timeout : 30", lines)
        with open(self.server.path("POP3.PRO")) as f:
            self.assertEqual(f.read(), "Mark read : Y\nShow read : Y\n")
        after = os.stat(self.server.path("CORVANEP.ACL"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (acl.st_ino, acl.st_mtime_ns),
                         "the unchanged CORVANEP.ACL was rewritten")
        self.server.wait_console(r"CORVANE\.INI: wrote Login_Disabled; kept the file's Timeout \(changed on disk; "
                                 r"`corvane ctl reload` applies it\)")
        self.server.wait_console(r"POP3\.PRO: kept the file's Show read")
        self.server.wait_console(r"CORVANEP\.ACL: unchanged")
        # A later save keeps the edit too.
        self.server.ctl("save")
        self.assertIn("Timeout : 120", ini_lines(self.server))

    def test_a_value_changed_on_both_sides_is_the_servers_and_the_save_says_so(self):
        replace_in(self.server, "CORVANE.INI", "Timeout : 30", "Timeout : 120")
        with open(self.server.path("CORVANEP.ACL"), "a") as f:
            f.write("1 10.0.0.1\n")
        self.server.ctl("set", "timeout", "45")
        self.server.ctl("set", "refuse", "10.0.0.2")
        self.server.ctl("save")
        lines = ini_lines(self.server)
        self.assertIn("Timeout : 45", lines)
        self.assertEqual(sum(1 for l in lines if l.lower().startswith("timeout")), 1, lines)
        self.server.wait_console(r"CORVANE\.INI: Timeout changed on disk and in the server; wrote the server's value")
        self.server.wait_console(r"CORVANEP\.ACL: entries changed on disk and in the server; wrote the server's value")
        with open(self.server.path("CORVANEP.ACL")) as f:
            self.assertEqual(f.read(), "4 127.0.0.1; the monitoring host\n1 10.0.0.2 10.255.255.2\n")


class ChangesWhileSessionsRun(unittest.TestCase):
    """Settings changed with `ctl set` while sessions read them. Every session must still be
    served correctly; under ThreadSanitizer (scripts/test.sh) this is where a reader that sees a
    half-changed setting shows up."""

    ROUNDS = 12
    CLIENTS = 4

    def setUp(self):
        self.server = Server(users=[(f"user{n}", "secret") for n in range(self.CLIENTS)])
        self.server.write_ini(["SSL_Mode : 1", f"SSL_Certfile : {self.server.path('A.PEM')}",
                               "Logfile : base:A.LOG", "POPAlias_File : base:A.COR"])
        self.addCleanup(self.server.cleanup)
        for side in "AB":
            os.makedirs(self.server.path("LOG" + side))
            make_certificate(self.server.path(side + ".PEM"))
        for name in ("A.COR", "B.COR"):
            with open(self.server.path(name), "w") as f:
                f.write("".join(f"alias{n} = user{n}\n" for n in range(self.CLIENTS)))
        self.server.start()

    def session(self, n, failures):
        try:
            c = Client(self.server.port)
            try:
                greeting = c.line()
                self.assertTrue(greeting.startswith("+OK <"), greeting)
                capa = c.command("CAPA")
                self.assertEqual(capa, "+OK Capability list follows\r\n")
                self.assertIn("STLS\r\n", c.multiline())
                if n % 2 == 0:  # half the sessions load the certificate while it is being changed
                    self.assertEqual(c.command("STLS"), "+OK Begin SSL/TLS negotiation...\r\n")
                    c.sock = client_context().wrap_socket(c.sock)
                self.assertEqual(c.command(f"USER alias{n}"), f"+OK user{n} is known here.\r\n")
                welcome = c.command("PASS secret")
                self.assertTrue(welcome.startswith("+OK Welcome!"), welcome)
                stat = c.command("STAT")
                self.assertTrue(stat.startswith("+OK "), stat)
                self.assertEqual(c.command("QUIT"), "+OK pop.test Server closing down.\r\n")
                # The maildrop is given back before the connection closes: the next session
                # of this user must not find it still in use.
                self.assertTrue(c.closed(timeout=30), "the server did not close after QUIT")
            finally:
                c.close()
        except Exception as e:  # reported by the main thread
            failures.append(repr(e))

    def clients(self, n, failures):
        for _ in range(self.ROUNDS):
            self.session(n, failures)

    def test_text_and_number_settings_change_under_running_sessions(self):
        failures = []
        threads = [threading.Thread(target=self.clients, args=(n, failures)) for n in range(self.CLIENTS)]
        for t in threads:
            t.start()
        for i in range(self.ROUNDS):
            side = "AB"[i % 2]
            for key, value in [("logfile", f"base:{side}.LOG"), ("popalias_file", f"base:{side}.COR"),
                               ("ssl_certfile", self.server.path(f"{side}.PEM")), ("scratch", f"/tmp/{side}"),
                               ("session_logging", f"base:LOG{side}"), ("timeout", str(30 + i % 2)),
                               ("rfc1939_list", str(i % 2)), ("mark_read", str(i % 2))]:
                self.server.ctl("set", key, value)
        for t in threads:
            t.join(timeout=120)
            self.assertFalse(t.is_alive(), "a client thread did not finish")
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
