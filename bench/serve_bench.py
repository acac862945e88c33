#!/usr/bin/env python3
"""`korvex serve` with many loggers and many live viewers.

Starts N simulated loggers paced like a real line at 9600 baud
(logger_sim --byte-rate 960), `korvex serve` over all of them at
--interval 1, and V viewers that follow /events as a page does. Measures
from the viewers' side: the schedule of the reads (the periods between
consecutive reads' timestamps: mean and worst), the time from a read to its
arrival at each viewer (median, 99th percentile, worst), and the CPU time of
the serve process per read. Not part of the test run; prints a Markdown table.

usage: python3 bench/serve_bench.py [BUILD_DIR] [--loggers 200] [--viewers 20] [--reads 30]
"""
import argparse
import datetime
import os
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from korvex_scale import start_loggers, stop  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def open_viewers(port, count):
    viewers = []
    for _ in range(count):
        viewer = socket.create_connection(("127.0.0.1", port))
        viewer.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        viewer.setblocking(False)
        viewers.append(viewer)
    return viewers


def follow(viewers, loggers, reads, since):
    """Arrival delays (s) of every record of a read made after `since` at every viewer, and each read's
    timestamp, until `reads` reads arrived at every viewer."""
    selector = selectors.DefaultSelector()
    pending = {}
    for viewer in viewers:
        selector.register(viewer, selectors.EVENT_READ)
        pending[viewer] = b""
    delays, counts, read_times = [], {}, {}
    deadline = time.monotonic() + reads * 3 + 30
    while time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            data = key.fileobj.recv(1 << 16)
            arrived = time.time()
            if not data:
                raise RuntimeError("a viewer's stream ended")
            pending[key.fileobj] += data
            *lines, pending[key.fileobj] = pending[key.fileobj].split(b"\n")
            for line in lines:
                if not line.startswith(b"data: "):
                    continue
                # The timestamp leads each record: cut it out rather than parse all of it.
                stamp = line[len(b'data: {"timestamp":"'):line.index(b'"', 20)]
                if stamp not in read_times:
                    read_times[stamp] = datetime.datetime.fromisoformat(stamp.decode()).timestamp()
                read_time = read_times[stamp]
                if read_time < since:
                    continue  # the latest state a stream starts with
                counts[read_time] = counts.get(read_time, 0) + 1
                delays.append(arrived - read_time)
        complete = [t for t, n in counts.items() if n == loggers * len(viewers)]
        if len(complete) >= reads:
            return delays, sorted(complete)
    raise RuntimeError("the reads did not all arrive")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--loggers", type=int, default=200)
    parser.add_argument("--viewers", type=int, default=20)
    parser.add_argument("--reads", type=int, default=30)
    options = parser.parse_args()
    korvex = os.path.join(options.build, "cli", "korvex")
    logger_sim = os.path.join(options.build, "sim", "logger_sim")

    folder = tempfile.mkdtemp(prefix="korvex-serve-bench.")
    processes, serve = [], None
    try:
        processes, links = start_loggers(logger_sim, options.loggers, folder)
        port = free_port()
        serve = subprocess.Popen([korvex, "serve", *links, "--interval", "1", "--listen", f"127.0.0.1:{port}",
                                  "--max-event-streams", str(options.viewers)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(2)  # opened, first reads done
        viewers = open_viewers(port, options.viewers)
        connected = time.time()
        cpu_before, wall_before = cpu_seconds(serve.pid), time.monotonic()
        delays, reads = follow(viewers, options.loggers, options.reads, connected)
        cpu_per_read = (cpu_seconds(serve.pid) - cpu_before) / (time.monotonic() - wall_before)  # a read a second
        periods = [b - a for a, b in zip(reads, reads[1:])]
        for viewer in viewers:
            viewer.close()
        serve.send_signal(signal.SIGINT)
        stderr = serve.communicate(timeout=30)[1]
        serve = None

        print(f"`korvex serve` over {options.loggers} loggers at --interval 1, {options.viewers} viewers of "
              f"/events, {len(periods)} periods:")
        print()
        print("| measure | figure | target |")
        print("|---|---|---|")
        print(f"| read period, mean | {statistics.mean(periods):.3f} s | 1.000 s |")
        print(f"| read period, worst | {max(periods, key=lambda p: abs(p - 1)):.3f} s | 1.000 s +- 5 % |")
        print(f"| CPU of serve per read (user + system) | {cpu_per_read * 1000:.1f} ms | |")
        print(f"| read to viewer, median | {statistics.median(delays) * 1000:.1f} ms | |")
        print(f"| read to viewer, 99th percentile | {percentile(delays, 0.99) * 1000:.1f} ms | <= 50 ms |")
        print(f"| read to viewer, worst | {max(delays) * 1000:.1f} ms | |")
        print(f"| overrun messages | {stderr.count('longer than the interval')} | 0 |")
    finally:
        if serve:
            serve.kill()
            serve.wait()
        stop(processes)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
