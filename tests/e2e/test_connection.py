"""The connection service end to end: greeting, HELP, the AUTHORIZATION answers, the line
limit, QUIT, the session limit, the connection control list, the blacklist, pause and
disable, and bad input that must never take the server down."""

import os
import re
import socket
import time
import unittest

from harness import Client, Server, ServerTest, run_corvane

HELP_FIRST_LINES = "+OK\r\nCorvane/32 RXL Post Office Protocol v3 server v4.91.219,\r\n"


class Dialogue(ServerTest):
    def test_help_and_authorization_answers(self):
        c = self.greeted_client()
        cases = [
            ("STAT", "-ERR Please login with USER and PASS first.\r\n"),
            ("LIST 1", "-ERR Please login with USER and PASS first.\r\n"),
            ("NOOP", "-ERR Please login with USER and PASS first.\r\n"),
            ("FROB", "-ERR Unrecognized command (try HELP).\r\n"),
            ("", "-ERR Unrecognized command (try HELP).\r\n"),
        ]
        for command, want in cases:
            with self.subTest(command=command):
                self.assertEqual(c.command(command), want)
        for word in ("HELP", "help", "HeLp me please"):
            with self.subTest(help=word):
                c.send(word + "\r\n")
                text = ""
                while not text.endswith("\r\n.\r\n"):
                    text += c.line()
                self.assertTrue(text.startswith(HELP_FIRST_LINES), text)
                self.assertIn("  XTND XLST  - Eudora extended list command\r\n", text)
        self.assertEqual(c.command("QUIT"), "+OK pop.test Server closing down.\r\n")
        self.assertTrue(c.closed())

    def test_line_limit(self):
        # 190 characters + CR LF = 192: accepted.
        c = self.greeted_client()
        self.assertEqual(c.command("X" * 190), "-ERR Unrecognized command (try HELP).\r\n")
        # 191 + CR LF = 193: refused, connection ended, address blacklisted.
        self.assertEqual(c.command("X" * 191),
                         "-ERR Attempted script kiddie attack: terminating connection.\r\n")
        self.assertTrue(c.closed())
        again = self.client()
        self.assertEqual(again.line(),
                         "-ERR Your connection is temporarily blacklisted - try again later.\r\n")
        self.assertTrue(again.closed())
        self.server.wait_console(r"Buffer overflow attack from 127\.0\.0\.1")
        self.server.wait_console(r"Host 127\.0\.0\.1 added to short-term blacklist")
        stats = self.server.ctl("stats").stdout
        self.assertRegex(stats, r"2009 Buffer overflow attacks thwarted: 1\b")
        self.assertRegex(stats, r"2008 Connections refused short-term: 1\b")

    def test_bare_lf_nul_bytes_and_partial_lines(self):
        c = self.greeted_client()
        c.send("NOOP\n")
        self.assertEqual(c.line(), "-ERR Please login with USER and PASS first.\r\n")
        c.send(b"QU\x00IT\r\n")  # the command word ends at the NUL
        self.assertEqual(c.line(), "-ERR Unrecognized command (try HELP).\r\n")
        c.send(b"\x00\x01\x02\xff\r\n")
        self.assertEqual(c.line(), "-ERR Unrecognized command (try HELP).\r\n")
        # A line without an end, then the peer goes away: the server carries on.
        c.send("STAT")
        c.close()
        for _ in range(3):
            d = self.greeted_client()
            d.send("NO")
            time.sleep(0.05)
            d.send("OP\r\n")  # a line trickled in pieces is one line
            self.assertEqual(d.line(), "-ERR Please login with USER and PASS first.\r\n")
            d.close()
        self.assertIsNone(self.server.proc.poll())


class Shutdown(ServerTest):
    def test_sigterm_shuts_down_cleanly_with_a_session_open(self):
        c = self.greeted_client()
        self.assertEqual(self.server.stop(), 0)
        self.assertTrue(c.closed())


def client_from(port, source):
    """A client whose connection comes from the loopback address `source`."""
    sock = socket.socket()
    sock.settimeout(10)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return Client(port, sock=sock)


