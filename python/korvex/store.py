"""Reading a store that ``korvex watch --store`` (or ``korvex serve``,
``korvex import``) writes: raw readings and 1-minute and 1-hour rollups.

    import korvex.store
    with korvex.store.open("readings.db") as store:
        for reading in store.readings(port="/dev/ttyUSB0", start="2026-12-01"):
            print(reading.time, reading["p"])
        hourly = store.rollups_frame("1h")          # needs pandas

The store is opened read-only, beside a writer that keeps writing. Values
are decoded by the korvex engine library: raw readings as ``korvex read``
shows them, rollups from their steps (minimum, mean and maximum), each with
the calibration it was taken with (from a site file) applied.
"""

from __future__ import annotations

import datetime as _dt
import sqlite3
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, List, Optional, Tuple, Union

from korvex import Reading, _channel_reading, _time_of, channel_types
from korvex._engine import engine as _c

__all__ = ["open", "Store", "StoreError", "Rollup", "RollupChannel", "RESOLUTIONS"]

Time = Union[_dt.datetime, str, int, float, None]
"""A time: an aware datetime (a naive one is local time), an ISO 8601 text,
or milliseconds since 1970."""

# The schema this reader knows, and the tables of each resolution.
_SCHEMA_VERSION = 5
_APPLICATION_ID = 0x4B565831
RESOLUTIONS = {"1m": ("rollup_1m", 60_000), "1h": ("rollup_1h", 3_600_000)}
_MAX_CHANNELS = 3


class StoreError(Exception):
    """The file is not a korvex store, or not one of the version this package reads."""


@dataclass(frozen=True)
class RollupChannel:
    """One channel of a rollup in its unit; None where no read was good."""

    name: str
    unit: str
    min: Optional[float]
    mean: Optional[float]
    max: Optional[float]
    calibration: Optional[Tuple[float, float]] = None
    """(offset, gain) its reads were calibrated with; None: as read."""


@dataclass(frozen=True)
class Rollup:
    """The reads of one logger in one minute or hour: counts and per channel
    the minimum, mean and maximum."""

    start: _dt.datetime
    end: _dt.datetime
    port: str
    port_id: str
    reads: int
    failed: int
    channels: Tuple[RollupChannel, ...]


def _milliseconds(time: Time) -> Optional[int]:
    if time is None or isinstance(time, (int, float)):
        return None if time is None else int(time)
    if isinstance(time, str):
        time = _dt.datetime.fromisoformat(time)
    if time.tzinfo is None:
        time = time.astimezone()
    return int(time.timestamp() * 1000)


def _codes(types: str) -> List[int]:
    return [int(code) for code in types.split(",")]


def _calibrations(text: str, codes: List[int]) -> List[Optional[Tuple[float, float]]]:
    """Each channel's (offset, gain) from a channel set's "7:-0.3:1;..." text."""
    by_type = {}
    for entry in filter(None, text.split(";")):
        code, offset, gain = entry.split(":")
        by_type[int(code)] = (float(offset), float(gain))
    return [by_type.get(code) for code in codes]


