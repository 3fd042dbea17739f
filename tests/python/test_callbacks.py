"""Callbacks on the library's threads (tests/python/scenarios/callbacks.json):
frames kept past the callback, exceptions reported while the camera goes on,
unregistering, calls back into the camera, and the GIL released while the
binding waits."""

from __future__ import annotations

import threading
from typing import Any, Callable

import numpy as np
import pytest

import tqcamera
from conftest import DEADLINE

FAST, OTHER_FAST, SLOW = 0, 1, 2


class Calls:
    """What a callback saw, and a condition to wait for a number of calls."""

    def __init__(self) -> None:
        self.items: list[Any] = []
        self.condition = threading.Condition()

    def add(self, item: Any) -> None:
        with self.condition:
            self.items.append(item)
            self.condition.notify_all()

    def wait_for(self, count: int) -> list[Any]:
        with self.condition:
            assert self.condition.wait_for(lambda: len(self.items) >= count, DEADLINE), self.items
            return list(self.items)


def test_frames_from_callbacks_stay_valid_after_the_callback_returns() -> None:
    """Rule 1 for callbacks: the library's frame is valid only during the
    call (and revoked at its return in strict mode)."""
    calls = Calls()
    with tqcamera.open(FAST) as camera:
        camera.on_frame(lambda f: calls.add((f, f.depth.copy(), f.rgb.copy(), f.points.copy())),
                        points=True)
        camera.start()
        kept = calls.wait_for(10)
        camera.on_frame(None)
    for frame, depth, rgb, points in kept:
        np.testing.assert_array_equal(frame.depth, depth)
        np.testing.assert_array_equal(frame.rgb, rgb)
        np.testing.assert_array_equal(frame.points, points)
    ids = [frame.depth_frame_id for frame, *_ in kept]
    assert ids == list(range(ids[0], ids[0] + len(ids))), "no frame lost"


@pytest.mark.parametrize("register", [
    lambda c, fn: c.on_frame(fn),
    lambda c, fn: c.on_imu(fn),
], ids=["frame", "imu"])
def test_a_raising_callback_is_reported_and_the_camera_goes_on(
        register: Callable[[tqcamera.Camera, Any], None], monkeypatch: pytest.MonkeyPatch) -> None:
    reported = Calls()
    monkeypatch.setattr(threading, "excepthook", reported.add)
    calls = Calls()

    def callback(item: Any) -> None:
        calls.add(item)
        if len(calls.items) == 2:
            raise ValueError("raised in a callback")

    with tqcamera.open(FAST) as camera:
        register(camera, callback)
        camera.start()
        calls.wait_for(6)
    (args,) = reported.wait_for(1)
    assert args.exc_type is ValueError and str(args.exc_value) == "raised in a callback"
    assert args.exc_traceback is not None
    assert "callback of camera 4097" in args.thread.name


