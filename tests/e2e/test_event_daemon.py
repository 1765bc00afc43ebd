"""The Event Daemon end to end, through a test extension loaded by the host: refusals,
line rewriting, ending a session, header additions."""

import os
import unittest

from harness import Client, Server

EXTENSION = os.environ.get("CORVANE_TEST_EXTENSION_SO", "")


@unittest.skipUnless(EXTENSION and os.path.exists(EXTENSION), "test extension not built")
class EventDaemon(unittest.TestCase):
    def start(self, mode):
        os.environ["CORVANE_TEST_EXTENSION"] = mode
        self.addCleanup(os.environ.pop, "CORVANE_TEST_EXTENSION", None)
        server = Server(general=("MYNAME: pop.test",), users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[EventDaemon]\nExtension: {EXTENSION}\n")
        server.start(wait=False)
        return server

    def connect(self, server):
        import time
        deadline = time.time() + 15
        while True:
            try:
                return Client(server.port)
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)

    def test_connect_answer_minus_3_refuses_and_blacklists(self):
        server = self.start("refuse-connect-3")
        c = self.connect(server)
        self.assertEqual(c.line(), "-ERR Sorry - unwilling to accept your connection for policy reasons.\r\n")
        server.wait_console(r"Connection from 127\.0\.0\.1 rejected by Event Daemon")
        server.wait_console(r"Host 127\.0\.0\.1 added to short-term blacklist")

    def test_admit_refusal_sends_the_extension_text(self):
        server = self.start("refuse-admit")
        c = self.connect(server)
        self.assertEqual(c.line(), "-ERR Go away, said the extension.\r\n")
        self.assertTrue(c.closed())

    def test_refusal_text_without_its_line_ends(self):
        policy = "-ERR Sorry - unwilling to accept your connection for policy reasons.\r\n"
        cases = [
            # (the extension's text, what the client receives)
            ("\r\n-ERR Go away.\r\n", "-ERR Go away.\r\n"),
            ("\n\r\n-ERR Go away.", "-ERR Go away.\r\n"),
            ("-ERR One line.\r\n-ERR Not this one.\r\n", "-ERR One line.\r\n"),
            ("\r\n", policy),
            ("\n\r\r\n", policy),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                os.environ["CORVANE_TEST_REFUSAL"] = text
                self.addCleanup(os.environ.pop, "CORVANE_TEST_REFUSAL", None)
                server = self.start("refuse-admit")
                c = self.connect(server)
                self.assertEqual(c.line(), want)
                self.assertTrue(c.closed())
                server.cleanup()

    def test_ten_rewrites_end_in_the_internal_error(self):
        server = self.start("rewrite-forever")
        c = self.connect(server)
        c.line()
        self.assertEqual(c.command("NOOP"), "-ERR Sorry, internal software error: please try again later.\r\n")
        self.assertTrue(c.closed())
        server.wait_console(r"Race condition in CPEVT_COMMAND processing\.")

    def test_answer_3_ends_without_closing_line(self):
        server = self.start("end-on-noop")
        c = self.connect(server)
        c.line()
        c.send("NOOP\r\n")
        self.assertTrue(c.closed())
        self.assertEqual(c.buffer, b"")


if __name__ == "__main__":
    unittest.main()
