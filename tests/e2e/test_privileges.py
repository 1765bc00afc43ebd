"""Privileges: started as root with [Host] User, `serve` loads a root-only certificate, drops
to that user and group (no supplementary groups, only CAP_NET_BIND_SERVICE kept) before the
first client, and still serves mail, STLS and a reopened low port; whatever the server trusts
that any user can write (base directory, settings, users, maildrops, queue, certificate,
extensions, local directory) is refused by name, and secrets or mail that every local user can
read are warned about. Root trusts only root: nothing that the server's user can write or name
(extensions, the local directory, the queue's Sendmail and job files, links in a maildrop) is
loaded, handed over, run or followed as root."""

import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import CORVANE, Client, Server, claim_port, run_corvane
from test_startup import serve_until_exit
from test_tls import client_context, make_certificate

RUN_USER = "corvane-e2e"


def user_exists():
    return subprocess.run(["id", "-u", RUN_USER], capture_output=True).returncode == 0


def throwaway_user():
    """A system user of our own (made once per machine); its uid and gid. Test runs started
    together (one per build) may each try to make it: one of them makes it, and useradd of
    another finds it made or the user files locked for a moment."""
    deadline = time.time() + 60
    while not user_exists():
        result = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                 "/nonexistent", "--shell", "/usr/sbin/nologin", RUN_USER], capture_output=True,
                                text=True, timeout=60)
        if result.returncode in (0, 9):  # 9: the user exists already
            break
        if time.time() > deadline:
            raise AssertionError("useradd: " + result.stderr)
        time.sleep(0.2)
    ids = subprocess.run(["id", "-u", RUN_USER], capture_output=True, text=True, check=True).stdout.strip(), \
        subprocess.run(["id", "-g", RUN_USER], capture_output=True, text=True, check=True).stdout.strip()
    return int(ids[0]), int(ids[1])


def free_low_port():
    """A port below 1024 that is free now and claimed against the test runs beside this one."""
    for port in range(999, 899, -1):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        if claim_port(port):
            return port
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
        subprocess.run(["chown", "-R", f"{uid}:{gid}", server.base], check=True)
        os.chown(server.dir, uid, gid)  # the way to the base directory; keys/ inside stays root's
        # Run as root, deliver works as the server's user in the server's user's maildrop.
        subprocess.run([CORVANE, "deliver", "bob", "--base", server.base],
                       input=b"Subject: hi\r\n\r\nbody\r\n", check=True, capture_output=True, timeout=30)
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
        listening = rf"\[main\] Listening on 127\.0\.0\.1:{server.port} \(POP3, STLS offered\)\n"
        opened = len(re.findall(listening, server.console()))
        server.ctl("disable")
        deadline = time.time() + 60
        while "listening " in server.ctl("state").stdout:
            self.assertLess(time.time(), deadline, "the listener stayed open after disable")
            time.sleep(0.05)
        server.ctl("enable")
        # The line of the reopened listener, not the one of the start-up.
        server.wait_console(rf"(?s)({listening}.*){{{opened + 1}}}", timeout=60)
        self.assertNotIn("NOT SERVED", server.ctl("state").stdout)
        c = Client(server.port)
        self.addCleanup(c.close)
        self.assertTrue(c.line().startswith("+OK"), "served on the reopened low port")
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


EXTENSION = os.environ.get("CORVANE_TEST_EXTENSION_SO", "")


def secret_file(test):
    """A root-only file (0600, in a 0700 directory of root's) holding a secret; its path."""
    folder = tempfile.mkdtemp(prefix="corvane-root-")
    test.addCleanup(shutil.rmtree, folder, True)
    path = os.path.join(folder, "secret")
    with open(path, "w") as f:
        f.write("TOP-SECRET\n")
    os.chmod(path, 0o600)
    return path


