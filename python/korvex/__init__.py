"""Measuring loggers and their stores from Python.

Read a logger::

    import korvex
    with korvex.open("/dev/ttyUSB0") as logger:
        reading = logger.read(channels=("p", "RH", "T"))
        print(reading["p"], reading.channel("p").unit)

Watch several loggers (failed reads come as readings with their error)::

    for reading in korvex.watch(["/dev/ttyUSB0", "tcp://10.0.0.5:4001"], interval=10):
        print(reading)

Read a store written by ``korvex watch --store``: see :mod:`korvex.store`.

Decoding (names, units, scaling, decimals) comes from the korvex engine
library, the same code the ``korvex`` programs use.
"""

from __future__ import annotations

import ctypes
import datetime as _dt
import json
import time as _time
from dataclasses import dataclass
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from korvex import _engine
from korvex._engine import engine as _c
from korvex._version import __version__
from korvex.errors import (ChecksumError, EngineError, KorvexError, LineLost, LineSetupError, NoReply,
                           PortMissing, RequestRefused, ShortReply, SlotError, StatusClassError, ZeroReply,
                           error_for)

__all__ = [
    "__version__", "open", "watch", "ports", "find", "channel_types", "Logger", "Reading", "ChannelReading",
    "ChannelType", "KorvexError", "RequestRefused", "StatusClassError", "SlotError", "PortMissing",
    "LineSetupError", "LineLost", "NoReply", "ShortReply", "ChecksumError", "ZeroReply", "EngineError",
]

Channel = Union[str, int]
"""A channel type by its name ("p", "T,RH", case ignored) or its code 0-10."""

DEFAULT_CHANNELS: Tuple[str, ...] = ("p", "RH", "T")


@dataclass(frozen=True)
class ChannelType:
    """A channel type of the channel model."""

    code: int
    name: str
    unit: str
    decimals: int
    quantity: str
    title: str


def _channel_type(code: int) -> ChannelType:
    info = _engine.ChannelInfo()
    _checked(_c.korvex_channel_info(code, ctypes.byref(info)), "no such channel type")
    return ChannelType(code, _engine.text(info.name), _engine.text(info.unit), info.decimals,
                       _engine.text(info.quantity), _engine.text(info.title))


def _checked(result: int, sentence: str, port: Optional[str] = None) -> int:
    if result < 0:
        raise error_for(result, sentence, port)
    return result


_CHANNEL_TYPES: Tuple[ChannelType, ...] = tuple(_channel_type(code) for code in range(_c.korvex_channel_count()))


def channel_types() -> Tuple[ChannelType, ...]:
    """Every channel type in code order, with its name, unit, decimals and quantity."""
    return _CHANNEL_TYPES


def _channel_code(channel: Channel) -> int:
    if isinstance(channel, int) and 0 <= channel < len(_CHANNEL_TYPES):
        return channel
    if isinstance(channel, str):
        for known in _CHANNEL_TYPES:
            if known.name.lower() == channel.lower():
                return known.code
    raise ValueError(f"not a channel type: {channel!r} (one of {', '.join(t.name for t in _CHANNEL_TYPES)})")


def _channel_codes(channels: Sequence[Channel]) -> List[int]:
    if isinstance(channels, (str, int)):
        channels = (channels,)
    codes = [_channel_code(channel) for channel in channels]
    if not 1 <= len(codes) <= _engine.MAX_CHANNELS:
        raise ValueError("one to three channels")
    return codes


@dataclass(frozen=True)
class ChannelReading:
    """One channel of a reading: its value in its unit (rounded to its
    decimals as korvex shows it) and the raw 16-bit value; both None when the
    read failed."""

    name: str
    value: Optional[float]
    unit: str
    raw: Optional[int]
    type: int
    calibration: Optional[Tuple[float, float]] = None
    """(offset, gain) the value was calibrated with (value = reading x gain +
    offset), as a site file gave it; None: as read."""


