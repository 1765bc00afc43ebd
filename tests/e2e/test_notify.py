"""Readiness for a Type=notify unit: `serve` sends READY=1 to NOTIFY_SOCKET once it serves,
and STOPPING=1 when SIGTERM ends it."""

import os
import socket
import tempfile
import unittest
from unittest import mock

from harness import Server


class Notify(unittest.TestCase):
    def test_ready_then_stopping(self):
        folder = tempfile.mkdtemp(prefix="corvane-notify-")
        path = os.path.join(folder, "notify")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        sock.bind(path)
        sock.settimeout(15)
        server = Server(users=[("bob", "pw")])
        self.addCleanup(server.cleanup)
        with mock.patch.dict(os.environ, {"NOTIFY_SOCKET": path}):
            server.start(wait=False)
        ready = sock.recv(4096).decode()
        self.assertIn("READY=1", ready)
        self.assertIn("STATUS=Listening on 127.0.0.1:", ready)
        server.wait_listening()
        self.assertEqual(server.stop(), 0)
        self.assertIn("STOPPING=1", sock.recv(4096).decode())
        os.unlink(path)
        os.rmdir(folder)


if __name__ == "__main__":
    unittest.main()