def wait_for_no_sessions(server):
    """Waits until the sessions opened so far (the start-up probe included) have ended."""
    deadline = time.time() + 10
    while "127.0.0.1" in server.ctl("sessions").stdout and time.time() < deadline:
        time.sleep(0.05)


class SessionLimit(ServerTest):
    def test_101st_client_is_refused(self):
        # One address each, so that the per-address limit plays no part.
        clients = []
        for i in range(100):
            c = client_from(self.server.port, f"127.0.1.{i + 1}")
            clients.append(c)
            self.assertTrue(c.line().startswith("+OK <"))
        extra = Client(self.server.port)
        self.assertEqual(extra.line(), "-ERR Sorry - server too busy at present: please try again later.\r\n")
        self.assertTrue(extra.closed())
        self.server.wait_console(r"Session limit \(100\) reached - refusing connection\.")
        for c in clients:
            c.command("QUIT")
            c.close()
        # Slots come back: a new client is served.
        deadline = time.time() + 10
        while True:
            c = Client(self.server.port)
            line = c.line()
            c.close()
            if line.startswith("+OK <") or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertTrue(line.startswith("+OK <"), line)


class SessionLimitSetting(unittest.TestCase):
    """[Host] Max_Sessions moves the session limit (100 without it, as SessionLimit shows): the
    limit holds at the set value, a reload changes it from the next connection on, and a value
    that is no number of sessions is refused with the reason while the old one stays."""

    BUSY = "-ERR Sorry - server too busy at present: please try again later.\r\n"

    def setUp(self):
        self.server = Server(settings=("Max_Sessions_Per_Address : 0", "[Host]", "Max_Sessions : 3"))
        self.addCleanup(self.server.cleanup)
        self.server.start()
        self.held = []
        self.addCleanup(lambda: [c.close() for c in self.held])
        wait_for_no_sessions(self.server)

    def hold(self, n):
        for _ in range(n):
            c = Client(self.server.port)
            self.held.append(c)
            self.assertTrue(c.line().startswith("+OK <"))

    def refused(self):
        extra = Client(self.server.port)
        self.addCleanup(extra.close)
        self.assertEqual(extra.line(), self.BUSY)
        self.assertTrue(extra.closed())

    def test_the_limit_holds_at_the_set_value_and_follows_a_reload(self):
        shown = run_corvane("config", "-n", base=self.server.base).stdout
        self.assertRegex(shown, r"\[Host\]\nMAX_SESSIONS = 3    # default: 100\n")
        self.server.wait_console(r"\[main\] open files: up to \d+ .*; sessions at once: up to 3\n")
        self.hold(3)
        self.refused()
        # Later refusals within the minute are only counted (refusal_log.h): this line is the first.
        self.server.wait_console(r"Session limit \(3\) reached - refusing connection\.")

        edit_ini(self.server, "Max_Sessions : 3", "Max_Sessions : 4")
        result = self.server.ctl("reload")
        self.assertIn("Max_Sessions 3 -> 4, in effect\n", result.stdout)
        self.hold(1)  # the three held sessions run on beside the new one
        self.refused()

        edit_ini(self.server, "Max_Sessions : 4", "Max_Sessions : 0")
        result = self.server.ctl("reload", check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("refused: [Host] Max_Sessions '0' is not a number of sessions from 1 to 100000; "
                      "4 stays in force\n", result.stderr)
        self.refused()

        # A lower limit ends no running session; new clients wait until enough have gone.
        edit_ini(self.server, "Max_Sessions : 0", "Max_Sessions : 2")
        self.assertIn("Max_Sessions 4 -> 2, in effect\n", self.server.ctl("reload").stdout)
        for c in self.held[:2]:
            self.assertTrue(c.command("CAPA").startswith("+OK"))
            c.multiline()
        self.refused()


class ParkedThreadsFollowTheLimit(unittest.TestCase):
    """Session threads that ended their session wait for the next client, as many as sessions
    may run (up to 256): with Max_Sessions above 100, more than 100 of them stay."""

    def test_threads_of_ended_sessions_stay_up_to_the_set_limit(self):
        server = Server(settings=("Max_Sessions_Per_Address : 0", "[Host]", "Max_Sessions : 300"))
        self.addCleanup(server.cleanup)
        server.start()
        clients = []
        self.addCleanup(lambda: [c.close() for c in clients])
        for _ in range(150):
            c = Client(server.port)
            clients.append(c)
            self.assertTrue(c.line().startswith("+OK <"))
        for c in clients:
            c.command("QUIT")
            c.close()
        wait_for_no_sessions(server)
        with open(f"/proc/{server.proc.pid}/status") as f:
            threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
        # A parked thread waits 10 s before it ends: they are all there still.
        self.assertGreaterEqual(threads, 150, "the threads of ended sessions did not wait for the next client")


def edit_ini(server, old, new):
    with open(server.path("CORVANE.INI")) as f:
        text = f.read()
    assert old in text, text
    with open(server.path("CORVANE.INI"), "w") as f:
        f.write(text.replace(old, new, 1))


class AddressLimit(unittest.TestCase):
    """The session slots are shared among addresses: on a server at most half full one address
    may open as many sessions as it likes (a busy office behind one address); past half each
    address holds only its share, so neither one address nor a handful of them take every
    slot, while whitelisted ranges and a share of 0 are exempt."""

    REFUSED = "-ERR Too many connections from your address - try again later.\r\n"

    def server(self, settings=(), acl=None):
        server = Server(settings=settings)
        self.addCleanup(server.cleanup)
        if acl is not None:
            with open(server.path("CORVANEP.ACL"), "w") as f:
                f.write("".join(line + "\n" for line in acl))
        server.start()
        wait_for_no_sessions(server)
        return server

    def hold(self, server, count, source="127.0.0.1"):
        clients = []
        for _ in range(count):
            c = client_from(server.port, source)
            self.addCleanup(c.close)
            self.assertTrue(c.line().startswith("+OK <"))
            clients.append(c)
        return clients

    def attempt(self, server, source):
        """One connection from `source`: the client if greeted, else None once refused."""
        c = client_from(server.port, source)
        self.addCleanup(c.close)
        line = c.line()
        if line.startswith("+OK <"):
            return c
        self.assertEqual(line, self.REFUSED)
        self.assertTrue(c.closed())
        return None

    def test_busy_office_on_an_idle_server(self):
        server = self.server()
        office = self.hold(server, 30)
        for c in office[:3]:
            self.assertEqual(c.command("USER nobody"), "+OK nobody is known here.\r\n")
        self.assertRegex(server.ctl("stats").stdout, r"2003 Connections refused: 0\b")

    def test_one_address_cannot_take_all_slots(self):
        server = self.server()
        held = []
        for _ in range(100):
            c = self.attempt(server, "127.0.0.1")
            if c is None:
                break
            held.append(c)
        self.assertEqual(len(held), 50, "one address gets half of the 100 slots")
        server.wait_console(r"Session limit per address \(10\) reached - refusing connection from 127\.0\.0\.1\.")
        self.assertRegex(server.ctl("stats").stdout, r"2003 Connections refused: 1\b")
        # Other addresses are served meanwhile, up to their own share, which shrinks as the
        # server fills (10 of the free slots' 50 at half, 9 when 41 are left).
        self.hold(server, 9, source="127.0.0.2")
        self.assertIsNone(self.attempt(server, "127.0.0.2"))
        self.hold(server, 1, source="127.0.0.3")

    def test_a_handful_of_addresses_leave_room_for_others(self):
        server = self.server()
        for a in range(11):  # eleven addresses with ten connections each
            for _ in range(10):
                self.attempt(server, f"127.0.2.{a + 1}")
        for i in range(10):
            self.hold(server, 1, source=f"127.0.3.{i + 1}")

    def test_slow_logins_end_while_nearly_full(self):
        server = self.server()
        early = self.hold(server, 1, source="127.0.5.1")[0]
        for i in range(89):  # 90 of 100 slots in use: nearly full
            self.hold(server, 1, source=f"127.0.4.{i + 1}")
        self.assertEqual(early.command("NOOP"), "-ERR Please login with USER and PASS first.\r\n")
        time.sleep(11)  # past the 10 seconds a login may take while nearly full
        self.assertEqual(early.command("NOOP"),
                         "-ERR Sorry - server too busy at present: please try again later.\r\n")
        self.assertTrue(early.closed())
        server.wait_console(r"Session from 127\.0\.5\.1 not logged in within 10 sec\. while the server is nearly "
                            r"full - closing\.")

    def test_whitelisted_and_unlimited(self):
        cases = [
            (("Max_Sessions_Per_Address : 2",), ["4 127.0.0.0 127.0.0.255"]),
            (("Max_Sessions_Per_Address : 0",), None),
        ]
        for settings, acl in cases:
            with self.subTest(settings=settings, acl=acl):
                server = self.server(settings, acl)
                self.hold(server, 60)
                self.assertRegex(server.ctl("stats").stdout, r"2003 Connections refused: 0\b")
                server.cleanup()

    def test_setting_is_keyed_and_saved(self):
        server = self.server(("Max_Sessions_Per_Address : 4",))
        self.assertIn("4", server.ctl("get", "max_sessions_per_address").stdout)
        server.ctl("set", "max_sessions_per_address", "1")
        self.hold(server, 50)
        # Past half, a share of 1: an address holding a session gets no second one.
        self.hold(server, 1, source="127.0.0.2")
        self.assertIsNone(self.attempt(server, "127.0.0.2"))
        server.ctl("save")
        with open(server.path("CORVANE.INI")) as f:
            self.assertRegex(f.read(), r"Max_Sessions_Per_Address : 1\n")


class RefusalFlood(unittest.TestCase):
    """A flood of refused connections logs a bounded number of lines: the first refusal of
    each kind and address in full (the rest are summed up once a minute), while the counters
    count every one."""

    def test_repeated_refusals_log_once(self):
        server = Server(settings=["Logfile : base:GENERAL.LOG"])
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANEP.ACL"), "w") as f:
            f.write("1 127.0.0.2\n")
        server.start()
        c = client_from(server.port, "127.0.0.3")
        self.assertTrue(c.line().startswith("+OK <"))
        self.assertEqual(c.command("X" * 191), "-ERR Attempted script kiddie attack: terminating connection.\r\n")
        c.close()
        # The session lists the address just after its reply: the flood starts once it is listed.
        server.wait_console(r"Host 127\.0\.0\.3 added to short-term blacklist", timeout=60)
        floods = [("127.0.0.3", "-ERR Your connection is temporarily blacklisted - try again later.\r\n"),
                  ("127.0.0.2", "-ERR Connection not accepted from this address.\r\n")]
        for source, want in floods:
            for _ in range(300):
                c = client_from(server.port, source)
                self.assertEqual(c.line(), want)
                c.close()
        self.assertRegex(server.ctl("stats").stdout, r"2008 Connections refused short-term: 300\b")
        with open(server.path("GENERAL.LOG"), errors="replace") as f:
            log = f.read()
        self.assertEqual(log.count("Connection refused short-term from 127.0.0.3"), 1, log[-2000:])
        self.assertEqual(log.count("Connection from 127.0.0.2 refused because of ACL entry."), 1, log[-2000:])
        console = server.console()
        self.assertEqual(console.count("Connection refused short-term from 127.0.0.3"), 1)
        self.assertEqual(console.count("Connection from 127.0.0.2 refused because of ACL entry."), 1)


class SessionLogs(unittest.TestCase):
    """Session logs are written for admitted sessions only and pruned after their retention."""

    def server(self, settings=(), acl=None, old_logs=()):
        server = Server()
        self.addCleanup(server.cleanup)
        self.logs = server.path("SESSIONS")
        os.makedirs(self.logs)
        now = time.time()
        for name, age_days in old_logs:
            path = os.path.join(self.logs, name)
            with open(path, "w") as f:
                f.write("old\n")
            os.utime(path, (now - age_days * 86400, now - age_days * 86400))
        server.write_ini(["Session_logging : base:SESSIONS", "Session_logmode : 1", *settings])
        if acl is not None:
            with open(server.path("CORVANEP.ACL"), "w") as f:
                f.write("".join(line + "\n" for line in acl))
        server.start()
        wait_for_no_sessions(server)
        return server

    def log_files(self):
        return sorted(os.listdir(self.logs))

    def test_refused_connections_leave_no_log(self):
        server = self.server(acl=["1 127.0.0.2"])
        self.assertEqual(len(self.log_files()), 1, "the start-up probe was admitted")
        held = []
        for _ in range(50):  # half of the slots: past it this address is refused
            c = client_from(server.port, "127.0.0.1")
            self.addCleanup(c.close)
            self.assertTrue(c.line().startswith("+OK <"))
            held.append(c)
        refusals = [("127.0.0.2", "-ERR Connection not accepted from this address.\r\n"),
                    ("127.0.0.1", AddressLimit.REFUSED)]
        for source, want in refusals * 3:
            c = client_from(server.port, source)
            self.assertEqual(c.line(), want)
            self.assertTrue(c.closed())
            c.close()
        for c in held:
            c.command("QUIT")
            self.assertTrue(c.closed())
        files = self.log_files()
        self.assertEqual(len(files), 51, files)
        for name in files:
            with open(os.path.join(self.logs, name), "rb") as f:
                self.assertIn(b"Connection from 127.0.0.1", f.read())

    def test_old_logs_are_pruned(self):
        old = [("CP00AAAA.LOG", 40), ("CP00BBBB.LOG", 20), ("NOTES.TXT", 400)]
        cases = [
            # (settings, the old logs left after a session)
            ((), ["CP00BBBB.LOG", "NOTES.TXT"]),
            (("Session_logdays : 10",), ["NOTES.TXT"]),
            (("Session_logdays : 0",), ["CP00AAAA.LOG", "CP00BBBB.LOG", "NOTES.TXT"]),
        ]
        for settings, left in cases:
            with self.subTest(settings=settings):
                server = self.server(settings, old_logs=old)
                kept = [name for name, _ in old if name in self.log_files()]
                self.assertEqual(kept, left)
                server.cleanup()

    def test_retention_is_keyed_and_saved(self):
        server = self.server(old_logs=[("CP00CCCC.LOG", 5)])
        self.assertIn("30", server.ctl("get", "session_logdays").stdout)
        server.ctl("set", "session_logdays", "2")
        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertNotIn("CP00CCCC.LOG", self.log_files())
        server.ctl("save")
        with open(server.path("CORVANE.INI")) as f:
            self.assertRegex(f.read(), r"Session_logdays : 2\n")


class AccessControl(unittest.TestCase):
    def run_with_acl(self, acl_lines, settings=()):
        server = Server(settings=settings)
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANEP.ACL"), "w") as f:
            f.write("".join(line + "\n" for line in acl_lines))
        server.start(wait=False)
        return server

    def first_line(self, server):
        deadline = time.time() + 15
        while True:
            try:
                c = Client(server.port)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        try:
            return c.line()
        finally:
            c.close()

    def test_narrowest_range_decides(self):
        cases = [
            # (ACL lines, what 127.0.0.1 sees)
            (["1 127.0.0.0 127.255.255.255"], "-ERR Connection not accepted from this address.\r\n"),
            (["1 127.0.0.0 127.255.255.255", "0 127.0.0.1"], "+OK <"),
            (["0 127.0.0.1", "1 127.0.0.0 127.255.255.255"], "+OK <"),
            (["0 127.0.0.0 127.255.255.255", "1 127.0.0.0 127.0.0.255"],
             "-ERR Connection not accepted from this address.\r\n"),
            (["1 127.0.0.0 127.0.0.255", "0 127.0.0.0 127.255.255.255"],
             "-ERR Connection not accepted from this address.\r\n"),
            (["1 0.0.0.0 255.255.255.255"], "-ERR Connection not accepted from this address.\r\n"),
            (["1 10.0.0.1"], "+OK <"),
        ]
        for acl, want in cases:
            with self.subTest(acl=acl):
                server = self.run_with_acl(acl)
                self.assertTrue(self.first_line(server).startswith(want))
                if want.startswith("-ERR"):
                    server.wait_console(r"Connection from 127\.0\.0\.1 refused because of ACL entry\.")
                server.cleanup()

    def test_whitelisted_address_is_never_blacklisted(self):
        server = self.run_with_acl(["4 127.0.0.1"])
        self.first_line(server)
        c = Client(server.port)
        c.line()
        self.assertEqual(c.command("Y" * 200),
                         "-ERR Attempted script kiddie attack: terminating connection.\r\n")
        c.close()
        self.assertTrue(self.first_line(server).startswith("+OK <"))


class PauseAndDisable(ServerTest):
    def test_pause_resume_disable_enable(self):
        state = self.server.ctl("state").stdout
        self.assertIn("0x10081", state.lower())
        self.server.ctl("pause")
        c = self.client()
        self.assertEqual(c.line(), "-ERR Server temporarily unavailable - please try later.\r\n")
        self.assertTrue(c.closed())
        self.server.ctl("resume")
        self.greeted_client().command("QUIT")

        self.server.ctl("disable")
        deadline = time.time() + 5
        refused = False
        while time.time() < deadline and not refused:
            try:
                socket.create_connection(("127.0.0.1", self.server.port), timeout=1).close()
                time.sleep(0.05)
            except ConnectionRefusedError:
                refused = True
        self.assertTrue(refused, "listening socket still open while disabled")
        self.server.ctl("enable")
        self.server.wait_listening()


class Startup(unittest.TestCase):
    def test_fatal_ini_errors(self):
        cases = [
            (None, "Fatal error: unable to open CORVANE.INI"),
            ("[CorvaneP]\nServer_Port: 1\n", "Fatal error: no GENERAL section in CORVANE.INI."),
        ]
        for text, want in cases:
            with self.subTest(want=want):
                server = Server()
                self.addCleanup(server.cleanup)
                ini = server.path("CORVANE.INI")
                os.remove(ini)
                if text is not None:
                    with open(ini, "w") as f:
                        f.write(text)
                server.start(wait=False)
                code = server.proc.wait(timeout=20)
                server._reader.join(timeout=5)
                self.assertNotEqual(code, 0)
                self.assertIn(want, server.console())

    def test_unknown_keyword_warning_and_general_log(self):
        server = Server(settings=["Switch : 1", "Logfile : base:GENERAL.LOG"])
        self.addCleanup(server.cleanup)
        server.start()
        server.wait_console(r"Warning: unknown keyword 'Switch' in CORVANE\.INI\.")
        c = Client(server.port)
        c.line()
        c.command("QUIT")
        c.close()
        log_path = server.path("GENERAL.LOG")
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(log_path) and b"sec. elapsed" in open(log_path, "rb").read():
                break
            time.sleep(0.05)
        data = open(log_path, "rb").read()
        self.assertIn(b"Connection from 127.0.0.1, ", data)
        self.assertNotIn(b"\r", data)
        self.assertNotIn(b"\x01", data)

    def test_garbage_configuration_files_load(self):
        server = Server()
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANE.INI"), "wb") as f:
            f.write(b"\x00\xff\n[GENERAL]\nMYNAME: pop.test\n" + b"A" * 5000 + b"\n[CorvaneP]\n"
                    + f"Server_Port: {server.port}\nInterface : 127.0.0.1\n".encode()
                    + b"no separator here\n:\n\x00Timeout\n" + b"Q" * 300 + b": 5\n")
        with open(server.path("CORVANEP.ACL"), "wb") as f:
            f.write(b"garbage\n\x00\x00\n1\n" + b"9" * 400 + b"\n1 300.1.1.1 ; odd\n")
        with open(server.path("POP3.PRO"), "wb") as f:
            f.write(b"\x00\x00Mark read\nSHOW READ:\n" + b"Z" * 3000 + b":Y\n")
        server.start()
        c = Client(server.port)
        self.assertTrue(c.line().startswith("+OK <"))
        c.close()


if __name__ == "__main__":
    unittest.main()
