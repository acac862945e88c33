"""korvex.watch: readings of several loggers at each read, failed reads as
readings, and a logger that goes away and comes back read again."""

import itertools
import time

import korvex


def test_watch_reads_every_port_at_every_read(simulate, tmp_path):
    answering = simulate().device
    silent = simulate("--fault", "silent").device
    missing = str(tmp_path / "none")
    readings = list(korvex.watch([answering, silent, missing], interval=0.2, count=2))
    assert [r.port for r in readings] == [answering, silent, missing] * 2
    assert [r.result for r in readings] == [0, -21, -2] * 2
    assert readings[0].time == readings[1].time == readings[2].time
    assert readings[3].time > readings[0].time


def test_watch_reconnects_to_a_logger_started_again(simulate, tmp_path):
    link = str(tmp_path / "logger")
    first = simulate("--link", link)
    results = []
    watching = korvex.watch(link, interval=0.2, channels=("p",))
    try:
        for reading in itertools.islice(watching, 40):
            results.append(reading.result)
            if len(results) == 2:
                first.stop()
            if results[-1] != 0 and results.count(0) == 2:
                simulate("--link", link)
            if results.count(0) == 3:
                break
    finally:
        watching.close()
    assert results[:2] == [0, 0]
    lost = [result for result in results[2:-1]]
    assert lost and all(result != 0 for result in lost), results
    assert results[-1] == 0, results


def test_watch_keeps_its_interval_from_start_to_start(simulate):
    started = time.monotonic()
    readings = list(korvex.watch(simulate().device, interval=1.0, count=3))
    assert len(readings) == 3
    assert 2.0 <= time.monotonic() - started < 3.0
