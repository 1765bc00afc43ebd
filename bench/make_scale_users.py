#!/usr/bin/env python3
"""Users for the many-clients benchmark, for our server and the peer at once: u1..uN in our
user list (recoverable passwords, as `corvane user add --apop` stores them) and in the peer's
passwd-file ({PLAIN}), each with a maildrop of its own, the same files on both sides. The
first --loaded users get --messages messages of about --kb KB each (the load); the others
get a few small ones (sessions that log in and stay idle).

    python3 bench/make_scale_users.py BASE PEER_DIR --users 5000 --loaded 1000 --messages 3 --kb 100 --password PW

Writes only below BASE and PEER_DIR; the peer's maildrops are given to nobody:nogroup, as
peer_dovecot.sh's own peer_maildrop does. Every loop is bounded by the counts."""
import argparse
import grp
import os
import pwd
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_maildrop  # noqa: E402  (the same message text as the other cases)


def message(rng, index, target_bytes):
    lines = make_maildrop.header_lines(rng, index, 10) + [""] + make_maildrop.body_lines(rng, target_bytes)
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("base")
    ap.add_argument("peer_dir")
    ap.add_argument("--users", type=int, required=True)
    ap.add_argument("--loaded", type=int, required=True)
    ap.add_argument("--messages", type=int, default=3)
    ap.add_argument("--kb", type=int, default=100)
    ap.add_argument("--small", type=int, default=5, help="small messages of each idle user")
    ap.add_argument("--password", required=True)
    args = ap.parse_args()
    if not (0 < args.users <= 100_000 and 0 <= args.loaded <= args.users and 0 <= args.messages <= 1000):
        sys.exit("make_scale_users: counts out of range")
    rng = random.Random(7)
    loaded = [message(rng, i, args.kb * 1000) for i in range(args.messages)]
    small = [message(rng, i, make_maildrop.message_size(rng)) for i in range(args.small)]
    nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
    with open(os.path.join(args.base, "CORVANE.USR"), "a") as ours, \
            open(os.path.join(args.peer_dir, "users"), "a") as peer:
        for u in range(1, args.users + 1):
            name = "u%d" % u
            ours.write("%s:apop:%s\n" % (name, args.password))
            peer.write("%s:{PLAIN}%s\n" % (name, args.password))
            mine = os.path.join(args.base, "MAIL", name)
            os.makedirs(mine, mode=0o700, exist_ok=True)
            theirs = os.path.join(args.peer_dir, "mail", name)
            for sub in ("cur", "new", "tmp"):
                os.makedirs(os.path.join(theirs, sub), exist_ok=True)
            for i, data in enumerate(loaded if u <= args.loaded else small, 1):
                with open(os.path.join(mine, make_maildrop.name_for(i)), "wb") as f:
                    f.write(data)
                target = os.path.join(theirs, "cur", "%d.M%dP1.bench,S=%d,W=%d:2," % (1700000000 + i, i, len(data),
                                                                                      len(data)))
                with open(target, "wb") as f:
                    f.write(data)
            for folder, _, files in os.walk(theirs):
                os.chown(folder, nobody, nogroup)
                for f in files:
                    os.chown(os.path.join(folder, f), nobody, nogroup)
    print("scale-users users=%d loaded=%d messages=%d kb=%d" % (args.users, args.loaded, args.messages, args.kb))


if __name__ == "__main__":
    main()