@dataclass(frozen=True)
class Reading:
    """One read of one logger.

    ``result`` is 0 for a good read, else the library's code with ``error``
    its sentence. ``reading["p"]`` is the value of channel p.
    """

    time: _dt.datetime
    port: str
    port_id: str
    result: int
    error: str
    channels: Tuple[ChannelReading, ...]

    @property
    def ok(self) -> bool:
        """Whether the read succeeded."""
        return self.result == 0

    def channel(self, name: str) -> ChannelReading:
        """The channel named ``name`` (case ignored)."""
        for channel in self.channels:
            if channel.name.lower() == name.lower():
                return channel
        raise KeyError(name)

    def __getitem__(self, name: str) -> Optional[float]:
        return self.channel(name).value

    def values(self) -> Dict[str, Optional[float]]:
        """Each channel's value by its name."""
        return {channel.name: channel.value for channel in self.channels}

    def raise_for_result(self) -> "Reading":
        """Raises the exception of a failed read; returns the reading otherwise."""
        if not self.ok:
            raise error_for(self.result, self.error, self.port)
        return self

    def __str__(self) -> str:
        if not self.ok:
            return f"{self.port}: {self.error} ({self.result})"
        parts = (f"{c.name} = {c.value:.{_CHANNEL_TYPES[c.type].decimals}f}{' ' + c.unit if c.unit else ''}"
                 for c in self.channels)
        return f"{self.port}: " + "; ".join(parts)


def _time_of(milliseconds: int) -> _dt.datetime:
    return _dt.datetime.fromtimestamp(milliseconds / 1000, tz=_dt.timezone.utc)


def _channel_reading(code: int, raw: Optional[int],
                     calibration: Optional[Tuple[float, float]] = None) -> ChannelReading:
    known = _CHANNEL_TYPES[code]
    if raw is None:
        value = None
    elif calibration is None:
        value = _c.korvex_convert(code, raw)
    else:
        value = _c.korvex_convert_calibrated(code, raw, *calibration)
    return ChannelReading(known.name, value, known.unit, raw, code, calibration)


def _reading(raw: _engine.RawReading) -> Reading:
    ok = raw.result == 0
    channels = tuple(_channel_reading(raw.types[k], raw.raw[k] if ok else None) for k in range(raw.channel_count))
    return Reading(_time_of(raw.time_ms), _engine.text(raw.port), _engine.text(raw.port_id), raw.result,
                   _engine.text(raw.sentence), channels)


