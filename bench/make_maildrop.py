#!/usr/bin/env python3
"""Writes a benchmark maildrop straight into a user's mail directory: N messages as .CNM files
with CRLF line ends, names of eight upper-case characters that sort in arrival order, realistic
headers (a Received chain, MIME headers) and bodies of mixed sizes, optionally one large message.

    python3 bench/make_maildrop.py DIR --count 1000 [--big-mb 20] [--from-every 10] [--seed 1]

With --vzflags every ordinary message carries a blank 60-character X-VZFLAGS: line, so that
marking it read is an overwrite in place rather than a copy. Every tenth message (--from-every) comes from "someone <someone@example.org>", for the FROM=
selector. The output is deterministic for a given seed. Prints what it wrote.
"""

import argparse
import base64
import os
import random
import sys

FIRST = ["Alice", "Bruno", "Chen", "Dana", "Emeka", "Farah", "Gus", "Hana", "Ivan", "Jo", "Kai",
         "Lena", "Mia", "Nils", "Omar", "Pia", "Quinn", "Rosa", "Sven", "Tara"]
LAST = ["Archer", "Bauer", "Costa", "Dumont", "Eriksen", "Fischer", "Garcia", "Horvat", "Ito",
        "Jensen", "Kowalski", "Lopez", "Moreau", "Novak", "Okafor", "Petrov", "Rossi", "Sato"]
DOMAINS = ["example.com", "example.net", "mail.example.org", "lists.example.com"]
WORDS = ("the of and to in is that for it as with was on be by this are from at or an have not "
         "which report meeting budget schedule review draft invoice project update release notes "
         "server backup quarterly agenda minutes customer ticket proposal deadline contract").split()
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def name_for(index):
    """Eight upper-case characters that sort in the order of `index` (0 .. 36^7 - 1)."""
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    out = ""
    n = index
    for _ in range(7):
        out = digits[n % 36] + out
        n //= 36
    return "B" + out + ".CNM"


def sentence(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def body_lines(rng, target_bytes):
    """Text lines of up to 72 characters, with paragraphs and the odd line starting with a dot."""
    lines, size = [], 0
    while size < target_bytes:
        if rng.random() < 0.08:
            line = ""
        elif rng.random() < 0.01:
            line = "." if rng.random() < 0.5 else ".. " + sentence(rng, 6)
        else:
            line = sentence(rng, rng.randint(6, 12))[:72]
        lines.append(line)
        size += len(line) + 2
    return lines


def date_text(rng, index):
    day = 1 + (index // 400) % 28
    month = MONTHS[(index // 11200) % 12]
    return "%s, %d %s 2026 %02d:%02d:%02d +0000" % (
        DAYS[index % 7], day, month, (index // 60) % 24, index % 60, rng.randint(0, 59))


def sender(rng, index, from_every):
    if from_every and index % from_every == 0:
        return "someone <someone@example.org>"
    first, last = rng.choice(FIRST), rng.choice(LAST)
    return "%s %s <%s.%s@%s>" % (first, last, first.lower(), last.lower(), rng.choice(DOMAINS))


def header_lines(rng, index, from_every, subject=None, vzflags=False):
    date = date_text(rng, index)
    extra = [("X-VZFLAGS: 0 0 0").ljust(60)] if vzflags else []
    return extra + [
        "Return-Path: <bounce-%d@example.net>" % index,
        "Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d])" % (index % 5, index % 5, 1 + index % 250),
        "\tby pop.test with ESMTP id %08X; %s" % (index * 2654435761 % (1 << 32), date),
        "Received: from client.example.com ([198.51.100.%d]) by mx.example.net" % (1 + index % 250),
        "\twith ESMTPSA id %d; %s" % (index, date),
        "From: " + sender(rng, index, from_every),
        "To: Bench User <bench@pop.test>",
        "Subject: " + (subject or sentence(rng, rng.randint(3, 8)).capitalize()),
        "Date: " + date,
        "Message-ID: <%d.%d@example.net>" % (index, rng.randint(1, 1 << 30)),
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: 8bit",
    ]


def message_size(rng):
    """Mostly a few kilobytes, some tens of kilobytes: a log-normal around 4 KB, capped."""
    return int(min(max(rng.lognormvariate(8.3, 0.9), 400), 200_000))


def write_message(path, lines):
    data = ("\r\n".join(lines) + "\r\n").encode("utf-8")
    with open(path, "xb") as f:  # a fresh maildrop: never overwrite
        f.write(data)
    return len(data)


def big_message(rng, index, megabytes):
    """A mail with a base64 attachment of about `megabytes` MB (76-character lines)."""
    head = header_lines(rng, index, 0, "Large attachment")
    head[-2:] = ['Content-Type: multipart/mixed; boundary="bench-boundary"']
    lines = head + ["", "--bench-boundary", "Content-Type: text/plain; charset=utf-8", "",
                    "The attachment follows.", "", "--bench-boundary",
                    "Content-Type: application/octet-stream; name=\"data.bin\"",
                    "Content-Transfer-Encoding: base64", ""]
    raw = bytes(rng.getrandbits(8) for _ in range(57 * 1024))
    block = base64.encodebytes(raw).decode("ascii").splitlines()  # 76-character lines
    target = megabytes * 1_000_000
    size = sum(len(x) + 2 for x in lines)
    for _ in range(target // (78 * len(block)) + 2):  # bounded: enough blocks for the target
        if size >= target:
            break
        lines.extend(block)
        size += 78 * len(block)
    lines += ["--bench-boundary--"]
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--count", type=int, default=1000, help="ordinary messages")
    ap.add_argument("--big-mb", type=int, default=0, help="add one message of about this many MB")
    ap.add_argument("--from-every", type=int, default=10, help="every n-th message from someone@example.org")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--vzflags", action="store_true",
                    help="give each ordinary message a 60-character X-VZFLAGS: line (read marks in place)")
    args = ap.parse_args()
    if args.count < 0 or args.count > 1_000_000 or args.big_mb < 0 or args.big_mb > 2000:
        sys.exit("make_maildrop: count or size out of range")
    rng = random.Random(args.seed)
    os.makedirs(args.dir, exist_ok=True)
    total = 0
    for i in range(args.count):
        lines = header_lines(rng, i, args.from_every, vzflags=args.vzflags) + [""] + body_lines(rng, message_size(rng))
        total += write_message(os.path.join(args.dir, name_for(i)), lines)
    if args.big_mb:
        size = write_message(os.path.join(args.dir, name_for(args.count)), big_message(rng, args.count, args.big_mb))
        total += size
        print("make_maildrop: big message %s, %d bytes" % (name_for(args.count), size))
    print("make_maildrop: %d messages, %d bytes in %s" % (args.count + (1 if args.big_mb else 0), total, args.dir))


if __name__ == "__main__":
    main()
