"""Lines typed on standard input, for a program's key loop, with Ctrl-C that
always ends the wait.

A plain ``for line in sys.stdin`` can miss Ctrl-C. Python runs a signal's
handler between bytecodes, so a SIGINT that arrives after the last such
point and before read() blocks, or one that the kernel hands to another
thread, leaves the read waiting for a key that may never come. key_lines()
waits in select() on standard input and on a pipe the interpreter writes to
whenever a signal arrives (signal.set_wakeup_fd), so the handler runs as soon
as the signal comes, whichever thread took it and whenever it came.
"""

from __future__ import annotations

import os
import select
import signal
import sys
from collections.abc import Iterator


def key_lines() -> Iterator[str]:
    """Yields each line read from standard input, newline included, until the
    end of input. Ctrl-C raises KeyboardInterrupt at once (with Python's
    default handler). Bytes that are not text in the input's encoding come
    through as replacement characters. Call it from the main thread: only
    that thread may set the interpreter's signal wakeup."""
    if sys.stdin is None:  # started with standard input closed: no input at all
        return
    stdin = sys.stdin.fileno()
    encoding = sys.stdin.encoding or "utf-8"
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_write, False)  # the interpreter never waits to write it
    previous = signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
    pending = b""
    try:
        while True:
            ready, _, _ = select.select([stdin, wake_read], [], [])
            if wake_read in ready:
                # A signal came: its handler runs as soon as this returns to
                # Python code; other signals' bytes are only dropped.
                os.read(wake_read, 512)
            if stdin not in ready:
                continue
            chunk = os.read(stdin, 4096)
            if not chunk:
                if pending:
                    yield pending.decode(encoding, errors="replace")
                return
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                yield line.decode(encoding, errors="replace") + "\n"
    finally:
        signal.set_wakeup_fd(previous)
        os.close(wake_read)
        os.close(wake_write)
