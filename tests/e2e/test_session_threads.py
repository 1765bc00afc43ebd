"""Session threads that wait for the next client: a client that comes after the last session
ended is served by that session's thread (no new thread appears in /proc), whatever the
last session left behind on it (a failed handshake, an attack, STLS, a failed login); a
changed Stack setting gets a new thread; a disable lets the waiting threads go, and an
enable serves again. Every wait is bounded."""

import os
import socket
import ssl
import time
import unittest

from harness import Client, Server, free_port
from test_tls import client_context, make_certificate


def wait_until(predicate, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class SessionThreads(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("bob", "secret")])
        self.addCleanup(self.server.cleanup)
        cert = self.server.path("SERVER.PEM")
        make_certificate(cert)
        self.tls_port = free_port()
        self.server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {self.tls_port}",
                               "SSLD_Interface : 127.0.0.1"])
        self.server.start()

    # -- helpers -------------------------------------------------------------------------
    def tasks(self):
        return set(os.listdir(f"/proc/{self.server.proc.pid}/task"))

    def idle(self):
        """True once the server counts no session (its thread then parks at once)."""
        return wait_until(lambda: "idle" in self.server.ctl("state").stdout)

    def login(self, c, password="secret"):
        self.assertEqual(c.command("USER bob"), "+OK bob is known here.\r\n")
        return c.command("PASS " + password)

    def plain(self):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK <"))
        return c

    def direct_tls(self):
        raw = socket.create_connection(("127.0.0.1", self.tls_port), timeout=10)
        tls = client_context().wrap_socket(raw, server_hostname="localhost")
        c = Client(self.tls_port, sock=tls)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK <"))
        return c

    def good_session(self, c):
        self.assertTrue(self.login(c).startswith("+OK Welcome!"))
        self.assertTrue(c.command("STAT").startswith("+OK 0 0"))
        self.assertTrue(c.command("QUIT").startswith("+OK"))
        self.assertTrue(c.closed())

    def served_by_a_waiting_thread(self, open_session):
        """Opens a session once the last one has ended; true when no thread was added for it."""
        self.assertTrue(self.idle())
        before = self.tasks()
        c = open_session()
        added = self.tasks() - before
        self.good_session(c)
        return not added

    # -- what the last session leaves behind ------------------------------------------------
    def failed_handshake(self):
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as s:
            s.sendall(b"\x16\x03\x01\x00\x05hello, this is no client hello\r\n")
            s.settimeout(10)
            try:
                while s.recv(4096):
                    pass
            except OSError:
                pass

    def attack(self):
        c = self.plain()
        c.send("USER " + "x" * 400 + "\r\n")
        self.assertIn("-ERR", c.line())
        self.assertTrue(c.closed())

    def stls(self):
        c = self.plain()
        self.assertTrue(c.command("STLS").startswith("+OK"))
        tls = client_context().wrap_socket(c.sock, server_hostname="localhost")
        c = Client(self.server.port, sock=tls)
        self.addCleanup(c.close)
        self.good_session(c)

    def wrong_password(self):
        c = self.plain()
        self.assertTrue(self.login(c, "wrong").startswith("-ERR"))
        self.assertTrue(c.command("QUIT").startswith("+OK"))
        self.assertTrue(c.closed())

    # -- tests -----------------------------------------------------------------------------
    def test_a_waiting_thread_serves_the_next_client_whatever_the_last_session_left(self):
        self.good_session(self.plain())  # a session thread exists and waits
        for what in (self.failed_handshake, self.attack, self.stls, self.wrong_password):
            with self.subTest(after=what.__name__):
                what()
                # The blacklist entry of the attack would refuse the next plain client.
                self.server.ctl("blacklist", "clear")
                self.assertTrue(self.served_by_a_waiting_thread(self.plain))
                self.assertTrue(self.served_by_a_waiting_thread(self.direct_tls))

    def test_a_changed_stack_setting_gets_a_new_thread(self):
        self.good_session(self.plain())
        self.assertTrue(self.served_by_a_waiting_thread(self.plain))
        self.server.ctl("set", "stack", "65536")
        self.assertFalse(self.served_by_a_waiting_thread(self.plain))
        self.assertTrue(self.served_by_a_waiting_thread(self.plain))  # that size waits now

    def test_disable_lets_waiting_threads_go_and_enable_serves_again(self):
        clients = [self.plain() for _ in range(4)]
        for c in clients:
            self.good_session(c)
        self.assertTrue(self.idle())
        with_waiting = len(self.tasks())
        self.server.ctl("disable")
        self.assertTrue(wait_until(lambda: len(self.tasks()) <= with_waiting - 4),
                        f"{len(self.tasks())} threads, {with_waiting} with the waiting ones")
        self.server.ctl("enable")
        self.assertTrue(wait_until(lambda: "listening " in self.server.ctl("state").stdout))
        self.good_session(self.plain())
        self.assertEqual(self.server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
