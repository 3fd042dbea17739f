"""python/samples/frame_poll.py end to end: on the recording it prints the
recorded frames (which the package reads as the C++ frame_poll does), on the
rig it writes whole snapshots; it ends on 'q', the end of input and Ctrl-C."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any

import numpy as np

from conftest import BUILD_DIR, REPLAYED, check_ctrl_c, sample, stream_lines


def test_the_package_reads_what_the_cpp_frame_poll_reads(recorded: dict[str, Any], start: Any) -> None:
    expected = recorded["first"]
    assert len(expected) > 100
    child = start([str(BUILD_DIR / "bin" / "frame_poll")], env=REPLAYED)
    child.wait_for(lambda line: len([x for x in child.lines if "_frame_id:" in x]) >= len(expected))
    child.send("q\n")
    assert child.finish() == 0
    printed = []
    for line in child.lines:
        if m := re.match(r"^(depth|amp|rgb)_sensor_time:(-?\d+)$", line):
            stamp = int(m[2])
        elif m := re.match(r"^(depth|amp|rgb)_frame_id:(-?\d+)$", line):
            printed.append((m[1], int(m[2]), stamp))
    assert printed == expected


def test_on_the_replay_it_prints_the_recorded_frames(recorded: dict[str, Any], start: Any) -> None:
    child = start(sample("frame_poll"), env=REPLAYED)
    child.wait_for(lambda line: len(stream_lines(child.lines)) >= len(recorded["first"]))
    child.send("q\n")
    assert child.finish() == 0, child.stderr()
    assert stream_lines(child.lines) == recorded["first"]
    assert child.stderr() == ""


def test_on_the_rig_it_saves_whole_snapshots_and_ends_at_the_end_of_input(
        tmp_path: Path, start: Any) -> None:
    child = start(sample("frame_poll"), env={})
    child.wait_for(lambda line: line.startswith("depth frame_id"))
    child.send("s\n")
    child.wait_for(lambda line: line == "snapshots saved")
    child.close_stdin()
    assert child.finish() == 0, child.stderr()
    import cv2
    depth = cv2.imread(str(tmp_path / "depth.pgm"), cv2.IMREAD_UNCHANGED)
    assert depth.shape == (480, 640) and depth.dtype == np.uint16 and depth.max() > 0
    assert cv2.imread(str(tmp_path / "rgb.png")).shape == (480, 640, 3)
    assert (tmp_path / "amp.pgm").stat().st_size > 0
    assert (tmp_path / "xyz.pcd").read_text().startswith("#")
    assert not list(tmp_path.glob("*.part"))
    ids = [i for stream, i, _ in stream_lines(child.lines) if stream == "depth"]
    assert ids == sorted(ids) and len(set(ids)) == len(ids)


def test_ctrl_c_ends_it_within_200_ms_on_the_rig(tmp_path: Path, start: Any) -> None:
    check_ctrl_c("frame_poll", "depth frame_id", {}, tmp_path, start)