def test_a_raising_callback_is_printed_like_a_thread_exception() -> None:
    import subprocess
    import sys
    from conftest import child_env, write_scenario
    code = (
        "import tqcamera, threading\n"
        "calls = threading.Semaphore(0)\n"
        "def fail(frame):\n"
        "    calls.release()\n"
        "    raise ValueError('raised in a callback')\n"
        "with tqcamera.open() as camera:\n"
        "    camera.on_frame(fail)\n"
        "    camera.start()\n"
        "    for _ in range(3):\n"
        "        calls.acquire(timeout=20)\n"
        "print('went on')\n")
    import tempfile
    from pathlib import Path
    with tempfile.TemporaryDirectory() as folder:
        scenario = write_scenario(Path(folder), {"cameras": [{"fps": 100, "depth": {"width": 8, "height": 6}}]})
        done = subprocess.run([sys.executable, "-c", code], env=child_env({"VCAM_SCENARIO": str(scenario)}),
                              capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "went on\n"
    assert "Exception in thread tqcamera frame callback of camera 4097:" in done.stderr
    assert "ValueError: raised in a callback" in done.stderr


def test_no_call_follows_unregistering() -> None:
    state = {"unregistered": False}
    late = Calls()
    calls = Calls()

    def callback(frame: tqcamera.Frame) -> None:
        calls.add(frame)
        if state["unregistered"]:
            late.add(frame)

    with tqcamera.open(FAST) as camera:
        camera.on_frame(callback)
        camera.start()
        calls.wait_for(3)
        camera.on_frame(None)
        state["unregistered"] = True
        # Frames go on: a callback still registered would see some of these.
        for _ in range(5):
            camera.get_frame()
    assert late.items == []


def test_registering_again_replaces_the_callable() -> None:
    first, second = Calls(), Calls()
    with tqcamera.open(FAST) as camera:
        camera.on_frame(first.add)
        camera.start()
        first.wait_for(2)
        camera.on_frame(second.add)
        count = len(first.items)
        second.wait_for(3)
    # At most the call that was running when the callable changed.
    assert len(first.items) <= count + 1


def test_status_and_imu_callbacks_deliver_their_records() -> None:
    statuses, samples = Calls(), Calls()
    with tqcamera.open(FAST) as camera:
        camera.on_status(statuses.add)
        camera.on_imu(samples.add)
        camera.start()
        got = samples.wait_for(5)
        statuses.wait_for(2)
        camera.stop()
        events = statuses.wait_for(3)
    assert [e.status for e in events[:3]] == [
        tqcamera.CameraStatus.OPENED, tqcamera.CameraStatus.STREAMING, tqcamera.CameraStatus.OPENED]
    assert all(e.timestamp > 0 for e in events)
    stamps = [s.timestamp for s in got]
    assert stamps == sorted(stamps) and len(set(stamps)) == len(stamps)
    ax, ay, az = got[0].accel
    assert 9.0 < (ax * ax + ay * ay + az * az) ** 0.5 < 10.6  # gravity
    assert len(got[0].gyro) == 3


# Calls from inside a callback that would wait for the camera's threads (the
# callback's own among them): each raises at once.
FROM_CALLBACK = [
    ("close", lambda own, other: own.close()),
    ("stop", lambda own, other: own.stop()),
    ("start", lambda own, other: own.start()),
    ("get_frame", lambda own, other: own.get_frame()),
    ("on_frame", lambda own, other: own.on_frame(None)),
    ("on_status", lambda own, other: own.on_status(print)),
    ("another camera's close", lambda own, other: other.close()),
]


@pytest.mark.parametrize("name, call", FROM_CALLBACK, ids=[f[0] for f in FROM_CALLBACK])
def test_calls_that_wait_for_the_camera_raise_inside_a_callback(name: str, call: Any) -> None:
    outcome = Calls()

    def callback(frame: tqcamera.Frame) -> None:
        if outcome.items:
            return
        try:
            call(camera, other)
        except RuntimeError as error:
            outcome.add(("raised", str(error), camera.get_int(tqcamera.IntSetting.DEPTH_WIDTH)))
        else:
            outcome.add(("returned", "", 0))

    with tqcamera.open(FAST) as camera, tqcamera.open(OTHER_FAST) as other:
        camera.on_frame(callback)
        camera.start()
        (result,) = outcome.wait_for(1)
        assert not camera.closed and not other.closed
    kind, message, width = result
    assert kind == "raised" and "inside a camera callback" in message
    # Settings stay reachable from a callback.
    assert width == 32


def test_closing_while_callbacks_run_never_deadlocks() -> None:
    for _ in range(5):
        calls = Calls()
        camera = tqcamera.open(FAST)

        def busy(frame: tqcamera.Frame) -> None:
            # Holds the GIL for a while and calls into the camera.
            sum(range(20000))
            try:
                camera.get_int(tqcamera.IntSetting.DEPTH_WIDTH)
            except ValueError:
                pass  # closed meanwhile
            calls.add(frame)

        camera.on_frame(busy)
        camera.on_imu(lambda s: sum(range(2000)))
        camera.start()
        calls.wait_for(2)
        camera.close()
        assert camera.closed


def test_get_frame_releases_the_gil_while_it_waits() -> None:
    """Rule 3: other Python threads, and callbacks of other cameras, run
    while a thread waits for a frame of a slow camera."""
    ticks = Calls()
    frames = Calls()
    stop = threading.Event()

    def ticker() -> None:
        while not stop.is_set():
            ticks.add(None)
            stop.wait(0.005)

    with tqcamera.open(SLOW) as slow, tqcamera.open(FAST) as fast:
        slow.start()
        slow.get_frame()
        fast.on_frame(frames.add)
        fast.start()
        thread = threading.Thread(target=ticker)
        before_ticks, before_frames = len(ticks.items), len(frames.items)
        thread.start()
        slow.get_frame()  # half a second
        stop.set()
        thread.join()
        assert len(ticks.items) - before_ticks > 10
        assert len(frames.items) - before_frames > 10


def test_one_waiting_get_frame_per_camera() -> None:
    stop = threading.Event()
    with tqcamera.open(SLOW) as camera:
        camera.start()

        def keep_waiting() -> None:
            while not stop.is_set():
                camera.get_frame()

        waiter = threading.Thread(target=keep_waiting)
        waiter.start()
        # Whenever the thread waits (half a second at a time), a second wait
        # on the same camera is refused.
        message = ""
        while not message:
            try:
                camera.get_frame(timeout=0.01)
            except RuntimeError as error:
                message = str(error)
            except TimeoutError:
                pass
        stop.set()
        waiter.join()
    assert "already waiting" in message


def test_close_from_another_thread_ends_a_waiting_get_frame() -> None:
    outcome = Calls()
    camera = tqcamera.open(SLOW)
    camera.start()
    camera.get_frame()

    def wait() -> None:
        try:
            camera.get_frame()
            outcome.add("frame")
        except ValueError as error:
            outcome.add(str(error))

    waiter = threading.Thread(target=wait)
    waiter.start()
    camera.close()
    waiter.join(DEADLINE)
    # Closed before, while or after the thread asked: never a hang.
    assert len(outcome.items) == 1, outcome.items
    assert outcome.items[0] == "frame" or "closed" in outcome.items[0]
