"""Rule 3 at exit: the interpreter ending with cameras open, streaming, with
callbacks registered (one of them running) and a thread waiting in
get_frame ends cleanly: status 0, nothing on standard error, every camera
closed after its callbacks were removed."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from conftest import PYTHON, small_camera, write_scenario

LEAVES_EVERYTHING_OPEN = """
import threading, time, tqcamera
busy = threading.Event()
first = tqcamera.open(0)
def slow_callback(frame):
    busy.set()
    time.sleep(0.05)  # often still running when the interpreter exits
first.on_frame(slow_callback)
first.on_imu(lambda sample: None)
first.on_status(lambda event: None)
first.start()
busy.wait(20)
second = tqcamera.open(1)
second.start()
second.get_frame()
def keep_fetching():
    while True:
        second.get_frame()
threading.Thread(target=keep_fetching, daemon=True).start()
print("leaving", flush=True)
"""


def test_exit_with_cameras_open_streaming_and_called_back_ends_cleanly(
        tmp_path: Path, start: Any) -> None:
    scenario = write_scenario(tmp_path, {"cameras": [small_camera(fps=100), small_camera(fps=2)]})
    calls = tmp_path / "calls.log"
    child = start([PYTHON, "-c", LEAVES_EVERYTHING_OPEN],
                  env={"VCAM_SCENARIO": str(scenario), "VCAM_CALL_LOG": str(calls)})
    child.wait_for(lambda line: line == "leaving")
    assert child.finish() == 0
    assert child.stderr() == ""
    log = [line.split(" ->")[0] for line in calls.read_text().splitlines()]

    def teardown(handle: int) -> list[str]:
        return [line for line in log if line.endswith(f" {handle}") and line.startswith(
            ("DcStopStream", "DcUnregister", "DcCloseDevice"))]

    assert teardown(4097) == ["DcStopStream 4097", "DcUnregisterFrameCallback 4097",
                              "DcUnregisterImuDataCallback 4097",
                              "DcUnregisterCameraStatusCallback 4097", "DcCloseDevice 4097"]
    assert teardown(4098) == ["DcStopStream 4098", "DcCloseDevice 4098"]
    # Nothing after the close (a call in flight at exit logs when it returns).
    assert log[-1] == "DcCloseDevice 4098"
