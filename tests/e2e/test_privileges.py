"""Privileges: started as root with [Host] User, `serve` loads a root-only certificate, drops
to that user and group (no supplementary groups, only CAP_NET_BIND_SERVICE kept) before the
first client, and still serves mail, STLS and a reopened low port; whatever the server trusts
that any user can write (base directory, settings, users, maildrops, queue, certificate,
extensions, local directory) is refused by name, and secrets or mail that every local user can
read are warned about."""

import os
import re
import socket
import ssl
import subprocess
import time
import unittest

from harness import CORVANE, Client, Server
from test_startup import serve_until_exit
from test_tls import client_context, make_certificate

RUN_USER = "corvane-e2e"


def throwaway_user():
    """A system user of our own (made once per machine); its uid and gid."""
    result = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                             "--shell", "/usr/sbin/nologin", RUN_USER], capture_output=True, text=True, timeout=60)
    if result.returncode not in (0, 9):  # 9: the user exists already
        raise AssertionError("useradd: " + result.stderr)
    ids = subprocess.run(["id", "-u", RUN_USER], capture_output=True, text=True, check=True).stdout.strip(), \
        subprocess.run(["id", "-g", RUN_USER], capture_output=True, text=True, check=True).stdout.strip()
    return int(ids[0]), int(ids[1])


def free_low_port():
    for port in range(999, 899, -1):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise unittest.SkipTest("no free port below 1024")


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split(":", 1)[1].split()
    return None


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class DropToUser(unittest.TestCase):
    def test_runs_as_the_configured_user_and_still_serves(self):
        uid, gid = throwaway_user()
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        server.port = free_low_port()
        keys = os.path.join(server.dir, "keys")
        os.mkdir(keys, 0o700)  # root's: the server's user can neither list nor read it
        cert = os.path.join(keys, "SERVER.PEM")
        make_certificate(cert)
        server.write_ini(["SSL_Mode : 1", f"SSL_Certfile : {cert}", "[Host]", f"User : {RUN_USER}"])
        subprocess.run([CORVANE, "deliver", "bob", "--base", server.base],
                       input=b"Subject: hi\r\n\r\nbody\r\n", check=True, capture_output=True, timeout=30)
        subprocess.run(["chown", "-R", f"{uid}:{gid}", server.base], check=True)
        os.chown(server.dir, uid, gid)  # the way to the base directory; keys/ inside stays root's
        server.start()

        pid = server.proc.pid
        self.assertEqual(status_field(pid, "Uid"), [str(uid)] * 4)
        self.assertEqual(status_field(pid, "Gid"), [str(gid)] * 4)
        self.assertEqual(status_field(pid, "Groups"), [])
        self.assertEqual(int(status_field(pid, "CapEff")[0], 16), 1 << 10)  # CAP_NET_BIND_SERVICE only
        self.assertEqual(int(status_field(pid, "CapPrm")[0], 16), 1 << 10)
        # The certificate that the user cannot reach was loaded before the drop, and is not
        # reported as a failure while the loaded copy serves.
        self.assertNotRegex(server.console(), r"Cannot use the TLS certificate")
        self.assertRegex(server.console(), rf"Running as user {RUN_USER} \(uid {uid}, gid {gid}, no supplementary")

        c = Client(server.port)
        self.addCleanup(c.close)
        c.line()
        self.assertTrue(c.command("STLS").startswith("+OK"))
        tls = client_context().wrap_socket(c.sock)
        c.sock = tls
        self.assertTrue(c.command("USER bob").startswith("+OK"))
        reply = c.command("PASS secret")
        self.assertTrue(reply.startswith("+OK"), reply + server.console())
        self.assertTrue(c.command("RETR 1").startswith("+OK"))
        self.assertIn("body\r\n", c.multiline())
        c.command("QUIT")

        # The low port reopens after disable/enable without root.
        server.ctl("disable")
        deadline = time.time() + 10
        while "listening " in server.ctl("state").stdout and time.time() < deadline:
            time.sleep(0.05)
        server.ctl("enable")
        server.wait_console(rf"\[main\] Listening on 127\.0\.0\.1:{server.port} \(POP3, STLS offered\)\n")
        self.assertNotIn("NOT SERVED", server.ctl("state").stdout)
        self.assertEqual(server.stop(), 0)


class WritableByOthers(unittest.TestCase):
    @staticmethod
    def append_ini(server, text):
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(text)

    def certificate(self, server):
        path = server.path("SERVER.PEM")
        make_certificate(path)
        self.append_ini(server, f"SSL_Certfile : {path}\n")
        return path

    def extension(self, server, name):
        folder = os.path.join(server.dir, "extensions")
        os.makedirs(folder, 0o755, exist_ok=True)
        library = os.path.join(folder, "extension.so")
        with open(library, "wb") as f:
            f.write(b"\x7fELF")
        self.append_ini(server, f"[EventDaemon]\nExtension : {library}\n")
        return library if name == "library" else folder

    def local_dir(self, server):
        os.mkdir(server.path("LOCAL"), 0o700)
        self.append_ini(server, "[Host]\nLocal_Dir : LOCAL\n")
        return server.path("LOCAL")

    def test_refused_by_name(self):
        def acl(server):
            with open(server.path("CORVANEP.ACL"), "w") as f:
                f.write("")
            return server.path("CORVANEP.ACL")

        cases = [
            ("base directory", lambda server: server.base),
            ("CORVANE.INI", lambda server: server.path("CORVANE.INI")),
            ("CORVANE.USR", lambda server: server.path("CORVANE.USR")),
            ("maildrops' directory", lambda server: server.path("MAIL")),
            ("a maildrop", lambda server: server.path("MAIL", "bob")),
            ("queue", lambda server: server.path("QUEUE")),
            ("connection control list", acl),
            ("certificate", self.certificate),
            ("extension", lambda server: self.extension(server, "library")),
            ("extension's directory", lambda server: self.extension(server, "directory")),
            ("local directory", self.local_dir),
        ]
        for label, make in cases:
            with self.subTest(label):
                server = Server(users=[("bob", "secret")])
                path = make(server)
                os.chmod(path, os.stat(path).st_mode | 0o002)
                code, console = serve_until_exit(server)
                server.cleanup()
                self.assertEqual(code, 1, console)
                self.assertRegex(console, rf"refusing to serve: {re.escape(os.path.realpath(path))} can be "
                                          rf"written by any user \(mode 0\d\d[2367]\)")

    def test_secrets_and_mail_others_can_read_are_warned_about(self):
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        os.chmod(server.base, 0o755)
        os.chmod(server.path("CORVANE.USR"), 0o644)
        os.chmod(server.path("MAIL", "bob"), 0o705)
        os.chmod(self.certificate(server), 0o644)
        server.start()
        for path, text in [
            (server.base, "is open to every local user (mode 0755), but holds the server's files"),
            (server.path("CORVANE.USR"), "is readable by every local user, but holds the users' passwords"),
            (server.path("MAIL", "bob"), "is open to every local user (mode 0705), but holds mail"),
            (server.path("SERVER.PEM"), "is readable by every local user, but holds the private key"),
        ]:
            server.wait_console(rf"Warning: {re.escape(os.path.realpath(path))} {re.escape(text)}")
        c = Client(server.port)
        self.assertTrue(c.line().startswith("+OK"))
        c.close()
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main()
