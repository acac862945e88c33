"""A logger read through the package, and each failure as its exception."""

import datetime as dt
import subprocess

import pytest

import korvex
from conftest import KORVEX


def test_read_gives_values_units_and_raw_values(simulate):
    simulator = simulate()
    before = dt.datetime.now(dt.timezone.utc)
    with korvex.open(simulator.device) as logger:
        reading = logger.read(channels=("p", "RH", "T"))
        assert reading.port_id == logger.port_id
    assert reading.ok and reading.error == ""
    assert reading.port == simulator.device
    assert reading.port_id.startswith("pts_")
    assert before <= reading.time <= dt.datetime.now(dt.timezone.utc)
    assert [(c.name, c.unit) for c in reading.channels] == [("p", "mbar"), ("RH", "%"), ("T", "\u00b0C")]
    assert reading["p"] == pytest.approx(reading.channel("p").raw * 0.1)
    assert reading.values() == {c.name: c.value for c in reading.channels}
    assert str(reading).startswith(f"{simulator.device}: p = ")


def test_channels_by_code_and_any_case(simulate):
    with korvex.open(simulate().device) as logger:
        by_name = logger.read(channels=("t,rh", "acc x"))
        by_code = logger.read(channels=(6, 2))
    assert [c.name for c in by_name.channels] == ["T,RH", "ACC X"]
    assert [c.raw for c in by_name.channels] == [c.raw for c in by_code.channels]


@pytest.mark.parametrize("channels", [(), ("p", "RH", "T", "p"), ("pressure",), (11,)])
def test_wrong_channels_are_refused_before_anything_is_sent(simulate, channels):
    with korvex.open(simulate().device) as logger:
        with pytest.raises(ValueError):
            logger.read(channels=channels)


FAULTS = [
    ("silent", korvex.NoReply, -21),
    ("short", korvex.ShortReply, -22),
    ("bad-checksum", korvex.ChecksumError, -23),
    ("zero", korvex.ZeroReply, -24),
    ("class001", korvex.StatusClassError, 1),
    ("hangup", korvex.LineLost, -20),
]


@pytest.mark.parametrize("fault, error_class, code", FAULTS, ids=[fault for fault, *_ in FAULTS])
def test_each_fault_raises_its_exception(simulate, fault, error_class, code):
    simulator = simulate("--fault", fault)
    with korvex.open(simulator.device) as logger:
        with pytest.raises(error_class) as raised:
            logger.read()
        failed = logger.try_read()
    error = raised.value
    assert isinstance(error, korvex.KorvexError)
    assert (error.code, error.port) == (code, simulator.device)
    assert error.sentence and error.sentence in str(error)
    # After a hang-up the next read opens the port again first; the others fail alike again.
    assert not failed.ok and (failed.result == code or fault == "hangup")
    assert all(c.value is None and c.raw is None for c in failed.channels)


def test_missing_port_says_why(tmp_path):
    missing = str(tmp_path / "no-such-port")
    with pytest.raises(korvex.PortMissing) as raised:
        korvex.open(missing)
    assert raised.value.code == -2
    assert "does not exist" in raised.value.sentence or "missing" in raised.value.sentence


def test_closed_logger_cannot_read_and_closes_once(simulate):
    logger = korvex.open(simulate().device)
    logger.close()
    logger.close()
    with pytest.raises(ValueError):
        logger.read()


def test_find_names_the_ports_a_logger_answers_on(simulate, tmp_path):
    answering = simulate().device
    silent = simulate("--fault", "silent").device
    assert korvex.find([answering, silent, str(tmp_path / "none")]) == [answering]


def test_ports_are_the_records_of_korvex_ports(korvex_cli):
    assert korvex.ports() == korvex_cli("ports", "--format", "json")


def test_version_is_the_projects():
    done = subprocess.run([KORVEX, "version"], capture_output=True, text=True, check=True)
    assert done.stdout.startswith(f"korvex {korvex.__version__},")