class Logger:
    """A logger on an open port; made by :func:`open`. Use it as a context
    manager, or call :meth:`close`."""

    def __init__(self, port: str) -> None:
        self.port = port
        handle = ctypes.c_void_p()
        sentence = ctypes.create_string_buffer(_engine.TEXT_SIZE)
        result = _c.korvex_logger_open(port.encode(), ctypes.byref(handle), sentence)
        if result != 0:
            raise error_for(result, _engine.text(sentence.value), port)
        self._handle: Optional[ctypes.c_void_p] = handle

    @property
    def port_id(self) -> str:
        """The port's stable id (``usb-FTDI_...-port0``, ``pts_3``), as MQTT topics and stores use it."""
        buffer = ctypes.create_string_buffer(_engine.TEXT_SIZE)
        _checked(_c.korvex_logger_port_id(self._open_handle(), buffer), "the logger is closed", self.port)
        return _engine.text(buffer.value)

    def read(self, channels: Sequence[Channel] = DEFAULT_CHANNELS) -> Reading:
        """Reads one to three channels (names such as ``"p"``, ``"T,RH"``, or
        codes 0-10): the preparatory request, 500 ms, the value request.

        Takes a little over half a second. Raises a :class:`KorvexError`
        subclass when the exchange fails (:class:`NoReply`,
        :class:`ChecksumError`, :class:`LineLost`, ...); after a lost line the
        next read opens the port again.
        """
        return self.try_read(channels).raise_for_result()

    def try_read(self, channels: Sequence[Channel] = DEFAULT_CHANNELS) -> Reading:
        """Like :meth:`read`, but a failed read comes back as a reading with
        its ``result`` and ``error`` instead of an exception."""
        codes = _channel_codes(channels)
        raw = _engine.RawReading()
        result = _c.korvex_logger_read(self._open_handle(), _engine.types(codes), len(codes), ctypes.byref(raw))
        if result <= -100:
            raise error_for(result, "the engine could not read", self.port)
        return _reading(raw)

    def close(self) -> None:
        """Closes the port; raises when the library reports that closing failed."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        result = _c.korvex_logger_close(handle)
        if result != 0:
            raise error_for(result, "the port could not be closed", self.port)

    def _open_handle(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ValueError(f"{self.port}: the logger is closed")
        return self._handle

    def __enter__(self) -> "Logger":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            _c.korvex_logger_close(self._handle)

    def __repr__(self) -> str:
        return f"<korvex.Logger {self.port!r}{' closed' if self._handle is None else ''}>"


def open(port: str) -> Logger:  # noqa: A001 - named as the device libraries users know
    """Opens the logger on ``port`` and returns a :class:`Logger`.

    ``port`` is a device (``/dev/ttyUSB0``), a ``/dev/serial/by-id/...``
    link, ``COM3``, or a serial server (``tcp://host:port``,
    ``rfc2217://host:port``). Opening takes half a second. Raises
    :class:`PortMissing` when the port cannot be opened (the message says
    why: missing, permission, busy), another :class:`KorvexError` for other
    failures.

    Example::

        with korvex.open("/dev/ttyUSB0") as logger:
            print(logger.read(channels=("p", "RH", "T")))
    """
    return Logger(port)


def watch(ports: Union[str, Iterable[str]], interval: float = 10.0,
          channels: Sequence[Channel] = DEFAULT_CHANNELS, count: Optional[int] = None) -> Iterator[Reading]:
    """Reads every port once per ``interval`` seconds, all together, and
    yields one :class:`Reading` per port and read, in the order of the ports.

    Failed reads are readings with their ``result`` and ``error`` (no
    exception), as ``korvex watch`` records them; a port whose line went
    away, or that did not open, is opened again at each read until it
    answers. The interval runs from start to start, as in ``korvex watch``;
    after a read that took longer the next one starts at once. ``count``
    ends the iteration after that many reads (each giving a reading per
    port); without it the iterator runs until it is closed.
    """
    names = [ports] if isinstance(ports, str) else list(ports)
    codes = _channel_codes(channels)
    handle = ctypes.c_void_p()
    _checked(_c.korvex_watch_open(_engine.names(names), len(names), _engine.types(codes), len(codes),
                                  ctypes.byref(handle)), "the ports could not be watched")
    readings = (_engine.RawReading * len(names))()
    try:
        next_start = _time.monotonic()
        read = 0
        while count is None or read < count:
            written = _checked(_c.korvex_watch_read(handle, readings, len(names)), "the engine could not read")
            for k in range(written):
                yield _reading(readings[k])
            read += 1
            if count is not None and read >= count:
                break
            next_start = max(next_start + interval, _time.monotonic())
            _time.sleep(max(0.0, next_start - _time.monotonic()))
    finally:
        _c.korvex_watch_close(handle)


def ports() -> List[dict]:
    """The serial ports of this machine, as ``korvex ports --format json``
    lists them: dicts with ``device``, ``driver``, ``usb_id``,
    ``serial_number``, ``description``, ``stable_names``, ``busy`` and
    ``held_by``."""
    length, text = _engine.filled_text(_c.korvex_ports, 1 << 16)
    if length >= 1 << 16:
        length, text = _engine.filled_text(_c.korvex_ports, length + 1)
    _checked(length, "the ports could not be listed")
    return json.loads(text)


# Room for the answer of every port there are slots for.
_FIND_TEXT_SIZE = 1 << 20


def find(ports: Iterable[str] = (), all_ports: Optional[bool] = None) -> List[str]:
    """The ports on which a logger answers the preparatory request, as
    ``korvex find`` prints them.

    Tries ``ports``, and with ``all_ports`` (the default when no ports are
    given) every serial port of this machine that no process holds open.
    """
    names = list(ports)
    every = not names if all_ports is None else all_ports
    length, text = _engine.filled_text(
        lambda buffer, size: _c.korvex_find(_engine.names(names), len(names), int(every), buffer, size),
        _FIND_TEXT_SIZE)
    _checked(length, "the ports could not be searched")
    if not text:
        raise EngineError(-102, "the answer of the search did not fit")
    return [probe["port"] for probe in json.loads(text)["probes"] if probe["result"] == 0]
