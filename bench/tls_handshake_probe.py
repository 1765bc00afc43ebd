#!/usr/bin/env python3
"""Times TLS sessions against a running server two ways: STLS on the plain port and a
handshake on the direct-TLS port (connect, handshake, greeting, QUIT). The difference between
the two is what the direct-TLS path adds beyond the handshake itself. Loopback only.

    python3 bench/tls_handshake_probe.py --port PLAIN --ssld-port TLS [--count 100]
"""

import argparse
import socket
import ssl
import time


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # a bench against a throw-away certificate
    return ctx


def stls_session(ctx, port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        f = s.makefile("rb")
        f.readline()
        s.sendall(b"STLS\r\n")
        reply = f.readline()
        if not reply.startswith(b"+OK"):
            raise SystemExit("tls_handshake_probe: STLS refused: %r" % reply)
        with ctx.wrap_socket(s) as t:
            t.sendall(b"QUIT\r\n")
            t.recv(200)


def direct_session(ctx, port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with ctx.wrap_socket(s) as t:
            t.recv(200)
            t.sendall(b"QUIT\r\n")
            t.recv(200)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--ssld-port", type=int, required=True)
    ap.add_argument("--count", type=int, default=100)
    args = ap.parse_args()
    ctx = context()
    for name, session, port in (("stls", stls_session, args.port), ("direct", direct_session, args.ssld_port)):
        start = time.perf_counter()
        for _ in range(args.count):
            session(ctx, port)
        elapsed = time.perf_counter() - start
        print("tls-probe %s count=%d seconds=%.3f per_s=%.1f ms_each=%.2f" % (
            name, args.count, elapsed, args.count / elapsed, elapsed / args.count * 1e3))


if __name__ == "__main__":
    main()
