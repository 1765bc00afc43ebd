"""XTND XMIT recipients end to end, against a stand-in sendmail that records each run: an
over-long address is kept whole (never cut into a local user's name), and thousands of long
recipients reach the MTA in several runs, each within the system's argument limit, while the
console's lines stay short."""

import os
import shutil
import tempfile
import time
import unittest

from harness import KEEP_MAILDROP, Client, Server

# Records "<argument count> <argument bytes>" per run and the recipients, one a line.
STAND_IN = """#!/bin/sh
n=0
for a in "$@"; do n=$((n + ${#a} + 1)); done
echo "$# $n" >> RUNS
shift 4
printf '%s\\n' "$@" >> ARGS
cat > /dev/null
"""


class XmitRecipients(unittest.TestCase):
    def setUp(self):
        tools = tempfile.mkdtemp(prefix="corvane-sendmail-")
        self.addCleanup(shutil.rmtree, tools, True)
        self.runs = os.path.join(tools, "runs")
        self.args = os.path.join(tools, "args")
        sendmail = os.path.join(tools, "sendmail")
        with open(sendmail, "w") as f:
            f.write(STAND_IN.replace("RUNS", self.runs).replace("ARGS", self.args))
        os.chmod(sendmail, 0o755)
        self.server = Server(users=[("bob", "secret"), ("carol", "pw")], profile=KEEP_MAILDROP,
                             settings=("[Queue]", f"Sendmail : {sendmail}", "Retry : 1"))
        self.addCleanup(self.server.cleanup)
        self.server.start()

    def xmit(self, header):
        c = Client(self.server.port, timeout=120)
        self.addCleanup(c.close)
        c.line()
        c.command("USER bob")
        self.assertTrue(c.command("PASS secret").startswith("+OK Welcome!"))
        self.assertEqual(c.command("XTND XMIT"), "+OK Send message now...\r\n")
        c.send(f"From: bob@pop.test\r\n{header}Subject: many\r\n\r\nhello\r\n.\r\n")
        self.assertEqual(c.line(), "+OK Message accepted.\r\n")
        c.command("QUIT")

    def handed_over(self, count, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.args):
                with open(self.args) as f:
                    got = f.read().splitlines()
                if len(got) >= count and not [n for n in os.listdir(self.server.path("QUEUE")) if n.endswith(".JOB")]:
                    return got
            time.sleep(0.2)
        self.fail(f"not handed over within {timeout} s:\n{self.server.console()[-3000:]}")

    def test_an_overlong_address_is_kept_whole(self):
        self.xmit("To: carol" + " " * 1100 + "@example.com\r\n")
        self.assertEqual(self.handed_over(1), ["carol@example.com"])
        carol = self.server.path("MAIL", "carol")
        self.assertEqual([n for n in os.listdir(carol) if n.upper().endswith(".CNM")], [],
                         "the cut address was routed as the local user carol")

    def test_many_long_recipients_go_in_runs_within_the_argument_limit(self):
        recipients = [f"{10000 + i}" + "x" * 990 + "@remote.test" for i in range(5000)]
        lines = [", ".join(recipients[i:i + 2]) for i in range(0, len(recipients), 2)]
        self.xmit("To: " + ",\r\n\t".join(lines) + "\r\n")
        got = self.handed_over(len(recipients))
        self.assertEqual(sorted(got), sorted(recipients), "every recipient exactly once")
        with open(self.runs) as f:
            runs = [tuple(map(int, line.split())) for line in f]
        limit = os.sysconf("SC_ARG_MAX")
        self.assertGreater(len(runs), 1)
        for count, size in runs:
            self.assertLess(size, limit)
        longest = max(len(line) for line in self.server.console().splitlines())
        self.assertLess(longest, 1000, "a console line names every recipient")
        print(f"\n{len(recipients)} recipients in {len(runs)} sendmail runs, largest "
              f"{max(s for _, s in runs)} argument bytes (limit {limit}); longest console line {longest}")


if __name__ == "__main__":
    unittest.main()
