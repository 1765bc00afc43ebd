"""XTND XMIT to a remote recipient end to end: the server's queue hands the message to the
MTA's sendmail (a real private Postfix, which delivers it back through `corvane deliver`),
retries while sendmail fails and returns the message to the sender after its lifetime; the
administrator lists, shows, deletes and flushes jobs; remote recipients can be refused."""

import os
import re
import shutil
import tempfile
import time
import unittest

import postfix
from harness import CORVANE, KEEP_MAILDROP, Client, Server, run_corvane


def queue_section(*lines):
    # Server() appends its settings to the file's end, so a section header starts a new one.
    return ("[Queue]", *lines)


class XmitClient:
    def __init__(self, test, server, user="bob", password="secret"):
        self.c = Client(server.port)
        test.addCleanup(self.c.close)
        self.c.line()
        self.c.command("USER " + user)
        test.assertTrue(self.c.command("PASS " + password).startswith("+OK"))

    def xmit(self, to, subject, extra=""):
        assert self.c.command("XTND XMIT") == "+OK Send message now...\r\n"
        self.c.send(f"From: bob@pop.test\r\nTo: {to}\r\n{extra}Subject: {subject}\r\n\r\nhello\r\n.\r\n")
        return self.c.line()


def wait_for(predicate, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def messages(server, user):
    folder = server.path("MAIL", user)
    out = []
    for n in sorted(os.listdir(folder)):
        if n.endswith(".CNM"):
            with open(os.path.join(folder, n), "rb") as f:
                out.append(f.read())
    return out


class FailingMta(unittest.TestCase):
    """sendmail keeps failing: retries, the job as the administrator sees it, the return."""

    def setUp(self):
        tools = tempfile.mkdtemp(prefix="corvane-sendmail-")
        self.addCleanup(shutil.rmtree, tools, True)
        self.sendmail = os.path.join(tools, "sendmail")
        with open(self.sendmail, "w") as f:
            f.write("#!/bin/sh\ncat >/dev/null\necho 'mail system is down' >&2\nexit 75\n")
        os.chmod(self.sendmail, 0o755)
        self.server = Server(users=[("bob", "secret")], profile=KEEP_MAILDROP,
                             settings=queue_section(f"Sendmail : {self.sendmail}", "Retry : 1",
                                                    "Retry_Max : 1", "Lifetime : 4"))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def queue(self, *args, check=True):
        return run_corvane("queue", *args, base=self.server.base, check=check)

    def test_retried_listed_then_returned_to_the_sender(self):
        bob = XmitClient(self, self.server)
        self.assertEqual(bob.xmit("Far <far@remote.test>", "keeps failing"), "+OK Message accepted.\r\n")
        self.server.wait_console(r"\[queue\] job (\w+) from bob queued for far@remote\.test")
        job = re.search(r"\[queue\] job (\w+) from bob queued", self.server.console()).group(1)
        self.server.wait_console(rf"job {job}: attempt 1 failed for far@remote\.test: .*status 75: mail system is down")
        listing = self.queue("list").stdout
        self.assertRegex(listing, rf"{job}  \d+ bytes  queued .* from bob\n    to far@remote\.test\n")
        self.assertIn("last failure: ", listing)
        shown = self.queue("show", job).stdout
        self.assertIn("Subject: keeps failing", shown)
        self.server.wait_console(rf"job {job}: returned to the sender bob", timeout=30)
        self.assertIn("0 jobs queued", self.queue("list").stdout)
        dsn = wait_for(lambda: messages(self.server, "bob"))
        self.assertEqual(len(dsn), 1)
        self.assertIn(b"Final-Recipient: rfc822; far@remote.test\r\nAction: failed\r\nStatus: 4.4.7", dsn[0])
        self.assertIn(b"mail system is down", dsn[0])
        self.assertIn(b"Subject: keeps failing", dsn[0])

    def test_config_shows_the_queue_settings_in_effect(self):
        shown = run_corvane("config", base=self.server.base).stdout
        self.assertIn(f"[Queue]\nSENDMAIL = {self.sendmail}\nREMOTE = Y\nRETRY = 1\nRETRY_MAX = 1\nLIFETIME = 4\n"
                      "SENDMAIL_TIMEOUT = 300\n", shown)

    def test_delete_and_unknown_jobs(self):
        bob = XmitClient(self, self.server)
        bob.xmit("far@remote.test", "to be deleted")
        self.server.wait_console(r"\[queue\] job (\w+) from bob queued")
        job = re.search(r"\[queue\] job (\w+) from bob queued", self.server.console()).group(1)
        self.assertEqual(self.queue("delete", job).returncode, 0)
        r = self.queue("show", job, check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(f"no such job: {job}", r.stderr)
        self.assertIn("0 jobs queued", self.queue("list").stdout)
        self.assertIn("0 jobs attempted", self.queue("flush").stdout)
        time.sleep(1.5)
        self.assertEqual(messages(self.server, "bob"), [], "a deleted job is not returned")


class RemoteRefused(unittest.TestCase):
    def test_a_message_for_a_remote_recipient_is_refused(self):
        server = Server(users=[("bob", "secret"), ("carol", "pw")], settings=queue_section("Remote : N"))
        self.addCleanup(server.cleanup)
        server.start()
        bob = XmitClient(self, server)
        # The module's own reply for a job the queue does not take.
        self.assertEqual(bob.xmit("carol@pop.test, far@remote.test", "mixed"), "-ERR File creation error.\r\n")
        server.wait_console(r"refused: remote recipient far@remote\.test")
        self.assertEqual(messages(server, "carol"), [], "no recipient gets a refused message")
        self.assertEqual(bob.xmit("carol@pop.test", "local"), "+OK Message accepted.\r\n")
        self.assertEqual(len(wait_for(lambda: messages(server, "carol"))), 1)


@unittest.skipIf(postfix.available(), postfix.available())
class ThroughPostfix(unittest.TestCase):
    """The MTA is a private Postfix: it takes the message from the queue through its sendmail
    and delivers it, for the domain remote.test, with `corvane deliver` into far's maildrop."""

    def test_remote_recipient_reaches_the_mta(self):
        server = Server(users=[("bob", "secret"), ("far", "pw"), ("hidden", "pw")], profile=KEEP_MAILDROP)
        self.addCleanup(server.cleanup)
        os.chmod(server.dir, 0o755)
        for root, dirs, files in os.walk(server.base):
            for name in [root, *(os.path.join(root, n) for n in dirs + files)]:
                shutil.chown(name, "nobody", "nogroup")
        argv = (f"{{program}} deliver --base {server.base} "
                "--sender ${sender} --recipient ${original_recipient} ${user}")
        mta = postfix.Postfix(["remote.test"], argv, CORVANE, pipe_user="nobody", attributes="flags=q null_sender=")
        self.addCleanup(mta.cleanup)
        mta.start()
        sendmail = mta.sendmail_wrapper(os.path.join(mta.dir, "sendmail"))
        server.write_ini(settings=queue_section(f"Sendmail : {sendmail}"))
        # Root runs the Sendmail only when root alone controls the settings that name it: the
        # base directory and CORVANE.INI are root's, nobody's group may read them.
        for name in (server.base, server.path("CORVANE.INI")):
            os.chown(name, 0, -1)
        os.chmod(server.base, 0o750)
        server.start()

        bob = XmitClient(self, server)
        self.assertEqual(bob.xmit("Far <far@remote.test>", "over the MTA", extra="Bcc: hidden@remote.test\r\n"),
                         "+OK Message accepted.\r\n")
        server.wait_console(r"handed to the MTA \(.*sendmail\) for far@remote\.test, hidden@remote\.test")
        mta.wait_log(r"to=<far@remote\.test>, relay=corvane.*status=sent")
        mta.wait_log(r"to=<hidden@remote\.test>, relay=corvane.*status=sent")
        for user in ("far", "hidden"):
            got = wait_for(lambda: messages(server, user))
            self.assertEqual(len(got), 1, user)
            self.assertTrue(got[0].startswith(b"Return-Path: <bob@pop.test>\r\nDelivered-To: " + user.encode() +
                                              b"@remote.test\r\n"), got[0][:300])
            self.assertIn(b"Subject: over the MTA\r\n", got[0])
            self.assertNotIn(b"Bcc:", got[0], "a blind recipient is shown to nobody")
        self.assertIn("0 jobs queued", run_corvane("queue", "list", base=server.base).stdout)


if __name__ == "__main__":
    unittest.main()