class Store:
    """A store opened read-only; made by :func:`open`."""

    def __init__(self, path: Union[str, Path]) -> None:
        self.path = Path(path)
        if not self.path.is_file():
            raise StoreError(f"{self.path}: no such file")
        self._db = sqlite3.connect(f"{self.path.resolve().as_uri()}?mode=ro", uri=True)
        try:
            application_id = self._db.execute("PRAGMA application_id").fetchone()[0]
            version = self._db.execute("PRAGMA user_version").fetchone()[0]
        except sqlite3.DatabaseError as error:
            self._db.close()
            raise StoreError(f"{self.path}: not a korvex store ({error})") from None
        if application_id != _APPLICATION_ID:
            self._db.close()
            raise StoreError(f"{self.path}: not a korvex store")
        if version != _SCHEMA_VERSION:
            self._db.close()
            raise StoreError(f"{self.path}: store version {version}; this package reads version {_SCHEMA_VERSION}"
                             " (korvex upgrades an older store when it first opens it)")

    def loggers(self) -> List[Tuple[str, str]]:
        """The loggers the store holds readings of, as (port, port id)."""
        return list(self._db.execute("SELECT port, port_id FROM logger ORDER BY id"))

    def _where(self, time_column: str, port: Optional[str], start: Time, end: Time) -> Tuple[str, list]:
        clauses, parameters = [], []
        if port is not None:
            clauses.append("(logger.port = ? OR logger.port_id = ?)")
            parameters += [port, port]
        for bound, operator in ((_milliseconds(start), ">="), (_milliseconds(end), "<")):
            if bound is not None:
                clauses.append(f"{time_column} {operator} ?")
                parameters.append(bound)
        return (" WHERE " + " AND ".join(clauses)) if clauses else "", parameters

    def readings(self, port: Optional[str] = None, start: Time = None, end: Time = None) -> List[Reading]:
        """The raw readings of ``port`` (a port as read or its stable id; all
        loggers without it) from ``start`` (inclusive) to ``end`` (exclusive),
        failed reads included, in time order."""
        where, parameters = self._where("reading.time", port, start, end)
        rows = self._db.execute(
            "SELECT reading.time, logger.port, logger.port_id, reading.result, error_text.text, channel_set.types,"
            " channel_set.calibration, v1, v2, v3 FROM reading JOIN logger ON logger.id = reading.logger"
            " JOIN channel_set ON channel_set.id = reading.channels"
            " LEFT JOIN error_text ON error_text.id = reading.error" + where +
            " ORDER BY reading.time, logger.id", parameters)
        return [Reading(_time_of(time), port_name, port_id, result, error or "",
                        tuple(_channel_reading(code, raw, calibration) for code, raw, calibration
                              in zip(_codes(types), raw_values, _calibrations(calibrations, _codes(types)))))
                for time, port_name, port_id, result, error, types, calibrations, *raw_values in rows]

    def rollups(self, resolution: str = "1h", port: Optional[str] = None, start: Time = None,
                end: Time = None) -> List[Rollup]:
        """The rollups at ``resolution`` (``"1m"`` or ``"1h"``) that start
        from ``start`` (inclusive) to ``end`` (exclusive), in time order."""
        if resolution not in RESOLUTIONS:
            raise ValueError(f"resolution is one of {', '.join(RESOLUTIONS)}, not {resolution!r}")
        table, width = RESOLUTIONS[resolution]
        stats = ", ".join(f"min{k}, max{k}, sum{k}" for k in range(1, _MAX_CHANNELS + 1))
        where, parameters = self._where(f"{table}.start", port, start, end)
        rows = self._db.execute(
            f"SELECT {table}.start, logger.port, logger.port_id, reads, failed, channel_set.types,"
            f" channel_set.calibration, {stats}"
            f" FROM {table} JOIN logger ON logger.id = {table}.logger"
            f" JOIN channel_set ON channel_set.id = {table}.channels" + where +
            f" ORDER BY {table}.start, logger.id", parameters)
        return [self._rollup(row, width) for row in rows]

    @staticmethod
    def _rollup(row: Tuple[Any, ...], width: int) -> Rollup:
        start, port, port_id, reads, failed, types, calibrations, *stats = row
        codes = _codes(types)
        channels = []
        for k, (code, calibration) in enumerate(zip(codes, _calibrations(calibrations, codes))):
            low, high, total = stats[3 * k:3 * k + 3]
            known = channel_types()[code]
            offset, gain = calibration or (0.0, 1.0)
            values = [None, None, None]
            if low is not None and reads > 0:
                values = [_c.korvex_step_value(code, step) * gain + offset for step in (low, total / reads, high)]
                if gain < 0:  # the smallest step is the largest value
                    values.reverse()
            channels.append(RollupChannel(known.name, known.unit, *values, calibration))
        return Rollup(_time_of(start), _time_of(start + width), port, port_id, reads, failed, tuple(channels))

    def readings_frame(self, port: Optional[str] = None, start: Time = None, end: Time = None,
                       tz: Union[str, _dt.tzinfo, None] = "UTC") -> Any:
        """:meth:`readings` as a pandas DataFrame (pandas needed): a
        time-zone-aware ``time`` index in ``tz``, columns ``port``,
        ``port_id``, ``result``, ``error`` and one float column per channel
        name (NaN for failed reads); units in ``frame.attrs["units"]``."""
        records = [{"time": r.time, "port": r.port, "port_id": r.port_id, "result": r.result, "error": r.error,
                    **{c.name: c.value for c in r.channels}} for r in self.readings(port, start, end)]
        units = {t.name: t.unit for t in channel_types()}
        return _frame(records, ["time", "port", "port_id", "result", "error"], units, tz)

    def rollups_frame(self, resolution: str = "1h", port: Optional[str] = None, start: Time = None,
                      end: Time = None, tz: Union[str, _dt.tzinfo, None] = "UTC") -> Any:
        """:meth:`rollups` as a pandas DataFrame (pandas needed): a
        time-zone-aware ``start`` index in ``tz``, columns ``port``,
        ``port_id``, ``reads``, ``failed`` and per channel ``NAME min``,
        ``NAME mean``, ``NAME max``; units in ``frame.attrs["units"]``."""
        records, units = [], {}
        for rollup in self.rollups(resolution, port, start, end):
            record = {"start": rollup.start, "port": rollup.port, "port_id": rollup.port_id,
                      "reads": rollup.reads, "failed": rollup.failed}
            for channel in rollup.channels:
                for statistic in ("min", "mean", "max"):
                    record[f"{channel.name} {statistic}"] = getattr(channel, statistic)
                    units[f"{channel.name} {statistic}"] = channel.unit
            records.append(record)
        return _frame(records, ["start", "port", "port_id", "reads", "failed"], units, tz)

    def close(self) -> None:
        """Closes the file."""
        self._db.close()

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


def _frame(records: Iterable[dict], leading: List[str], units: dict, tz: Union[str, _dt.tzinfo, None]) -> Any:
    try:
        import pandas
    except ImportError:
        raise ImportError("DataFrames need pandas (pip install pandas, or apt install python3-pandas)") from None
    frame = pandas.DataFrame.from_records(list(records))
    if frame.empty:
        frame = pandas.DataFrame(columns=leading)
    value_columns = [column for column in frame.columns if column not in leading]
    frame[value_columns] = frame[value_columns].astype("float64")
    index = pandas.DatetimeIndex(pandas.to_datetime(frame[leading[0]], utc=True), name=leading[0])
    frame = frame.drop(columns=leading[0]).set_index(index)
    if tz is not None:
        frame = frame.tz_convert(tz)
    frame.attrs["units"] = {column: units.get(column, "") for column in value_columns}
    return frame


def open(path: Union[str, Path]) -> Store:  # noqa: A001 - as korvex.open
    """Opens the store at ``path`` read-only. Raises :class:`StoreError` for
    a file that is not a korvex store of version 5."""
    return Store(path)
