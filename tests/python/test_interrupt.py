"""Rule 2: Ctrl-C ends a waiting get_frame within 200 ms with
KeyboardInterrupt, and the with block then stops and closes the camera. The
library's frame request itself waits up to a whole frame period (5 s here):
the binding must not sit in it."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path
from typing import Any

import pytest

from conftest import PYTHON, child_env, small_camera, write_scenario

WAITER = """
import time, tqcamera
try:
    with tqcamera.open() as camera:
        camera.start()
        print("waiting", flush=True)
        try:
            camera.get_frame()
            print("frame", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            raise
except KeyboardInterrupt:
    print("closed", flush=True)
"""

CAMERAS = {
    # A frame every 5 s: the request waits for the whole period.
    "slow camera": small_camera(fps=0.2),
    # Every request returns "reconnecting" after a frame period, for 60 s.
    "reconnecting camera": small_camera(fps=0.2, frames=[{}], then="none",
                                        events=[{"after_frames": 0, "disconnect_ms": 60000}]),
}


@pytest.mark.parametrize("camera", CAMERAS.values(), ids=CAMERAS.keys())
def test_ctrl_c_ends_get_frame_within_200_ms_and_the_camera_is_closed(
        camera: dict[str, Any], tmp_path: Path, start: Any) -> None:
    scenario = write_scenario(tmp_path, {"cameras": [camera]})
    calls = tmp_path / "calls.log"
    child = start([PYTHON, "-c", WAITER],
                  env={"VCAM_SCENARIO": str(scenario), "VCAM_CALL_LOG": str(calls)})
    child.wait_for(lambda line: line == "waiting")
    # Give the wait time to begin (a signal before it would be seen anyway).
    time.sleep(0.3)
    sent = child.interrupt()
    line = child.wait_for(lambda line: line.startswith("interrupted"))
    latency = float(line.split()[1]) - sent
    assert latency < 0.2, f"KeyboardInterrupt {latency * 1000:.0f} ms after SIGINT"
    assert child.finish() == 0
    assert child.lines[-1] == "closed"
    assert "strict" not in child.stderr(), child.stderr()
    log = calls.read_text().splitlines()
    teardown = [line.split(" ->")[0] for line in log if line.startswith(("DcStopStream", "DcCloseDevice"))]
    assert teardown == ["DcStopStream 4097", "DcCloseDevice 4097"]


def test_a_timeout_raises_timeout_error_and_the_camera_goes_on(tmp_path: Path, start: Any) -> None:
    scenario = write_scenario(tmp_path, {"cameras": [small_camera(fps=4)]})
    code = """
import time, tqcamera
with tqcamera.open() as camera:
    camera.start()
    began = time.monotonic()
    try:
        camera.get_frame(timeout=0.05)
    except TimeoutError as error:
        print("timeout", round(time.monotonic() - began, 3), error, flush=True)
    frame = camera.get_frame(timeout=5)
    print("frame", frame.depth_frame_id, flush=True)
"""
    child = start([PYTHON, "-c", code], env={"VCAM_SCENARIO": str(scenario)})
    line = child.wait_for(lambda line: line.startswith("timeout"))
    assert 0.05 <= float(line.split()[1]) < 0.2, line
    assert child.wait_for(lambda line: line.startswith("frame")).split()[1].isdigit()
    assert child.finish() == 0, child.stderr()


THREAD_MASKS = """
import os, signal, threading, tqcamera
with tqcamera.open() as camera:
    camera.on_imu(lambda sample: None)
    camera.on_status(lambda event: None)
    camera.start()
    camera.get_frame()
    called = threading.Event()
    camera.on_frame(lambda frame: called.set())
    called.wait(20)
    for task in sorted(os.listdir("/proc/self/task")):
        status = open(f"/proc/self/task/{task}/status").read()
        blocked = int(status.split("SigBlk:")[1].split()[0], 16)
        sigint_blocked = bool(blocked & (1 << (signal.SIGINT - 1)))
        print("main" if int(task) == os.getpid() else "other", sigint_blocked)
"""


def test_no_thread_of_the_library_or_the_binding_takes_ctrl_c(tmp_path: Path, start: Any) -> None:
    """The kernel hands a process's SIGINT to any thread that does not block
    it; Python acts on it only in the main thread. Taken by a library thread,
    it would leave a main thread blocked in a read (a sample's key wait)
    uninterrupted."""
    scenario = write_scenario(tmp_path, {"cameras": [small_camera(fps=100)]})
    child = start([PYTHON, "-c", THREAD_MASKS], env={"VCAM_SCENARIO": str(scenario)})
    assert child.finish() == 0, child.stderr()
    assert child.lines[0] == "main False"
    others = child.lines[1:]
    # The library's frame, IMU and status threads and the binding's fetch thread.
    assert len(others) >= 4 and set(others) == {"other True"}, child.lines


# key_lines() in the main thread, and a SIGINT that the kernel hands to
# another thread: the main thread blocks SIGINT, so only the sender can take
# it. A plain read of standard input would wait on for a key; key_lines()
# must end with KeyboardInterrupt at once.
KEY_WAITER = """
import os, signal, threading, time, tqcamera

def send_from_another_thread() -> None:
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    time.sleep(0.3)
    print("sent", time.monotonic(), flush=True)
    os.kill(os.getpid(), signal.SIGINT)

signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
threading.Thread(target=send_from_another_thread, daemon=True).start()
print("waiting", flush=True)
try:
    for line in tqcamera.key_lines():
        print("line", repr(line), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def test_ctrl_c_taken_by_another_thread_ends_the_key_wait_at_once(start: Any) -> None:
    child = start([PYTHON, "-c", KEY_WAITER])
    child.wait_for(lambda line: line == "waiting")
    sent = float(child.wait_for(lambda line: line.startswith("sent")).split()[1])
    line = child.wait_for(lambda line: line.startswith("interrupted"), timeout=5)
    latency = float(line.split()[1]) - sent
    assert latency < 0.2, f"KeyboardInterrupt {latency * 1000:.0f} ms after SIGINT"
    assert child.finish() == 0, child.stderr()


LINE_READER = """
import tqcamera
for line in tqcamera.key_lines():
    print(repr(line), flush=True)
print("end", flush=True)
"""


def test_key_lines_yields_each_line_as_typed_until_the_end_of_input(start: Any) -> None:
    child = start([PYTHON, "-c", LINE_READER], env={"PYTHONIOENCODING": "utf-8"})
    child.send("q\n")
    assert child.wait_for(lambda line: True, timeout=5) == repr("q\n")
    # A line in two writes comes once, whole; bytes that are no text are
    # replaced; the last line may lack its newline.
    child.send("sa")
    time.sleep(0.1)
    child.send("ve\n")
    child.process.stdin.write(b"\xff\nlast")
    child.close_stdin()
    assert child.finish() == 0, child.stderr()
    assert child.lines == [repr("q\n"), repr("save\n"), repr("\ufffd\n"), repr("last"), "end"]


def test_key_lines_ends_at_once_without_standard_input(tmp_path: Path) -> None:
    # Started with standard input closed (`<&-`), as a service may start it.
    done = subprocess.run(["bash", "-c", 'exec "$0" -c "$1" <&-', PYTHON, LINE_READER],
                          env=child_env(), cwd=tmp_path, capture_output=True, text=True, timeout=30)
    assert (done.returncode, done.stdout) == (0, "end\n"), done.stderr
