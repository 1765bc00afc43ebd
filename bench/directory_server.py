"""Starts the private slapd of the end-to-end tests (tests/e2e/directory.py) for the benchmarks:
users PREFIX1..PREFIXn with PASSWORD below ou=people, on loopback. Prints
"ldaps_port=P cert=FILE pid=PID service_dn=DN service_password=PW base=DN" and leaves slapd
running (the caller stops it by its pid)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import directory  # noqa: E402
from harness import free_port  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("--users", type=int, required=True)
parser.add_argument("--prefix", default="d")
parser.add_argument("--password", required=True)
args = parser.parse_args()

value = directory.hashed(args.password)  # one hash for all: slappasswd per user is slow
people = [directory.person(f"{args.prefix}{i}", "", [f"{args.prefix}{i}@example.com"], password_value=value)
          for i in range(1, args.users + 1)]
slapd = directory.Slapd(args.folder, free_port(), free_port(), people).start()
print(f"ldaps_port={slapd.ldaps_port} cert={slapd.cert} pid={slapd.proc.pid} service_dn={directory.SERVICE_DN} "
      f"service_password={directory.SERVICE_PASSWORD} base={directory.PEOPLE}")
