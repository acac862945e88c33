"""The C interface of korvex_engine itself: what it refuses, and the library
slots that loggers and watches share."""

import ctypes

import pytest

import korvex
from korvex import _engine
from korvex._engine import engine

BAD_ARGUMENT, NO_SLOT = -100, -101


def read_with(logger_handle, codes):
    reading = _engine.RawReading()
    return engine.korvex_logger_read(logger_handle, _engine.types(codes or [0]), len(codes), ctypes.byref(reading))


def open_watch(ports, codes=(0,)):
    handle = ctypes.c_void_p()
    result = engine.korvex_watch_open(_engine.names(ports), len(ports), _engine.types(list(codes)), len(codes),
                                      ctypes.byref(handle))
    return result, handle


@pytest.mark.parametrize("code", [-1, 11, 255])
def test_unknown_channel_types_have_no_info(code):
    assert engine.korvex_channel_info(code, ctypes.byref(_engine.ChannelInfo())) == BAD_ARGUMENT
    assert engine.korvex_convert(code, -5) == -5


@pytest.mark.parametrize("codes", [[], [0, 5, 7, 0], [11], [-1]])
def test_reads_of_wrong_channels_are_refused(simulate, codes):
    logger = korvex.open(simulate().device)
    try:
        assert read_with(logger._handle, codes) == BAD_ARGUMENT
        assert logger.read().ok
    finally:
        logger.close()


def test_null_handles_are_refused():
    assert read_with(None, [0]) == BAD_ARGUMENT
    assert engine.korvex_logger_close(None) == BAD_ARGUMENT
    assert engine.korvex_watch_read(None, (_engine.RawReading * 1)(), 1) == BAD_ARGUMENT
    assert open_watch([])[0] == BAD_ARGUMENT


def test_a_watch_gets_no_slots_a_logger_holds(simulate, tmp_path):
    ports = [str(tmp_path / f"port{k}") for k in range(256)]
    with korvex.open(simulate().device):
        assert open_watch(ports)[0] == NO_SLOT
        result, handle = open_watch(ports[:255])
        assert result == 0
        engine.korvex_watch_close(handle)
    result, handle = open_watch(ports)
    assert result == 0
    with pytest.raises(korvex.EngineError) as raised:
        korvex.open(ports[0])
    assert raised.value.code == NO_SLOT
    engine.korvex_watch_close(handle)


def test_step_values_are_the_channels_values():
    acc_x, temperature = 2, 7
    assert engine.korvex_step_value(acc_x, -250.0) == pytest.approx(-1.0)
    assert engine.korvex_step_value(temperature, 921.0) == pytest.approx(engine.korvex_convert(temperature, 921),
                                                                          abs=0.005)
