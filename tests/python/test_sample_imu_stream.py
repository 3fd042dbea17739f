"""python/samples/imu_stream.py end to end: on the recording it prints the
recorded IMU time stamps, on the rig a rate of 200 Hz; it ends on 'q', the
end of input and Ctrl-C."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any

from conftest import REPLAYED, check_ctrl_c, sample

STAMP = re.compile(r"^timestamp (\d+) us")


def test_on_the_replay_it_prints_the_recorded_time_stamps(recorded: dict[str, Any], start: Any) -> None:
    child = start(sample("imu_stream"), env=REPLAYED)
    child.wait_for(lambda line: len([x for x in child.lines if STAMP.match(x)]) >= 40)
    child.close_stdin()  # the end of input ends it
    assert child.finish() == 0, child.stderr()
    printed = [int(m[1]) for m in map(STAMP.match, child.lines) if m]
    assert printed[:40] == recorded["imu"]


def test_on_the_rig_it_measures_200_hz(start: Any) -> None:
    child = start(sample("imu_stream"), env={})
    line = child.wait_for(lambda line: "rate 200.0 Hz" in line)
    assert re.search(r"accel -?\d+\.\d{4} -?\d+\.\d{4} -?\d+\.\d{4} m/s\^2", line)
    child.send("q\n")
    assert child.finish() == 0, child.stderr()


def test_ctrl_c_ends_it_within_200_ms_on_the_rig(tmp_path: Path, start: Any) -> None:
    check_ctrl_c("imu_stream", "press", {}, tmp_path, start)