def as_user(uid, gid):
    def become():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return become


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class RootTrustsOnlyRoot(unittest.TestCase):
    def users_base(self, ini=()):
        """A base directory of the server's user (and the way to it), with user bob and the
        [Host] User line plus `ini` lines appended."""
        self.uid, self.gid = throwaway_user()
        server = Server(users=[("bob", "secret")])
        self.addCleanup(server.cleanup)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write("\n".join(["[Host]", f"User : {RUN_USER}", *ini]) + "\n")
        subprocess.run(["chown", "-R", "-h", f"{self.uid}:{self.gid}", server.dir], check=True)
        return server

    def test_an_extension_is_loaded_as_the_servers_user_or_only_if_root_alone_controls_it(self):
        if not (EXTENSION and os.path.exists(EXTENSION)):
            self.skipTest("test extension not built")
        marker = tempfile.mktemp(prefix="corvane-marker-")
        self.addCleanup(lambda: os.path.exists(marker) and os.unlink(marker))
        os.environ["CORVANE_TEST_MARKER"] = marker
        self.addCleanup(os.environ.pop, "CORVANE_TEST_MARKER", None)

        # Started as root with [Host] User: the constructor of a library the server's user
        # put in place runs with the server's user's rights, never root's.
        server = self.users_base()
        planted = os.path.join(server.dir, "mine.so")
        shutil.copy(EXTENSION, planted)
        os.chown(planted, self.uid, self.gid)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[EventDaemon]\nExtension: {planted}\n")
        os.chmod(os.path.dirname(marker), 0o1777)  # /tmp: the server's user may write the marker
        server.start()
        server.stop()
        with open(marker) as f:
            self.assertEqual(f.read(), f"uid {self.uid}\n")
        os.unlink(marker)

        # Run as root throughout (no user to become), it refuses what others could change.
        rooted = Server(users=[("bob", "secret")])
        self.addCleanup(rooted.cleanup)
        os.chown(os.path.dirname(planted), self.uid, self.gid)
        with open(rooted.path("CORVANE.INI"), "a") as f:
            f.write(f"[EventDaemon]\nExtension: {planted}\n")
        code, console = serve_until_exit(rooted)
        self.assertEqual(code, 1, console)
        self.assertIn(f"refusing to load event extension {planted} as root: ", console)
        self.assertFalse(os.path.exists(marker), "the extension ran as root")

    def test_a_settings_file_the_servers_user_controls_names_no_other_account(self):
        for lines, refusal in ((["User : nobody"], "refusing to run as nobody: "),
                               ([f"User : {RUN_USER}", "Group : daemon"],
                                f"refusing to run as {RUN_USER} with group ")):
            with self.subTest(lines):
                server = self.users_base()
                with open(server.path("CORVANE.INI"), "a") as f:
                    f.write("\n".join(["[Host]", *lines]) + "\n")
                for command in (["serve"], ["queue", "list"]):
                    result = subprocess.run([CORVANE, *command, "--base", server.base], capture_output=True,
                                            text=True, timeout=30)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(refusal, result.stderr)

    def test_the_local_directory_is_made_by_the_servers_user_and_never_handed_over(self):
        # A root directory named as the local directory stays root's; the server, already
        # its own user, cannot use it and says so.
        rootdir = tempfile.mkdtemp(prefix="corvane-rootdir-")
        self.addCleanup(shutil.rmtree, rootdir, True)
        os.chmod(rootdir, 0o755)
        server = self.users_base([f"Local_Dir : {rootdir}"])
        code, console = serve_until_exit(server)
        self.assertEqual(code, 1, console)
        self.assertEqual(os.stat(rootdir).st_uid, 0, "the local directory was given away")
        self.assertEqual(os.listdir(rootdir), [])
        self.assertIn(f"cannot create {rootdir}/SCRATCH: Permission denied", console)

        # One it may make is made, and owned, by the server's user.
        local = os.path.join(server.dir, "hosts", "here")
        os.mkdir(os.path.dirname(local))
        os.chown(os.path.dirname(local), self.uid, self.gid)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Host]\nLocal_Dir : {local}\n")
        server.start()
        for name in ("", "corvane.pid", "corvane.ctl", "SCRATCH"):
            with self.subTest(name or "local directory"):
                self.assertEqual(os.lstat(os.path.join(local, name)).st_uid, self.uid)
        self.assertEqual(server.stop(), 0)

    def test_queue_commands_work_as_the_servers_user_and_follow_no_link(self):
        server = self.users_base()
        record = os.path.join(server.dir, "sent")
        sendmail = os.path.join(server.dir, "sendmail")
        with open(sendmail, "w") as f:
            f.write(f'#!/bin/sh\n{{ echo "uid $(id -u)"; cat; }} >> {record}\n')
        os.chmod(sendmail, 0o755)
        with open(server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Queue]\nSendmail : {sendmail}\n")
        secret = secret_file(self)
        queue = server.path("QUEUE")
        os.makedirs(queue, exist_ok=True)
        for job, text in (("00000001", "fine"), ("00000002", None)):
            with open(os.path.join(queue, job + ".JOB"), "w") as f:
                f.write("S alice\nR carol@remote.example\n")
            if text:
                with open(os.path.join(queue, job + ".MSG"), "w") as f:
                    f.write(f"Subject: {job}\r\n\r\n{text}\r\n")
            else:
                os.symlink(secret, os.path.join(queue, job + ".MSG"))
        subprocess.run(["chown", "-R", "-h", f"{self.uid}:{self.gid}", server.dir], check=True)

        flush = run_corvane("queue", "flush", base=server.base)
        with open(record) as f:
            sent = f.read()
        self.assertEqual(re.findall(r"^uid (\d+)$", sent, re.M), [str(self.uid)], sent)
        self.assertIn("fine", sent)
        self.assertNotIn("TOP-SECRET", sent)
        self.assertIn("00000002.MSG is a symbolic link or not a regular file", flush.stdout)
        self.assertNotIn("TOP-SECRET", run_corvane("queue", "show", "00000002", base=server.base,
                                                   check=False).stdout)
        run_corvane("queue", "delete", "00000002", base=server.base)
        self.assertEqual(os.listdir(queue), [])
        with open(secret) as f:
            self.assertEqual(f.read(), "TOP-SECRET\n")

    def test_deliver_writes_nothing_through_a_link_and_still_delivers(self):
        server = self.users_base()
        secret = secret_file(self)
        drop = server.path("MAIL", "bob")
        os.makedirs(drop, exist_ok=True)
        os.symlink(secret, os.path.join(drop, "CORVANE.SEQ"))
        subprocess.run(["chown", "-R", "-h", f"{self.uid}:{self.gid}", server.dir], check=True)
        message = b"Subject: hi\r\n\r\nbody\r\n"
        linked = subprocess.run([CORVANE, "deliver", "bob", "--base", server.base], input=message,
                                capture_output=True, timeout=30)
        self.assertEqual(linked.returncode, 75, linked.stderr)
        with open(secret) as f:
            self.assertEqual(f.read(), "TOP-SECRET\n")
        self.assertEqual([n for n in os.listdir(drop) if n.endswith(".CNM")], [])

        # Without the link, root's delivery stores the message as the server's user, and so
        # does the MTA that runs it as that user.
        os.unlink(os.path.join(drop, "CORVANE.SEQ"))
        for who, preexec in (("root", None), (RUN_USER, as_user(self.uid, self.gid))):
            with self.subTest(who):
                done = subprocess.run([CORVANE, "deliver", "bob", "--base", server.base], input=message,
                                      capture_output=True, timeout=30, preexec_fn=preexec)
                self.assertEqual(done.returncode, 0, done.stderr)
                stored = os.path.join(drop, done.stdout.decode().strip())
                self.assertEqual(os.stat(stored).st_uid, self.uid)
                self.assertEqual(os.stat(os.path.join(drop, "CORVANE.SEQ")).st_uid, self.uid)


