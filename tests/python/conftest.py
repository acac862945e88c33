"""What the package's tests share: simulated loggers and the korvex programs
of the build (paths from CTest's environment)."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

LOGGER_SIM = os.environ.get("KORVEX_LOGGER_SIM", "logger_sim")
KORVEX = os.environ.get("KORVEX_CLI", "korvex")


class Simulator:
    """A logger_sim process and the pseudo-terminal it answers on."""

    def __init__(self, *options: str) -> None:
        self.process = subprocess.Popen([LOGGER_SIM, *options], stdout=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        assert self.device.startswith("/dev/"), f"logger_sim printed {self.device!r}"

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture
def simulate() -> Iterator[Callable[..., Simulator]]:
    """Starts simulated loggers with logger_sim's options; stops them after the test."""
    started: List[Simulator] = []

    def start(*options: str) -> Simulator:
        simulator = Simulator(*options)
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


def run_korvex(*arguments: str, status: int = 0) -> List[dict]:
    """Runs the korvex program, expecting exit status `status`, and returns its json lines."""
    done = subprocess.run([KORVEX, *arguments], capture_output=True, text=True, timeout=60)
    assert done.returncode == status, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


@pytest.fixture
def korvex_cli() -> Callable[..., List[dict]]:
    return run_korvex


@pytest.fixture
def store_path(tmp_path: Path) -> Path:
    return tmp_path / "readings.db"
