"""Monitoring end to end: a real Prometheus (Debian's package, a private configuration on
loopback) scrapes the metrics endpoint of `corvane serve` while clients log in, retrieve,
delete, fail, use TLS and get kicked; the test asks Prometheus's HTTP API for the values it
caused. `promtool` checks the endpoint's text and the shipped alert rules, and the session
summary lines say what each session did."""

import base64
import hashlib
import json
import os
import poplib
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from harness import CORVANE, Client, Server, free_port, run_corvane
from test_tls import make_certificate

PROMETHEUS = shutil.which("prometheus")
PROMTOOL = shutil.which("promtool")
DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "monitoring")
WAIT_SECONDS = 60


def http_get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.status, answer.headers.get("Content-Type", ""), answer.read().decode()


@unittest.skipUnless(PROMETHEUS and PROMTOOL, "Debian's prometheus package (prometheus, promtool) is not installed")
class PrometheusScrapesTheServer(unittest.TestCase):
    def setUp(self):
        self.server = Server(users=[("alice", "secret"), ("carol", "sesame", True)])
        self.addCleanup(self.server.cleanup)
        cert = self.server.path("SERVER.PEM")
        make_certificate(cert)
        self.tls_port = free_port()
        self.metrics_port = free_port()
        self.server.write_ini(["SSL_Mode : 9", f"SSL_Certfile : {cert}", f"SSLD_Port : {self.tls_port}",
                               "SSLD_Interface : 127.0.0.1", "Timeout : 3",
                               "Logfile : base:GENERAL.LOG"])
        with open(self.server.path("CORVANE.INI"), "a") as f:
            f.write(f"[Metrics]\nPort : {self.metrics_port}\n")
        for subject in ("one", "two"):
            run_corvane("deliver", "alice", base=self.server.base,
                        input_text=f"From: a@example.org\nSubject: {subject}\n\nbody of {subject}\n")
        self.server.start()
        self.server.wait_console(r"metrics for Prometheus on http://127\.0\.0\.1:%d/metrics" % self.metrics_port)
        self.metrics_url = f"http://127.0.0.1:{self.metrics_port}/metrics"

    def start_prometheus(self):
        work = tempfile.mkdtemp(prefix="corvane-prom-")
        self.addCleanup(shutil.rmtree, work, True)
        shutil.copy(os.path.join(DOCS, "corvane-alerts.yml"), work)
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - corvane-alerts.yml\n"
                    "scrape_configs:\n  - job_name: corvane\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{self.metrics_port}']\n")
        self.prom_port = free_port()
        log = open(os.path.join(work, "prometheus.log"), "w")
        self.addCleanup(log.close)
        proc = subprocess.Popen([PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={work}/data",
                                 f"--web.listen-address=127.0.0.1:{self.prom_port}"],
                                stdout=log, stderr=subprocess.STDOUT, cwd=work)

        def stop():
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        self.prom_log = os.path.join(work, "prometheus.log")
        deadline = time.time() + WAIT_SECONDS
        while time.time() < deadline:
            if proc.poll() is not None:
                self.fail("prometheus exited: " + self.prometheus_log())
            try:
                if http_get(f"http://127.0.0.1:{self.prom_port}/-/ready", timeout=2)[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.2)
        self.fail("prometheus never became ready: " + self.prometheus_log())

    def prometheus_log(self):
        with open(self.prom_log, errors="replace") as f:
            return f.read()[-3000:]

    def query(self, expr):
        """The value of an instant query (one series), or None when it has none."""
        url = f"http://127.0.0.1:{self.prom_port}/api/v1/query?" + urllib.parse.urlencode({"query": expr})
        answer = json.loads(http_get(url)[2])
        self.assertEqual(answer["status"], "success", answer)
        result = answer["data"]["result"]
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def wait_values(self, wanted):
        """Polls Prometheus until every query answers its wanted value (bounded)."""
        deadline = time.time() + WAIT_SECONDS
        got = {}
        while time.time() < deadline:
            got = {expr: self.query(expr) for expr in wanted}
            if got == wanted:
                return
            time.sleep(0.5)
        self.assertEqual(got, wanted, "Prometheus never showed the values the clients caused")

    # -- the clients -------------------------------------------------------------------------
    def session(self, *commands):
        c = Client(self.server.port)
        self.addCleanup(c.close)
        greeting = c.line()
        answers = [c.command(command) for command in commands]
        return c, greeting, answers

    def cause_traffic(self):
        # USER/PASS, two messages retrieved, one deleted.
        c, _, answers = self.session("USER alice", "PASS secret", "RETR 1")
        self.assertTrue(answers[1].startswith("+OK Welcome!"), answers)
        c.multiline()
        self.assertTrue(c.command("RETR 2").startswith("+OK"))
        c.multiline()
        self.assertTrue(c.command("DELE 1").startswith("+OK"))
        self.assertTrue(c.command("QUIT").startswith("+OK"))
        # A wrong password, then QUIT.
        c, _, answers = self.session("USER alice", "PASS wrong", "QUIT")
        self.assertTrue(answers[1].startswith("-ERR"), answers)
        # APOP accepted.
        c = Client(self.server.port)
        self.addCleanup(c.close)
        timestamp = c.line().split(" ")[1].rstrip(",")
        digest = hashlib.md5((timestamp + "sesame").encode()).hexdigest()
        self.assertTrue(c.command(f"APOP carol {digest}").startswith("+OK Welcome!"))
        c.command("QUIT")
        # AUTH PLAIN rejected.
        plain = base64.b64encode(b"\0alice\0nope").decode()
        c, _, answers = self.session(f"AUTH PLAIN {plain}", "QUIT")
        self.assertTrue(answers[0].startswith("-ERR"), answers)
        # STLS, then USER/PASS over it.
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        pop = poplib.POP3("127.0.0.1", self.server.port, timeout=10)
        pop.stls(ctx)
        pop.user("alice")
        pop.pass_("secret")
        pop.quit()
        # A failed handshake on the direct-TLS port.
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=10) as s:
            s.sendall(b"this is not a TLS client hello\r\n" * 8)
            s.settimeout(10)
            try:
                while s.recv(4096):
                    pass
            except OSError:
                pass
        # A session that says nothing until the time-out.
        c, _, _ = self.session()
        self.assertTrue(c.closed(timeout=15))
        # A session the administrator ends.
        c, _, answers = self.session("USER alice", "PASS secret")
        self.assertTrue(answers[1].startswith("+OK Welcome!"), answers)
        listing = self.server.ctl("sessions").stdout
        number = re.search(r"session (\d+)  user alice", listing).group(1)
        self.server.ctl("kick", number)
        self.assertTrue(c.closed())

    def test_prometheus_sees_what_the_clients_did(self):
        self.start_prometheus()
        self.cause_traffic()
        self.wait_values({
            'up{job="corvane"}': 1.0,
            'corvane_logins_total{mechanism="user_pass",result="accepted"}': 3.0,
            'corvane_logins_total{mechanism="user_pass",result="rejected"}': 1.0,
            'corvane_logins_total{mechanism="apop",result="accepted"}': 1.0,
            'corvane_logins_total{mechanism="auth_plain",result="rejected"}': 1.0,
            'corvane_retrieved_messages_total': 2.0,
            'corvane_deleted_messages_total': 1.0,
            'corvane_message_downloads_total': 2.0,
            'corvane_password_failures_total': 2.0,
            'corvane_tls_handshakes_total{kind="stls",result="success",port="%d"}' % self.server.port: 1.0,
            'corvane_tls_handshakes_total{kind="direct",result="failure",port="%d"}' % self.tls_port: 1.0,
            'corvane_sessions_ended_total{reason="timeout"}': 1.0,
            'corvane_sessions_ended_total{reason="kicked"}': 1.0,
            'corvane_sessions_ended_total{reason="tls_failed"}': 1.0,
            'corvane_sessions_ended_total{reason="quit"}': 5.0,
            'corvane_login_duration_seconds_count': 6.0,
            'corvane_sessions': 0.0,
            'corvane_sessions_limit': 100.0,
            'corvane_tls_certificate_loaded': 1.0,
        })
        # make_certificate's certificate is valid for two days.
        remaining = self.query("corvane_tls_certificate_remaining_seconds")
        self.assertTrue(remaining is not None and 86400 < remaining <= 2 * 86400, remaining)
        rules = json.loads(http_get(f"http://127.0.0.1:{self.prom_port}/api/v1/rules")[2])
        loaded = [r["name"] for g in rules["data"]["groups"] for r in g["rules"]]
        self.assertIn("CorvaneTlsHandshakesFailing", loaded)

    def test_endpoint_text_passes_promtool_and_the_rules_check(self):
        self.cause_traffic_light()
        status, content_type, text = http_get(self.metrics_url)
        self.assertEqual(status, 200)
        self.assertTrue(content_type.startswith("text/plain; version=0.0.4"), content_type)
        check = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, text=True,
                               timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        rules = subprocess.run([PROMTOOL, "check", "rules", os.path.join(DOCS, "corvane-alerts.yml")],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(rules.returncode, 0, rules.stdout + rules.stderr)
        config = subprocess.run([PROMTOOL, "check", "config", os.path.join(DOCS, "prometheus.yml")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(config.returncode, 0, config.stdout + config.stderr)
        with open(os.path.join(DOCS, "grafana-dashboard.json")) as f:
            dashboard = json.load(f)
        exprs = " ".join(t["expr"] for p in dashboard["panels"] for t in p["targets"])
        # Every family the dashboard draws is one the endpoint serves.
        for family in set(re.findall(r"\b((?:corvane|process)_[a-z_]+?)(?:_bucket)?\b", exprs)):
            self.assertRegex(text, rf"(?m)^# TYPE {family} ", family)

    def cause_traffic_light(self):
        c, _, answers = self.session("USER alice", "PASS secret", "QUIT")
        self.assertTrue(answers[1].startswith("+OK Welcome!"), answers)

    def test_summary_line_follows_the_close_line(self):
        c, _, answers = self.session("USER alice", "PASS secret", "RETR 1")
        c.multiline()
        c.command("DELE 1")
        c.command("QUIT")
        self.server.wait_console(r"Session summary: user=alice ")
        console = self.server.console()
        match = re.search(r"\[session (\d+) 127\.0\.0\.1\] \d+ sec\. elapsed, connection closed [^\n]*\n"
                          r"[^\n]*\[session \1 127\.0\.0\.1\] (Session summary: user=alice [^\n]*)\n", console)
        self.assertIsNotNone(match, console)
        self.assertRegex(match.group(2), r"^Session summary: user=alice client=127\.0\.0\.1 tls=no retrieved=1 "
                                         r"bytes=\d+ deleted=1 commands=\S+ seconds=\d+ end=quit$")
        pairs = dict(kv.split("=", 1) for kv in match.group(2).split(" ")[2:])
        self.assertEqual(set(pairs), {"user", "client", "tls", "retrieved", "bytes", "deleted", "commands",
                                      "seconds", "end"})
        # The general log holds it too.
        with open(self.server.path("GENERAL.LOG"), errors="replace") as f:
            self.assertIn(match.group(2), f.read())


if __name__ == "__main__":
    unittest.main()
