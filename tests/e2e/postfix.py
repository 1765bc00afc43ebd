"""A private Postfix instance for end-to-end tests: its own configuration and queue
directories under a temporary directory, SMTP on a free loopback port only, and no delivery
but to the transports a test names (every other destination is refused, nothing leaves the
machine). The master runs as root (Postfix needs that); delivery commands run as `pipe_user`.
"""

import grp
import os
import pwd
import re
import shutil
import smtplib
import subprocess
import tempfile
import time

from harness import free_port

POSTFIX = shutil.which("postfix") or "/usr/sbin/postfix"
SENDMAIL = "/usr/sbin/sendmail"

# The services a master needs for SMTP in, queueing, bounces and pipe delivery; no smtp client.
MASTER_SERVICES = """\
pickup    unix  n - n 60 1 pickup
cleanup   unix  n - n -  0 cleanup
qmgr      unix  n - n 300 1 qmgr
rewrite   unix  - - n -  - trivial-rewrite
bounce    unix  - - n -  0 bounce
defer     unix  - - n -  0 bounce
trace     unix  - - n -  0 bounce
verify    unix  - - n -  1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n -  - proxymap
showq     unix  n - n -  - showq
error     unix  - - n -  - error
retry     unix  - - n -  - error
discard   unix  - - n -  - discard
anvil     unix  - - n -  1 anvil
scache    unix  - - n -  1 scache
postlog   unix-dgram n - n - 1 postlogd
"""


def runnable_copy(corvane, folder):
    """A copy of `corvane` and the libraries beside it in `folder`, which any user can run
    wherever the build tree lies (a home directory may be closed to other users)."""
    os.makedirs(folder, exist_ok=True)
    source = os.path.dirname(os.path.abspath(corvane))
    for name in os.listdir(source):
        if name == os.path.basename(corvane) or name.endswith(".so"):
            shutil.copy2(os.path.join(source, name), folder)
    os.chmod(folder, 0o755)
    return os.path.join(folder, os.path.basename(corvane))


def available():
    """Why a private Postfix cannot run here, or None when it can."""
    if os.geteuid() != 0:
        return "a Postfix master must start as root"
    if not os.path.exists(POSTFIX):
        return "postfix is not installed (scripts/setup.sh installs it)"
    try:
        pwd.getpwnam("postfix")
        grp.getgrnam("postdrop")
    except KeyError:
        return "the postfix user or the postdrop group is missing"
    return None


class Postfix:
    """Mail for `domains` goes to the pipe transport "corvane": `argv` run as `pipe_user`, with
    the pipe(8) `attributes` (flags and the like); mail for any other domain is returned.
    "{program}" in `argv` stands for a copy of `program` that `pipe_user` can run. `settings`
    are further main.cf lines; a later line overrides an earlier one."""

    def __init__(self, domains, argv, program, pipe_user="nobody", attributes="flags=q", settings=()):
        self.dir = tempfile.mkdtemp(prefix="corvane-postfix-")
        os.chmod(self.dir, 0o755)
        self.etc = os.path.join(self.dir, "etc")
        self.queue = os.path.join(self.dir, "queue")
        self.data = os.path.join(self.dir, "data")
        self.log = os.path.join(self.dir, "maillog")
        for d in (self.etc, self.queue, self.data):
            os.makedirs(d)
        shutil.chown(self.data, "postfix")
        self.port = free_port()
        argv = argv.replace("{program}", self.program_copy(program))
        main = [
            "compatibility_level = 3.6",
            f"queue_directory = {self.queue}",
            f"data_directory = {self.data}",
            "mail_owner = postfix",
            "setgid_group = postdrop",
            "myhostname = mx.test",
            "mydomain = test",
            "myorigin = mx.test",
            f"mydestination = {', '.join(domains)}",
            "inet_interfaces = loopback-only",
            "inet_protocols = ipv4",
            "mynetworks = 127.0.0.0/8",
            "relayhost =",
            # Local delivery only: nothing is ever sent to another host.
            "default_transport = error:remote delivery is disabled in tests",
            "relay_transport = error:remote delivery is disabled in tests",
            "local_transport = corvane",
            "local_recipient_maps =",
            "corvane_destination_recipient_limit = 1",
            "alias_maps =",
            "alias_database =",
            "biff = no",
            "smtputf8_enable = no",
            f"maillog_file = {self.log}",
            f"maillog_file_prefixes = {self.dir}",
            # Deferred mail is retried within seconds, so a test can watch the retry.
            "queue_run_delay = 1s",
            "minimal_backoff_time = 1s",
            "maximal_backoff_time = 2s",
            *settings,
        ]
        with open(os.path.join(self.etc, "main.cf"), "w") as f:
            f.write("\n".join(main) + "\n")
        with open(os.path.join(self.etc, "master.cf"), "w") as f:
            f.write(f"127.0.0.1:{self.port} inet n - n - - smtpd\n")
            f.write(MASTER_SERVICES)
            f.write(f"corvane unix - n n - - pipe\n  {attributes} user={pipe_user} argv={argv}\n")
        self.running = False

    def program_copy(self, corvane):
        return runnable_copy(corvane, os.path.join(self.dir, "bin"))

    def postfix(self, *args):
        return subprocess.run([POSTFIX, "-c", self.etc, *args], capture_output=True, text=True,
                              timeout=60)

    def start(self):
        result = self.postfix("start")
        if result.returncode != 0:
            raise AssertionError(f"postfix start failed: {result.stderr}\n{self.maillog()}")
        self.running = True
        deadline = time.time() + 15
        while time.time() < deadline:
            try:
                with smtplib.SMTP("127.0.0.1", self.port, timeout=2) as s:
                    s.noop()
                return self
            except OSError:
                time.sleep(0.1)
        raise AssertionError("postfix never listened:\n" + self.maillog())

    def send(self, sender, recipients, text):
        """Submits a message over SMTP; returns the recipients refused at once."""
        with smtplib.SMTP("127.0.0.1", self.port, timeout=10) as s:
            return s.sendmail(sender, recipients, text)

    def sendmail_wrapper(self, path):
        """A `sendmail` at `path` that submits to this instance (what a host's sendmail is)."""
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\nexec {SENDMAIL} -C {self.etc} \"$@\"\n")
        os.chmod(path, 0o755)
        return path

    def flush(self):
        subprocess.run(["/usr/sbin/postqueue", "-c", self.etc, "-f"], capture_output=True, timeout=30)

    def maillog(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_log(self, pattern, timeout=20):
        """The first match of `pattern` in the mail log, waiting for it to appear."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            m = re.search(pattern, self.maillog())
            if m:
                return m
            time.sleep(0.1)
        raise AssertionError(f"mail log never showed {pattern!r}:\n{self.maillog()}")

    def cleanup(self):
        if self.running:
            self.postfix("stop")
            self.running = False
        shutil.rmtree(self.dir, ignore_errors=True)
