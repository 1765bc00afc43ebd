#!/usr/bin/env python3
"""Counts the messages of a maildrop whose X-VZFLAGS: header carries the read bit (0x80).

    python3 bench/count_read_marks.py MAILDIR
"""

import os
import sys


def has_read_mark(path):
    with open(path, "rb") as f:
        for _ in range(10000):  # header lines only, bounded
            line = f.readline()
            if not line or line in (b"\r\n", b"\n"):
                return False
            if line[:10].upper() == b"X-VZFLAGS:":
                parts = line[10:].split()
                try:
                    return bool(int(parts[0]) & 0x80) if parts else False
                except ValueError:
                    return False
    return False


def main():
    folder = sys.argv[1]
    names = [n for n in os.listdir(folder) if n.upper().endswith(".CNM")]
    print(sum(1 for n in names if has_read_mark(os.path.join(folder, n))))


if __name__ == "__main__":
    main()
