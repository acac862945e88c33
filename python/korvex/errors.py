"""Exceptions for the result codes of the korvex library and its engine.

Every failed exchange raises a subclass of :class:`KorvexError`, which carries
the library's signed result ``code``, its ``sentence`` for people and the
``port`` it happened on.
"""

from __future__ import annotations

from typing import Dict, Optional, Type


class KorvexError(Exception):
    """A call of the korvex library failed.

    Attributes:
        code: the library's signed result code (e.g. -21 for no reply).
        sentence: what the code means, as ``korvex`` prints it.
        port: the port the call was about, where there is one.
    """

    def __init__(self, code: int, sentence: str, port: Optional[str] = None) -> None:
        self.code = code
        self.sentence = sentence
        self.port = port
        where = f"{port}: " if port else ""
        super().__init__(f"{where}{sentence} ({code})")


class RequestRefused(KorvexError):
    """2: the request form is not one the library sends."""


class StatusClassError(KorvexError):
    """1: the logger answered with status class 001."""


class SlotError(KorvexError):
    """-1: the library slot is in use, or not open."""


class PortMissing(KorvexError):
    """-2: the port could not be opened: missing, busy, not permitted or not a
    serial port (the sentence tells which, where the system shows it)."""


class LineSetupError(KorvexError):
    """-3, -4, -5: the port refused its line settings, queue sizes or time-outs."""


class LineLost(KorvexError):
    """-10 .. -13, -20: the line went away (unplugged, hung up); the next read
    opens the port again."""


class NoReply(KorvexError):
    """-21: no reply within 508 ms."""


class ShortReply(KorvexError):
    """-22: the reply was shorter than 8 bytes."""


class ChecksumError(KorvexError):
    """-23: the reply's checksum was wrong."""


class ZeroReply(KorvexError):
    """-24: the reply was eight zero bytes."""


class EngineError(KorvexError):
    """-100 .. -102: wrong arguments, no free slot, or the engine could not go on."""


_CLASSES: Dict[int, Type[KorvexError]] = {
    2: RequestRefused,
    1: StatusClassError,
    -1: SlotError,
    -2: PortMissing,
    -3: LineSetupError,
    -4: LineSetupError,
    -5: LineSetupError,
    -10: LineLost,
    -11: LineLost,
    -12: LineLost,
    -13: LineLost,
    -20: LineLost,
    -21: NoReply,
    -22: ShortReply,
    -23: ChecksumError,
    -24: ZeroReply,
    -100: EngineError,
    -101: EngineError,
    -102: EngineError,
}


def error_for(code: int, sentence: str, port: Optional[str] = None) -> KorvexError:
    """The exception for a failed result ``code``."""
    return _CLASSES.get(code, KorvexError)(code, sentence, port)
