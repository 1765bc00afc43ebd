"""Large messages through the real server, over plain TCP, STLS and direct TLS: RETR and TOP
give, byte for byte, what the line rule makes of the stored file (a dot at a line start
stuffed, a bare LF or a missing last line end sent as CR LF, a lone CR kept), whether the body
leaves in blocks straight from the file or line by line; the octets RETR sends, the stuffing
dots taken out, are as many as LIST gives for a file with CR LF line ends throughout."""

import os
import socket
import ssl
import unittest

from harness import KEEP_MAILDROP, Server, free_port
from test_tls import client_context, make_certificate

EDGE = 256 * 1024  # where the server's read blocks end


def body(size, odd=b"", at=()):
    """Lines of 76 characters (an attachment's shape), with `odd` put in at the first line
    start at or after each offset in `at`."""
    out, places = [], sorted(at)
    length, i = 0, 0
    while length < size:
        if places and length >= places[0]:
            out.append(odd)
            length += len(odd)
            places.pop(0)
        line = bytes([65 + i % 26]) * 74 + b"%d=\r\n" % (i % 10)
        out.append(line)
        length += len(line)
        i += 1
    return b"".join(out)


HEAD = b"From: big@example.org\r\n.Subject: dotted\r\n\r\n"
MESSAGES = [
    ("as stored", HEAD + body(3 * EDGE)),
    ("dots at line starts", HEAD + body(3 * EDGE, b".dot\r\n", (EDGE - 80, EDGE, 2 * EDGE - 1))),
    ("lone dot lines", HEAD + body(2 * EDGE, b".\r\n", (EDGE // 2, EDGE + 7))),
    ("bare LF lines", HEAD + body(2 * EDGE, b"bare\n", (100, EDGE - 3, EDGE + 5000))),
    ("lone CRs", HEAD + body(2 * EDGE, b"lone\rcr\r\n", (1000, EDGE))),
    ("no last line end", HEAD + body(2 * EDGE) + b"the last line, without its end"),
]


def model(data, limit=None):
    """What RETR (limit None) or TOP (limit body lines) sends after its +OK line."""
    out, in_header, count = [], True, 0
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()  # the file ended with its line end
    for line in lines:
        if not in_header and limit is not None and count >= limit:
            break
        if line.endswith(b"\r"):
            line = line[:-1]
        if not in_header:
            count += 1
        elif line == b"":
            in_header = False
        out.append((b"." if line.startswith(b".") else b"") + line + b"\r\n")
    return b"".join(out) + b".\r\n"


class Wire:
    """A client that reads the bytes of a reply as they come."""

    def __init__(self, sock):
        self.sock, self.buffer = sock, b""

    def line(self):
        while b"\r\n" not in self.buffer:
            self._more()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()

    def reply_body(self):
        """Everything up to and with the end line, as it came."""
        while not (self.buffer.startswith(b".\r\n") or b"\r\n.\r\n" in self.buffer):
            self._more()
        end = 3 if self.buffer.startswith(b".\r\n") else self.buffer.index(b"\r\n.\r\n") + 5
        data, self.buffer = self.buffer[:end], self.buffer[end:]
        return data

    def _more(self):
        chunk = self.sock.recv(1 << 20)  # each recv waits at most the socket's time-out
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk


class LargeMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(users=[("bob", "secret")], profile=KEEP_MAILDROP)
        cert = cls.server.path("SERVER.PEM")
        make_certificate(cert)
        cls.tls_port = free_port()
        cls.server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {cls.tls_port}",
                              "SSLD_Interface : 127.0.0.1"])
        folder = cls.server.path("MAIL", "bob")
        os.makedirs(folder, exist_ok=True)
        for i, (_, data) in enumerate(MESSAGES):  # stored as they are: no delivery rewrites them
            with open(os.path.join(folder, "BIG%05d.CNM" % i), "wb") as f:
                f.write(data)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.cleanup()

    def connect(self, how):
        sock = socket.create_connection(("127.0.0.1", self.tls_port if how == "direct TLS" else self.server.port),
                                        timeout=20)
        if how == "direct TLS":
            sock = client_context().wrap_socket(sock)
        wire = Wire(sock)
        self.addCleanup(sock.close)
        self.assertTrue(wire.line().startswith(b"+OK"))
        if how == "STLS":
            self.assertTrue(wire.command("STLS").startswith(b"+OK"))
            wire.sock = client_context().wrap_socket(sock)
            self.addCleanup(wire.sock.close)
        self.assertTrue(wire.command("USER bob").startswith(b"+OK"))
        self.assertTrue(wire.command("PASS secret").startswith(b"+OK"))
        return wire

    def test_retr_and_top_byte_for_byte(self):
        for how in ("plain", "STLS", "direct TLS"):
            wire = self.connect(how)
            for number, (name, data) in enumerate(MESSAGES, 1):
                with self.subTest(how=how, message=name):
                    self.assertEqual(wire.command("RETR %d" % number), b"+OK Here it comes...")
                    got = wire.reply_body()
                    self.assertEqual(len(got), len(model(data)))
                    self.assertTrue(got == model(data))
                    if data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""):
                        size = int(wire.command("LIST %d" % number).split()[2])
                        dots = got.count(b"\r\n.") + got.startswith(b".") - 1  # less the end line's
                        self.assertEqual(len(got) - 3 - dots, size)
                    for count in (0, 5):
                        self.assertEqual(wire.command("TOP %d %d" % (number, count)), b"+OK Here it comes...")
                        self.assertTrue(wire.reply_body() == model(data, count), "TOP %d" % count)
            self.assertTrue(wire.command("QUIT").startswith(b"+OK"))


if __name__ == "__main__":
    unittest.main()
