"""python/samples/multi_camera_monitor.py end to end: a worker per camera,
status events, rate lines whose frames are recorded ones on the recording;
it ends on 'q', the end of input and Ctrl-C, every camera closed."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any

from conftest import REPLAYED, check_ctrl_c, sample

RATE = re.compile(r"^camera (\S+): [\d.]+ frames/s \(library: [\d.]+\), "
                  r"last frame_id (\d+) sensor_time (\d+)$")
RIG_IPS = {"192.168.100.81", "192.168.100.82"}


def rate_ips(lines: list[str]) -> set[str]:
    return {m[1] for m in map(RATE.match, lines) if m}


def test_on_the_replay_every_camera_reports_recorded_frames(recorded: dict[str, Any], start: Any) -> None:
    # In real time, so that each camera's rate line (every 2 s) comes while
    # the 4 s recording plays.
    child = start(sample("multi_camera_monitor"), env=dict(REPLAYED, VCAM_REPLAY_RATE="1"))
    child.wait_for(lambda line: rate_ips(child.lines) == RIG_IPS)
    child.send("q\n")
    assert child.finish() == 0, child.stderr()
    for m in filter(None, map(RATE.match, child.lines)):
        assert ("depth", int(m[2]), int(m[3])) in recorded[m[1]]


def test_on_the_rig_it_reports_status_and_ends_at_the_end_of_input(start: Any) -> None:
    child = start(sample("multi_camera_monitor"), env={})
    streaming = {f"camera {ip}: status STREAMING (2)" for ip in RIG_IPS}
    child.wait_for(lambda line: all(any(x.startswith(s) for x in child.lines) for s in streaming))
    child.close_stdin()
    assert child.finish() == 0, child.stderr()
    assert child.stderr() == ""


def test_ctrl_c_ends_it_within_200_ms_with_every_camera_closed(tmp_path: Path, start: Any) -> None:
    check_ctrl_c("multi_camera_monitor", "press", {}, tmp_path, start)
