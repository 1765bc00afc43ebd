#!/usr/bin/env python3
"""What scraping the metrics endpoint costs the sessions: sessions per second (pop3_load's
`sessions` mode: connect, USER, PASS, STAT, QUIT) with the endpoint off and with it on and
scraped every second, in one run, the two alternating (off, on, off, on, ...) on the same base
directory, so that both see the same machine. The scraper is a real Prometheus (Debian's
package, private configuration on loopback, scrape_interval 1s) when it is installed, else a
thread that fetches /metrics once a second.

    python3 bench/metrics_overhead.py [--rounds 3] [--sessions 60000] [--clients 50]
                                      [--scraper prometheus|thread]
                                      [--bin build/bin/corvane] [--load build/bin/pop3_load]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import harness  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


class ThreadScraper:
    def __init__(self, url):
        self.url, self.scrapes, self.stopping = url, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.wait(1.0):
            with urllib.request.urlopen(self.url, timeout=5) as answer:
                answer.read()
            self.scrapes += 1

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)
        return self.scrapes


class PrometheusScraper:
    def __init__(self, binary, target):
        self.work = tempfile.mkdtemp(prefix="corvane-bench-prom-")
        self.port = harness.free_port()
        config = os.path.join(self.work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: corvane\n"
                    f"    static_configs:\n      - targets: ['{target}']\n")
        self.log = open(os.path.join(self.work, "log"), "w")
        self.proc = subprocess.Popen([binary, f"--config.file={config}", f"--storage.tsdb.path={self.work}/data",
                                      f"--web.listen-address=127.0.0.1:{self.port}"],
                                     stdout=self.log, stderr=subprocess.STDOUT, cwd=self.work)
        for _ in range(300):  # bounded: 30 s
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("prometheus did not become ready")

    def stop(self):
        import json
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?query=" +
               urllib.parse.quote('count_over_time(up{job="corvane"}[1h])'))
        scrapes = 0
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                result = json.loads(answer.read())["data"]["result"]
                scrapes = int(float(result[0]["value"][1])) if result else 0
        except OSError:
            pass
        self.proc.terminate()
        self.proc.wait(timeout=20)
        self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)
        return scrapes


def sessions_per_second(load, port, clients, count):
    out = subprocess.run([load, "--port", str(port), "--user", "u#", "--pass", "pw", "--clients", str(clients),
                          "--count", str(count), "sessions"], capture_output=True, text=True, timeout=600)
    fields = dict(kv.split("=", 1) for kv in out.stdout.split() if "=" in kv)
    if out.returncode != 0 or fields.get("failed") != "0":
        raise SystemExit(f"pop3_load failed: {out.stdout} {out.stderr}")
    return float(fields["per_s"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sessions", type=int, default=60000)
    ap.add_argument("--clients", type=int, default=50)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin", "corvane"))
    ap.add_argument("--load", default=os.path.join(ROOT, "build", "bin", "pop3_load"))
    ap.add_argument("--scraper", choices=("prometheus", "thread"), default=None,
                    help="who scrapes (default: prometheus when installed)")
    args = ap.parse_args()
    harness.CORVANE = args.bin
    server = harness.Server(users=[(f"u{i}", "pw", True) for i in range(1, args.clients + 1)])
    prometheus = shutil.which("prometheus") if args.scraper != "thread" else None
    if args.scraper == "prometheus" and not prometheus:
        raise SystemExit("prometheus is not installed")
    rates = {"off": [], "on": []}
    scrapes = []
    try:
        for _ in range(args.rounds):
            for phase in ("off", "on"):
                metrics_port = harness.free_port()
                # The load comes from one address: no per-address limit.
                server.write_ini(["Max_Sessions_Per_Address : 0"])
                if phase == "on":
                    with open(server.path("CORVANE.INI"), "a") as f:
                        f.write(f"[Metrics]\nPort : {metrics_port}\n")
                server.output = []
                server.start()
                scraper = None
                if phase == "on":
                    target = f"127.0.0.1:{metrics_port}"
                    scraper = PrometheusScraper(prometheus, target) if prometheus else ThreadScraper(
                        f"http://{target}/metrics")
                    time.sleep(2)  # the first scrapes before the load
                rates[phase].append(sessions_per_second(args.load, server.port, args.clients, args.sessions))
                if scraper:
                    scrapes.append(scraper.stop())
                server.stop()
                print(f"{phase}: {rates[phase][-1]:.0f} sessions/s", file=sys.stderr)
    finally:
        server.cleanup()
    off, on = statistics.median(rates["off"]), statistics.median(rates["on"])
    print(f"scraper={'prometheus' if prometheus else 'thread'} clients={args.clients} sessions={args.sessions} "
          f"rounds={args.rounds}")
    print("off: " + " ".join(f"{r:.0f}" for r in rates["off"]) + f" median={off:.0f}")
    print("on:  " + " ".join(f"{r:.0f}" for r in rates["on"]) + f" median={on:.0f} scrapes={scrapes}")
    print(f"on/off={on / off:.3f}")


if __name__ == "__main__":
    main()
