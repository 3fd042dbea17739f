"""PCD files checked with tools we did not write: the point cloud exported by
the C++ frame_callback_pcd and by the Python sample, from the same scripted
cloud, read by Debian's Open3D (python3-open3d) and converted by PCL's
pcl_convert_pcd_ascii_binary (pcl-tools), whose binary output is read back
field by field: the same point count, every value equal within the file's
printed precision."""

from __future__ import annotations

import random
import re
import subprocess
from pathlib import Path
from typing import Any

import numpy as np

from conftest import BUILD_DIR, PYTHON, SAMPLES_DIR, write_scenario

FIELDS = ("x", "y", "z", "intensity", "time", "index", "row", "col")


def scripted_points() -> list[list[float]]:
    """A cloud with a fixed seed, and the values that are hard to print."""
    rng = random.Random(20261214)
    points: list[list[float]] = [
        [0, 0, 0, 0, 0, 0, 0, 0],
        [12345.678, -0.0004, 0.0004, 4294967295, -2147483648, 255, 65535, 65535],
        [-99999.5, 1e-7, -1e-7, 1, -1, 1, 1, 1],
    ]
    for i in range(2000):
        points.append([rng.uniform(-5000, 5000), rng.uniform(-5000, 5000), rng.uniform(0, 10000),
                       rng.randrange(0, 2**16), rng.randrange(-2**20, 2**20), rng.randrange(256),
                       i // 64, i % 64])
    return points


def export(program: list[str], folder: Path, scenario: Path, start: Any) -> Path:
    folder.mkdir()
    child = start(program, env={"VCAM_SCENARIO": str(scenario)}, cwd=folder)
    child.wait_for(lambda line: "frame_id" in line)
    child.send("s\n")
    # Both name the file on the line that says it was written.
    child.wait_for(lambda line: re.search(r"SavePointCloudToPCD_\d+\.pcd", line) is not None)
    child.send("q\n")
    assert child.finish() == 0, child.stderr()
    (written,) = folder.glob("SavePointCloudToPCD_*.pcd")
    return written


def read_with_pcl(pcd: Path, folder: Path) -> np.ndarray:
    """Every field, as PCL read the ASCII file (converted to binary by PCL)."""
    binary = folder / "binary.pcd"
    subprocess.run(["pcl_convert_pcd_ascii_binary", str(pcd), str(binary), "1"], check=True,
                   capture_output=True, timeout=60)
    data = binary.read_bytes()
    header_end = data.index(b"DATA binary\n") + len(b"DATA binary\n")
    header = data[:header_end].decode()
    assert "FIELDS x y z intensity time index row col" in header
    dtype = np.dtype([("x", "<f4"), ("y", "<f4"), ("z", "<f4"), ("intensity", "<u4"),
                      ("time", "<i4"), ("index", "<u2"), ("row", "<u2"), ("col", "<u2")])
    # PCL pads the data to a whole page: the header's count says how much is points.
    count = int(re.search(r"^POINTS (\d+)$", header, re.M)[1])
    return np.frombuffer(data, dtype=dtype, count=count, offset=header_end)


def test_open3d_and_pcl_read_the_cpp_and_the_python_exports_alike(tmp_path: Path, start: Any) -> None:
    points = scripted_points()
    scenario = write_scenario(tmp_path, {"cameras": [{
        "fps": 100, "depth": {"width": 8, "height": 6}, "amp": {"width": 8, "height": 6},
        "rgb": {"width": 8, "height": 6, "type": 0, "channels": 3},
        "frames": [{"point_cloud": {"points": points}}], "then": "repeat"}]})
    cpp = export([str(BUILD_DIR / "bin" / "frame_callback_pcd")], tmp_path / "cpp", scenario, start)
    python = export([PYTHON, str(SAMPLES_DIR / "frame_callback_pcd.py")], tmp_path / "python",
                    scenario, start)
    # The Python sample writes the C++ program's format to the byte.
    assert python.read_bytes() == cpp.read_bytes()

    import open3d
    expected = np.array(points, dtype=np.float64)
    # 3 decimals are printed: half a unit of the last one, and float32's own step.
    tolerance = 0.0005 + np.abs(expected[:, :3]) * 2**-23
    for pcd in (cpp, python):
        cloud = open3d.io.read_point_cloud(str(pcd), format="pcd")
        xyz = np.asarray(cloud.points)
        assert xyz.shape == (len(points), 3)
        assert (np.abs(xyz - expected[:, :3]) <= tolerance).all()

        fields = read_with_pcl(pcd, pcd.parent)
        assert len(fields) == len(points)
        for column, name in enumerate(FIELDS[:3]):
            assert (np.abs(fields[name] - expected[:, column]) <= tolerance[:, column]).all()
        for column, name in enumerate(FIELDS[3:], start=3):
            assert fields[name].tolist() == expected[:, column].astype(np.int64).tolist(), name
