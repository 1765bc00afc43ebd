#!/usr/bin/python3
"""Plots the many-clients benchmark (run_benchmarks.sh case 11): sessions per second and the
p99 login latency (connect to the +OK of PASS) against the number of clients, ours beside the
peer's, from the CSV the case writes (clients,server,per_s,p99_ms,p50_ms,rss_kib; a line per
run). Where a client count has several runs, each run is a dot and the line joins the medians.

    /usr/bin/python3 bench/plot_scaling.py scaling.csv --out bench/scaling.png [--title TEXT]

Needs Debian's python3-matplotlib (scripts/setup.sh installs it), hence /usr/bin/python3."""
import argparse
import csv
import statistics
import sys

import matplotlib

matplotlib.use("Agg")  # no display: a file only
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.ticker  # noqa: E402

LABELS = {"ours": "Corvane", "peer": "peer (Dovecot)"}
STYLES = {"ours": dict(color="tab:blue", marker="o"), "peer": dict(color="tab:orange", marker="s")}


def read_runs(path):
    runs = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            key = (row["server"], int(row["clients"]))
            runs.setdefault(key, []).append((float(row["per_s"]), float(row["p99_ms"])))
    if not runs:
        sys.exit("plot_scaling: no runs in %s" % path)
    return runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("csv")
    ap.add_argument("--out", required=True)
    ap.add_argument("--title", default="")
    args = ap.parse_args()
    runs = read_runs(args.csv)
    fig, (rate_ax, tail_ax) = plt.subplots(1, 2, figsize=(11, 4.5))
    for server in ("ours", "peer"):
        counts = sorted(c for s, c in runs if s == server)
        if not counts:
            continue
        for axis, column in ((rate_ax, 0), (tail_ax, 1)):
            medians = [statistics.median(r[column] for r in runs[(server, c)]) for c in counts]
            axis.plot(counts, medians, label=LABELS[server], **STYLES[server])
            for c in counts:
                values = [r[column] for r in runs[(server, c)]]
                if len(values) > 1:
                    axis.scatter([c] * len(values), values, s=12, alpha=0.5, color=STYLES[server]["color"])
    rate_ax.set_title("sessions per second")
    rate_ax.set_ylabel("sessions/s (login, LIST, RETR all, QUIT)")
    tail_ax.set_title("p99 login latency")
    tail_ax.set_ylabel("ms, connect to the +OK of PASS")
    tail_ax.set_yscale("log")
    every = sorted({c for _, c in runs})
    for axis in (rate_ax, tail_ax):
        axis.set_xscale("log")
        axis.set_xticks(every)
        axis.xaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        axis.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        axis.set_xlabel("concurrent clients")
        axis.grid(True, which="both", alpha=0.3)
        axis.legend()
        axis.set_ylim(bottom=0 if axis is rate_ax else None)
    if args.title:
        fig.suptitle(args.title, fontsize=10)
    fig.tight_layout()
    fig.savefig(args.out, dpi=110)
    print("plot_scaling: wrote %s" % args.out)


if __name__ == "__main__":
    main()
