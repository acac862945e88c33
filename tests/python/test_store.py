"""korvex.store on a store written by `korvex watch --store`: the values of
`korvex history --format json`, as records and as DataFrames."""

import datetime as dt
import json

import pytest

import korvex
import korvex.store


@pytest.fixture(scope="module")
def written_store(tmp_path_factory):
    """Three reads of two loggers, the good one's T calibrated with a negative gain."""
    from conftest import Simulator, run_korvex
    folder = tmp_path_factory.mktemp("store")
    path, site = folder / "readings.db", folder / "site.toml"
    good, silent = Simulator("--vary", "2"), Simulator("--fault", "silent")
    site.write_text(f'[[logger]]\nport = "{good.device}"\nchannels = ["ACC X", "T", "p"]\n'
                    '[logger.calibration.T]\noffset = 0.3\ngain = -2.0\n')
    try:
        run_korvex("watch", "--site", str(site), good.device, silent.device, "ACC X", "T", "p", "--count", "3",
                   "--interval", "1", "--store", str(path), "--format", "json", status=1)
    finally:
        good.stop()
        silent.stop()
    return path, good.device, silent.device


def history(path, resolution):
    from conftest import run_korvex
    return run_korvex("history", str(path), "--resolution", resolution, "--format", "json")


def test_raw_readings_are_korvex_history(written_store):
    path, good, silent = written_store
    with korvex.store.open(path) as store:
        readings = store.readings()
        assert sorted(store.loggers()) == sorted((port, r.port_id) for port, r in
                                                  {r.port: r for r in readings}.items())
    records = history(path, "raw")
    assert len(readings) == len(records) == 6
    for reading, record in zip(readings, records):
        assert reading.time == dt.datetime.fromisoformat(record["timestamp"])
        assert (reading.port, reading.result, reading.error) == (record["port"], record["result"],
                                                                  record.get("error", ""))
        assert [(c.name, c.value, c.unit, c.raw) for c in reading.channels] == [
            (c["channel"], c["value"], c["unit"], c["raw"]) for c in record["channels"]]
        assert [c.calibration for c in reading.channels] == [
            tuple(c["calibration"].values()) if "calibration" in c else None for c in record["channels"]]
    assert {r.result for r in readings if r.port == silent} == {-21}
    assert {r.channels[1].calibration for r in readings if r.port == good} == {(0.3, -2.0)}


def test_rollups_are_korvex_history(written_store):
    path, good, _ = written_store
    with korvex.store.open(path) as store:
        rollups = store.rollups("1m")
        assert store.rollups("1m", port=good) == [r for r in rollups if r.port == good]
    records = history(path, "1m")
    assert len(rollups) == len(records) >= 2
    for rollup, record in zip(rollups, records):
        assert rollup.start == dt.datetime.fromisoformat(record["start"])
        assert (rollup.port, rollup.reads, rollup.failed) == (record["port"], record["reads"], record["failed"])
        for channel, theirs in zip(rollup.channels, record["channels"]):
            assert (channel.name, channel.unit) == (theirs["channel"], theirs["unit"])
            assert channel.calibration == (tuple(theirs["calibration"].values()) if "calibration" in theirs else None)
            decimals = korvex.channel_types()[[t.name for t in korvex.channel_types()].index(channel.name)].decimals
            for statistic, digits in (("min", decimals), ("max", decimals), ("mean", decimals + 1)):
                ours = getattr(channel, statistic)
                assert (ours is None) == (theirs[statistic] is None)
                if ours is not None:
                    assert ours == pytest.approx(theirs[statistic], abs=0.51 * 10 ** -digits), statistic


def test_span_and_port_select_readings(written_store):
    path, good, _ = written_store
    with korvex.store.open(path) as store:
        everything = store.readings(port=good)
        later = store.readings(port=good, start=everything[1].time)
        before = store.readings(port=good, end=int(everything[1].time.timestamp() * 1000))
    assert later == everything[1:] and before == everything[:1]


