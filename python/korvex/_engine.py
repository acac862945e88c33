"""The C library korvex_engine through ctypes: where it is found and every
function's argument and result types."""

from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import Callable

TEXT_SIZE = 256
NAME_SIZE = 32
MAX_CHANNELS = 3

_ENGINE_NAME = "korvex_engine.dll" if sys.platform == "win32" else "libkorvex_engine.so.1"

# A wheel carries the libraries in the package; the Debian package uses the system's.
_BUNDLED = Path(__file__).resolve().parent / "_lib"


class ChannelInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * NAME_SIZE),
        ("unit", ctypes.c_char * NAME_SIZE),
        ("decimals", ctypes.c_int32),
        ("quantity", ctypes.c_char * NAME_SIZE),
        ("title", ctypes.c_char * NAME_SIZE),
    ]


class RawReading(ctypes.Structure):
    _fields_ = [
        ("time_ms", ctypes.c_int64),
        ("result", ctypes.c_int32),
        ("channel_count", ctypes.c_int32),
        ("types", ctypes.c_int32 * MAX_CHANNELS),
        ("raw", ctypes.c_int32 * MAX_CHANNELS),
        ("port", ctypes.c_char * TEXT_SIZE),
        ("port_id", ctypes.c_char * TEXT_SIZE),
        ("sentence", ctypes.c_char * TEXT_SIZE),
    ]


def _load() -> ctypes.CDLL:
    chosen = os.environ.get("KORVEX_ENGINE")
    if chosen:
        return ctypes.CDLL(chosen)
    bundled = _BUNDLED / _ENGINE_NAME
    # The bundled engine finds the bundled korvex_1 beside itself (RUNPATH
    # $ORIGIN on Linux, the DLL's own folder on Windows).
    return ctypes.CDLL(str(bundled) if bundled.exists() else _ENGINE_NAME)


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    i32, p_i32, p_char = ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.c_char_p
    p_p_char = ctypes.POINTER(ctypes.c_char_p)
    logger, watch = ctypes.c_void_p, ctypes.c_void_p
    signatures = {
        "korvex_channel_count": ([], i32),
        "korvex_channel_info": ([i32, ctypes.POINTER(ChannelInfo)], i32),
        "korvex_convert": ([i32, i32], ctypes.c_double),
        "korvex_convert_calibrated": ([i32, i32, ctypes.c_double, ctypes.c_double], ctypes.c_double),
        "korvex_step_value": ([i32, ctypes.c_double], ctypes.c_double),
        "korvex_logger_open": ([p_char, ctypes.POINTER(logger), ctypes.c_char_p], i32),
        "korvex_logger_read": ([logger, p_i32, i32, ctypes.POINTER(RawReading)], i32),
        "korvex_logger_port_id": ([logger, ctypes.c_char_p], i32),
        "korvex_logger_close": ([logger], i32),
        "korvex_watch_open": ([p_p_char, i32, p_i32, i32, ctypes.POINTER(watch)], i32),
        "korvex_watch_read": ([watch, ctypes.POINTER(RawReading), i32], i32),
        "korvex_watch_close": ([watch], None),
        "korvex_ports": ([ctypes.c_char_p, i32], i32),
        "korvex_find": ([p_p_char, i32, i32, ctypes.c_char_p, i32], i32),
    }
    for name, (argtypes, restype) in signatures.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = restype
    return library


engine = _declare(_load())


def text(raw: bytes) -> str:
    """A C text buffer as str; invalid UTF-8 becomes U+FFFD as in korvex."""
    return raw.decode("utf-8", errors="replace")


def names(ports: "list[str]") -> "ctypes.Array[ctypes.c_char_p]":
    """Port names as a C array of texts."""
    return (ctypes.c_char_p * max(len(ports), 1))(*[port.encode() for port in ports])


def types(codes: "list[int]") -> "ctypes.Array[ctypes.c_int32]":
    return (ctypes.c_int32 * len(codes))(*codes)


def filled_text(call: "Callable[[ctypes.Array[ctypes.c_char], int], int]", size: int) -> "tuple[int, str]":
    """The result of a call that fills a text buffer and returns the text's
    length (or a negative result code), and the text when it fitted."""
    buffer = ctypes.create_string_buffer(size)
    length = call(buffer, size)
    return length, text(buffer.value) if 0 <= length < size else ""
