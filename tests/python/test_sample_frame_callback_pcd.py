"""python/samples/frame_callback_pcd.py end to end: on the recording its
callback prints the recorded frames, on the rig 's' writes the point cloud;
it ends on 'q', the end of input and Ctrl-C."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Any

from conftest import REPLAYED, check_ctrl_c, sample, stream_lines


def test_on_the_replay_it_prints_the_recorded_frames(recorded: dict[str, Any], start: Any) -> None:
    child = start(sample("frame_callback_pcd"), env=REPLAYED)
    child.wait_for(lambda line: len(stream_lines(child.lines)) >= len(recorded["first"]))
    child.send("q\n")
    assert child.finish() == 0, child.stderr()
    assert stream_lines(child.lines) == recorded["first"]
    assert child.stderr() == ""


def test_on_the_rig_it_writes_the_point_cloud_and_ends_at_the_end_of_input(
        tmp_path: Path, start: Any) -> None:
    child = start(sample("frame_callback_pcd"), env={})
    child.wait_for(lambda line: line.startswith("depth frame_id"))
    child.send("s\n")
    saved = child.wait_for(lambda line: line.startswith("saved "))
    child.close_stdin()
    assert child.finish() == 0, child.stderr()
    found = re.match(r"^saved (\d+) points to (SavePointCloudToPCD_\d+\.pcd)$", saved)
    assert found, saved
    count, name = found.groups()
    lines = (tmp_path / name).read_text().splitlines()
    assert lines[6] == f"WIDTH {count}" and lines[9] == f"POINTS {count}"
    assert len(lines) == 11 + int(count) > 11
    assert not list(tmp_path.glob("*.part"))


def test_ctrl_c_ends_it_within_200_ms_on_the_replay(tmp_path: Path, start: Any) -> None:
    check_ctrl_c("frame_callback_pcd", "press", REPLAYED, tmp_path, start)