@unittest.skipUnless(os.geteuid() == 0, "needs root")
class RootRunsOnlyRootsSendmail(unittest.TestCase):
    """Left running as root (no [Host] User), the queue runs its Sendmail only when root alone
    controls the program and the CORVANE.INI that names it; otherwise the jobs wait, the refusal
    is said once, and they leave once root has taken both back."""

    def wait_until(self, what, condition):
        for _ in range(200):  # 20 seconds
            if condition():
                return
            time.sleep(0.1)
        self.fail(f"never: {what}")

    def job_text(self, server, job):
        try:
            with open(server.path("QUEUE", job + ".JOB")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_the_jobs_wait_for_a_sendmail_root_alone_controls(self):
        uid, gid = throwaway_user()
        for case in ("settings", "program", "program's directory", "base directory"):
            with self.subTest(case):
                server = Server(users=[("bob", "secret")])
                self.addCleanup(server.cleanup)
                os.chmod(server.dir, 0o755)  # the way to the base directory, for its owner too
                marker = os.path.join(server.dir, "sent")
                bindir = os.path.join(server.dir, "bin")
                os.mkdir(bindir, 0o755)
                sendmail = os.path.join(bindir, "sendmail")
                with open(sendmail, "w") as f:
                    f.write(f'#!/bin/sh\n{{ echo "uid $(id -u)"; cat; }} >> {marker}\n')
                os.chmod(sendmail, 0o755)
                with open(server.path("CORVANE.INI"), "a") as f:
                    f.write(f"[Queue]\nSendmail : {sendmail}\nRetry : 1\n")
                jobs = ("00000001", "00000002")
                for job in jobs:
                    with open(server.path("QUEUE", job + ".JOB"), "w") as f:
                        f.write("S alice\nR carol@remote.example\n")
                    with open(server.path("QUEUE", job + ".MSG"), "w") as f:
                        f.write(f"Subject: {job}\r\n\r\nbody\r\n")
                ini = server.path("CORVANE.INI")
                named = {"settings": [ini], "program": [sendmail], "program's directory": [bindir],
                         "base directory": ["-R", server.base]}[case]
                subprocess.run(["chown", "-h", *named[:-1], f"{uid}:{gid}", named[-1]], check=True)
                refusal = f"refusing to run {sendmail} as root: "

                if case != "base directory":  # else `queue` works as the directory's owner
                    flush = run_corvane("queue", "flush", base=server.base)
                    self.assertFalse(os.path.exists(marker), "the Sendmail ran as root")
                    self.assertIn("2 jobs attempted", flush.stdout)
                    self.assertEqual(flush.stdout.count(refusal), 1, flush.stdout)
                server.start()
                server.wait_console(re.escape(refusal))
                # Each job is looked at again (Retry : 1), and nothing more is said of it.
                first = {job: self.job_text(server, job) for job in jobs}
                self.wait_until("the jobs looked at again",
                                lambda: all(self.job_text(server, job) not in ("", first[job]) for job in jobs))
                self.assertEqual(server.console().count(refusal), 1, server.console())
                self.assertFalse(os.path.exists(marker), "the Sendmail ran as root")
                listed = run_corvane("queue", "list", base=server.base).stdout
                self.assertIn("2 jobs queued", listed)
                self.assertIn("0 failed attempts", listed)
                self.assertEqual(listed.count("last failure: " + refusal), 2, listed)
                self.assertIn(refusal, run_corvane("check", base=server.base, check=False).stdout)
                if case == "base directory":
                    # What the server makes in a base directory of nobody's is nobody's too.
                    for entry in ("SCRATCH", "QUEUE"):
                        self.assertEqual(os.stat(server.path(entry)).st_uid, uid, entry)

                # Taken back by root, the program runs (from the next start, which reads the
                # settings again): the jobs leave, none returned.
                self.assertEqual(server.stop(), 0)
                subprocess.run(["chown", "-h", *named[:-1], "0:0", named[-1]], check=True)
                server.start()
                self.wait_until("the jobs handed over", lambda: all(not self.job_text(server, job) for job in jobs))
                with open(marker) as f:
                    self.assertEqual(re.findall(r"^uid (\d+)$", f.read(), re.M), ["0", "0"])
                self.assertEqual(server.stop(), 0)
                self.assertNotIn("returned to the sender", server.console())


if __name__ == "__main__":
    unittest.main()
