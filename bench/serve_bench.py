#!/usr/bin/env python3
"""`korvex serve` with many loggers and many live viewers.

Starts N simulated loggers paced like a real line at 9600 baud
(logger_sim --byte-rate 960), `korvex serve` over all of them at
--interval 1, and V viewers that follow /events as a page does. Measures
from the viewers' side: the schedule of the reads (the periods between
consecutive reads' timestamps: mean and worst), the time from a read to its
arrival at each viewer (median, 99th percentile, worst), and the CPU time of
the serve process per read. Not part of the test run; prints a Markdown table.

With --windows BUILD_WIN64, the 64-bit Windows korvex.exe serve runs under
wine in the same run, over the same simulators reached as COM ports, and the
table gets its column and the ratio; wine's share is the CPU of its
wineserver, counted apart.

usage: python3 bench/serve_bench.py [BUILD_DIR] [--loggers 200] [--viewers 20] [--reads 30] [--windows BUILD_WIN64]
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


def measure(command, options, cpu_pids):
    """Serves the loggers with `command` (its --listen and options added); the figures of `options.reads` reads."""
    port = free_port()
    serve = subprocess.Popen([*command, "--interval", "1", "--listen", f"127.0.0.1:{port}",
                              "--max-event-streams", str(options.viewers)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while True:  # wine takes seconds to start a program
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                if time.monotonic() > deadline or serve.poll() is not None:
                    raise RuntimeError("korvex serve did not start: " + serve.stderr.read())
                time.sleep(0.2)
        time.sleep(2)  # opened, first reads done
        viewers = open_viewers(port, options.viewers)
        connected = time.time()
        pids = [serve.pid, *cpu_pids()]
        cpu_before, wall_before = [cpu_seconds(pid) for pid in pids], time.monotonic()
        delays, reads = follow(viewers, options.loggers, options.reads, connected)
        seconds = time.monotonic() - wall_before  # a read a second
        cpu = [(cpu_seconds(pid) - before) / seconds for pid, before in zip(pids, cpu_before)]
        for viewer in viewers:
            viewer.close()
        serve.send_signal(signal.SIGINT)
        stderr = serve.communicate(timeout=30)[1]
        serve = None
    finally:
        if serve:
            serve.kill()
            serve.wait()
    periods = [b - a for a, b in zip(reads, reads[1:])]
    return {
        "read period, mean": (statistics.mean(periods), "s", "1.000 s"),
        "read period, worst": (max(periods, key=lambda p: abs(p - 1)), "s", "1.000 s +- 5 %"),
        "CPU of serve per read (user + system)": (cpu[0] * 1000, "ms", ""),
        "CPU of wineserver per read": (sum(cpu[1:]) * 1000, "ms", ""),
        "read to viewer, median": (statistics.median(delays) * 1000, "ms", ""),
        "read to viewer, 99th percentile": (percentile(delays, 0.99) * 1000, "ms", "<= 50 ms"),
        "read to viewer, worst": (max(delays) * 1000, "ms", ""),
        "overrun messages": (stderr.count("longer than the interval"), "", "0"),
    }, len(periods)


def wine_side(build, links, folder):
    """The command line of korvex.exe serve under wine over `links` as COM ports, in a wine prefix of its own,
    and a function giving the wineserver's pids."""
    prefix = os.path.join(folder, "wine")
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    ports = []
    for number, link in enumerate(links, start=1):
        device = os.path.join(prefix, "dosdevices", f"com{number}")
        if os.path.lexists(device):  # wine maps the first COM ports to /dev/ttyS*
            os.remove(device)
        os.symlink(os.path.realpath(link), device)
        ports.append(f"COM{number}")

    # This prefix's wineserver works in /tmp/.wine-UID/server-DEVICE-INODE of the prefix.
    status = os.stat(prefix)
    server_folder = f"server-{status.st_dev:x}-{status.st_ino:x}"

    def wineservers():
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{pid}/cwd").endswith(server_folder):
                    found.append(int(pid))
            except OSError:
                continue  # gone, or not ours to look at
        return found
    return ["wine", os.path.join(build, "cli", "korvex.exe"), "serve", *ports], wineservers


def figure(value, unit):
    if unit == "s":
        return f"{value:.3f} s"
    return f"{value:.1f} ms" if unit == "ms" else str(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--loggers", type=int, default=200)
    parser.add_argument("--viewers", type=int, default=20)
    parser.add_argument("--reads", type=int, default=30)
    parser.add_argument("--windows", help="the x86_64 Windows build folder: korvex.exe under wine beside it")
    options = parser.parse_args()
    korvex = os.path.join(options.build, "cli", "korvex")
    logger_sim = os.path.join(options.build, "sim", "logger_sim")

    folder = tempfile.mkdtemp(prefix="korvex-serve-bench.")
    processes = []
    try:
        processes, links = start_loggers(logger_sim, options.loggers, folder)
        sides = {"Linux": measure([korvex, "serve", *links], options, lambda: [])}
        if options.windows:
            command, wineservers = wine_side(options.windows, links, folder)
            sides["Windows (wine)"] = measure(command, options, wineservers)
            subprocess.run(["wineserver", "-k"], check=False)

        periods = min(count for _, count in sides.values())
        print(f"`korvex serve` over {options.loggers} loggers at --interval 1, {options.viewers} viewers of "
              f"/events, {periods} periods:")
        print()
        names = list(sides)
        ratio = " ratio |" if len(names) == 2 else ""
        print("| measure | " + " | ".join(names) + " | target |" + ratio)
        print("|---|" + "---|" * len(names) + "---|" + ("---|" if ratio else ""))
        for measure_name, (_, unit, target) in sides["Linux"][0].items():
            values = [sides[name][0][measure_name][0] for name in names]
            row = f"| {measure_name} | " + " | ".join(figure(v, unit) for v in values) + f" | {target} |"
            if ratio:
                row += f" {values[1] / values[0]:.2f} |" if unit and values[0] else " |"
            print(row)
    finally:
        stop(processes)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