def test_data_frames_are_typed_and_time_zone_aware(written_store):
    pandas = pytest.importorskip("pandas")
    path, good, _ = written_store
    with korvex.store.open(path) as store:
        raw = store.readings_frame(tz="Europe/Berlin")
        rollups = store.rollups_frame("1m")
    assert str(raw.index.tz) == "Europe/Berlin" and raw.index.name == "time"
    assert list(raw.columns) == ["port", "port_id", "result", "error", "ACC X", "T", "p"]
    assert all(raw[name].dtype == "float64" for name in ("ACC X", "T", "p"))
    assert raw.attrs["units"] == {"ACC X": "g", "T": "\u00b0C", "p": "mbar"}
    assert raw[raw.port != good]["p"].isna().all() and raw[raw.port == good]["p"].notna().all()
    assert isinstance(rollups.index, pandas.DatetimeIndex) and str(rollups.index.tz) == "UTC"
    assert rollups["p mean"].dtype == "float64" and rollups["reads"].dtype == "int64"


def test_a_file_that_is_no_store_is_refused(tmp_path):
    other = tmp_path / "other.db"
    other.write_bytes(b"not a database at all" * 100)
    with pytest.raises(korvex.store.StoreError):
        korvex.store.open(other)
    with pytest.raises(korvex.store.StoreError):
        korvex.store.open(tmp_path / "missing.db")


# Each type with negative values and its encoding's extremes (ACC: 14 bits,
# the sign in bit 13; wire values with bits 14-15 set too), as the logger
# sends them, imported and read back: values and rollups as korvex gives them.
EXTREMES = {0: (-32768, -1, 32767), 1: (-5, 0, 1000), 2: (0x3F06, 0x2000, 0x1FFF), 3: (-250, 0x4000, 0x20FA),
            4: (0x3FFF, 0x1FFF, -16134), 5: (-1, 4822, -32768), 6: (-2000, 32767, 0), 7: (0, -32768, 32767),
            8: (-5, -32768, 32767), 9: (512, -1, 32767), 10: (-32768, 0, 32767)}


def test_every_type_and_its_extremes_read_back_as_korvex_history(tmp_path):
    from conftest import run_korvex
    recording, path = tmp_path / "extremes.json", tmp_path / "extremes.db"
    lines = []
    for second in range(3):
        for code, raws in EXTREMES.items():
            channel = korvex.channel_types()[code]
            lines.append(json.dumps({
                "timestamp": f"2026-12-17T10:00:0{second}.000+00:00", "port": f"/dev/type{code}", "result": 0,
                "channels": [{"channel": channel.name, "value": None, "unit": channel.unit,
                              "raw": raws[second]}]}))
    recording.write_text("\n".join(lines) + "\n")
    run_korvex("import", str(path), str(recording))
    with korvex.store.open(path) as store:
        ours = {(r.port, r.time): r.channels[0] for r in store.readings()}
        rollups = {r.port: r.channels[0] for r in store.rollups("1m")}
    records = history(path, "raw")
    assert len(records) == len(ours) == 33
    for record in records:
        mine = ours[(record["port"], dt.datetime.fromisoformat(record["timestamp"]))]
        theirs = record["channels"][0]
        assert (mine.name, mine.unit, mine.raw) == (theirs["channel"], theirs["unit"], theirs["raw"])
        assert mine.value == pytest.approx(theirs["value"], abs=1e-9), record
    decimals = {t.name: t.decimals for t in korvex.channel_types()}
    for record in history(path, "1m"):
        mine, theirs = rollups[record["port"]], record["channels"][0]
        shown = decimals[theirs["channel"]]  # history rounds; the mean has one digit more
        for statistic in ("min", "max"):
            assert getattr(mine, statistic) == pytest.approx(theirs[statistic], abs=0.5 * 10 ** -shown), record
        assert mine.mean == pytest.approx(theirs["mean"], abs=0.5 * 10 ** -(shown + 1)), record
        assert mine.min <= mine.mean <= mine.max
