#!/usr/bin/env python3
"""Sessions per second through HAProxy with one `corvane serve` host and with three, side by
side, on the deployment of tests/deploy/scaleout_test.py (network namespaces, one shared
store, PROXY v2). HAProxy listens on the loopback of its own namespace twice: one frontend
whose backend is host 1 alone, one whose backend is all three hosts; bench/pop3_load runs in
that namespace against those loopback ports ("sessions" mode: connect, USER, PASS, STAT, QUIT,
each client with a maildrop of its own). All hosts share this one machine's CPUs.

Run as root: python3 bench/scaleout_bench.py [--clients C] [--count K] [--rounds R]
"""

import argparse
import importlib.util
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
module_source = importlib.util.spec_from_file_location("scaleout", os.path.join(ROOT, "tests", "deploy", "scaleout_test.py"))
scaleout = importlib.util.module_from_spec(module_source)
module_source.loader.exec_module(scaleout)

ONE, THREE = 1101, 1103


class BenchDeployment(scaleout.Deployment):
    def start_balancer(self):
        cfg = os.path.join(self.dir, "haproxy.cfg")
        hosts = [(h, f"{a}:{scaleout.PORT}") for h, a in scaleout.HOSTS.items()]
        with open(cfg, "w") as f:
            f.write(scaleout.balancer.haproxy_config(
                {"one": (f"127.0.0.1:{ONE}", "one_host"), "three": (f"127.0.0.1:{THREE}", "three_hosts")},
                {"one_host": hosts[:1], "three_hosts": hosts}, maxconn=4096, check="inter 2s fall 2 rise 1",
                redispatch=False))
        out = open(os.path.join(self.dir, "haproxy.txt"), "w")
        self.procs["haproxy"] = subprocess.Popen(["ip", "netns", "exec", self.ns("lb"), "haproxy", "-db", "-f", cfg],
                                                 stdout=out, stderr=subprocess.STDOUT)
        out.close()


def load(d, pop3_load, port, clients, count):
    r = subprocess.run(["ip", "netns", "exec", d.ns("lb"), pop3_load, "--host", "127.0.0.1", "--port", str(port),
                        "--user", "u#", "--pass", "pw", "--clients", str(clients), "--count", str(count), "sessions"],
                       capture_output=True, text=True, timeout=600)
    fields = dict(re.findall(r"(\w+)=([\d.]+)", r.stdout))
    if r.returncode != 0 or "per_s" not in fields or "failed" not in fields:
        raise SystemExit(f"pop3_load failed ({r.returncode}): {r.stdout}{r.stderr}")
    return float(fields["per_s"]), int(fields["failed"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corvane", default=os.path.join(ROOT, "build", "bin", "corvane"))
    ap.add_argument("--pop3-load", default=os.path.join(ROOT, "build", "bin", "pop3_load"))
    ap.add_argument("--clients", type=int, default=32)
    ap.add_argument("--count", type=int, default=4000)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    scaleout.CORVANE = os.path.abspath(a.corvane)
    scaleout.leftover_cleanup()
    d = BenchDeployment()
    try:
        d.make_network()
        d.make_store([(f"u{i}", "pw") for i in range(1, a.clients + 1)])
        for h in scaleout.HOSTS:
            d.start_host(h)
        for h in scaleout.HOSTS:
            d.wait_console(h, r"; ready")
        d.start_balancer()
        time.sleep(3)  # every server checked up
        load(d, a.pop3_load, THREE, a.clients, a.clients * 4)  # warm-up: caches, credentials
        results = {ONE: [], THREE: []}
        for _ in range(a.rounds):
            for port in (ONE, THREE):
                results[port].append(load(d, a.pop3_load, port, a.clients, a.count))
        print(f"clients={a.clients} sessions per run={a.count} rounds={a.rounds} nproc={os.cpu_count()}")
        print("| backend | sessions/s, each round | failed |")
        print("|---|---|---|")
        for port, label in ((ONE, "1 host"), (THREE, "3 hosts")):
            rates = ", ".join(f"{r:.0f}" for r, _ in results[port])
            print(f"| {label} | {rates} | {sum(f for _, f in results[port])} |")
    finally:
        d.cleanup()


if __name__ == "__main__":
    sys.exit(main())
