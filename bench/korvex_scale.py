#!/usr/bin/env python3
"""How `korvex read` and `korvex watch` scale with the number of loggers.

Starts N simulated loggers paced like a real line at 9600 baud
(logger_sim --byte-rate 960), times `korvex read` over all of them, and at
the largest N times `korvex watch --interval 1` read by read. Not part of the
test run; prints a Markdown table.

usage: python3 bench/korvex_scale.py [BUILD_DIR] [--loggers 1,16,64,200] [--runs 3] [--watch-reads 10]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BYTES_PER_SECOND_AT_9600_BAUD = 960


def start_loggers(logger_sim, count, folder):
    """count simulators, each reachable as folder/loggerN; returns (processes, links)."""
    processes, links = [], []
    for i in range(count):
        link = os.path.join(folder, f"logger{i}")
        processes.append(subprocess.Popen(
            [logger_sim, "--byte-rate", str(BYTES_PER_SECOND_AT_9600_BAUD), "--link", link],
            stdout=subprocess.DEVNULL))
        links.append(link)
    deadline = time.monotonic() + 30
    while not all(os.path.exists(link) for link in links):
        if time.monotonic() > deadline:
            raise RuntimeError("the simulators did not start")
        time.sleep(0.05)
    return processes, links


def stop(processes):
    for process in processes:
        process.send_signal(signal.SIGTERM)
    for process in processes:
        process.wait()


def time_read(korvex, links, runs):
    """Wall-clock seconds of `korvex read` over all links, one figure per run; checks every logger answered."""
    times = []
    for _ in range(runs):
        started = time.monotonic()
        done = subprocess.run([korvex, "read", *links, "--format", "json"], capture_output=True, text=True)
        times.append(time.monotonic() - started)
        records = [json.loads(line) for line in done.stdout.splitlines()]
        if done.returncode != 0 or len(records) != len(links) or any(r["result"] != 0 for r in records):
            raise RuntimeError(f"read failed: {done.returncode} {done.stderr}")
    return times


def time_watch(korvex, links, reads):
    """Seconds between the ends of consecutive reads of `korvex watch --interval 1`, and its stderr."""
    watch = subprocess.Popen([korvex, "watch", *links, "--interval", "1", "--count", str(reads + 1),
                              "--format", "json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ends, lines = [], 0
    for _ in watch.stdout:
        lines += 1
        if lines % len(links) == 0:
            ends.append(time.monotonic())
    stderr = watch.stderr.read()
    watch.wait()
    return [b - a for a, b in zip(ends, ends[1:])], stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--loggers", default="1,16,64,200")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--watch-reads", type=int, default=10)
    options = parser.parse_args()
    korvex = os.path.join(options.build, "cli", "korvex")
    logger_sim = os.path.join(options.build, "sim", "logger_sim")
    counts = [int(n) for n in options.loggers.split(",")]

    folder = tempfile.mkdtemp(prefix="korvex-scale.")
    processes = []
    try:
        print("| loggers | `korvex read`, median of %d (min-max) | vs. 1 logger |" % options.runs)
        print("|---|---|---|")
        single = None
        for count in counts:
            processes, links = start_loggers(logger_sim, count, folder)
            times = time_read(korvex, links, options.runs)
            median = statistics.median(times)
            single = single or median
            print(f"| {count} | {median:.2f} s ({min(times):.2f}-{max(times):.2f}) | {median / single:.2f}x |",
                  flush=True)
            if count == counts[-1]:
                periods, stderr = time_watch(korvex, links, options.watch_reads)
            stop(processes)
            processes = []
            shutil.rmtree(folder)
            os.mkdir(folder)
        print()
        print(f"`korvex watch --interval 1` over {counts[-1]} loggers, {len(periods)} periods between reads: "
              f"mean {statistics.mean(periods):.3f} s, min {min(periods):.3f} s, max {max(periods):.3f} s; "
              f"overrun messages: {stderr.count('longer than the interval')}")
        if stderr:
            print(stderr, file=sys.stderr, end="")
    finally:
        stop(processes)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
