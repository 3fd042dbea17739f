"""The exception and the warning through which tqcamera reports the camera
library's result codes, and how an exception raised in a callback is shown."""

from __future__ import annotations

import threading
from types import TracebackType


class CameraError(Exception):
    """A camera library call failed.

    ``code`` is the library's result code (negative), ``text`` the library's
    own text for it, ``operation`` the call that failed.
    """

    def __init__(self, operation: str, code: int, text: str) -> None:
        super().__init__(operation, code, text)
        self.operation = operation
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return f"{self.operation} failed: {self.text} ({self.code})"


class CameraWarning(UserWarning):
    """A camera library call returned a warning (a positive result code), or
    part of a frame could not be copied (``code`` 0)."""

    def __init__(self, operation: str, code: int, text: str) -> None:
        super().__init__(operation, code, text)
        self.operation = operation
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return f"{self.operation}: {self.text}" + (f" ({self.code})" if self.code else "")


def _report_callback_exception(
    thread_name: str,
    exc_type: type[BaseException],
    exc_value: BaseException,
    exc_traceback: TracebackType | None,
) -> None:
    """Shows an exception raised by a callback on a camera library thread the
    way an exception ending a thread is shown: through threading.excepthook,
    which a program may replace. The camera goes on."""
    thread = threading.current_thread()
    thread.name = thread_name
    threading.excepthook(
        threading.ExceptHookArgs([exc_type, exc_value, exc_traceback, thread])
    )
