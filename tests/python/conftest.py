"""What the Python tests share: where the build is, scenario files, and
programs run in a process of their own with their output read line by line
against deadlines.

The camera library reads its scenario once per process, so each test file
runs in a pytest process of its own (one CTest test per file, with the
file's scenario in VCAM_SCENARIO), and whatever needs another scenario runs
in a child process. Every process runs with VCAM_STRICT=1: a frame buffer
used after it expired crashes it.
"""

from __future__ import annotations

import json
import re
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Iterator

import pytest

BUILD_DIR = Path(os.environ.get("TQ_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE_DIR = Path(__file__).resolve().parents[2]
SAMPLES_DIR = SOURCE_DIR / "python" / "samples"
REPLAY = SOURCE_DIR / "tests" / "data" / "replay_rig.mcap"
# Debian's interpreter, the one the package is built for.
PYTHON = sys.executable

# A deadline for things that take well under a second; a safety net only.
DEADLINE = 20.0


def pytest_configure(config: pytest.Config) -> None:
    # Strict mode is what turns a stale library buffer into a crash.
    assert os.environ.get("VCAM_STRICT") == "1", "the Python tests run with VCAM_STRICT=1"


def child_env(extra: dict[str, str] | None = None) -> dict[str, str]:
    """The environment of a child process: the built package, strict mode,
    no scenario unless given, headless windows."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("VCAM_")}
    env["PYTHONPATH"] = str(BUILD_DIR / "python")
    env["VCAM_STRICT"] = "1"
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["PYTHONUNBUFFERED"] = "1"
    env.pop("DISPLAY", None)
    env.update(extra or {})
    return env


def write_scenario(folder: Path, scenario: dict[str, Any], name: str = "scenario.json") -> Path:
    path = folder / name
    path.write_text(json.dumps(scenario))
    return path


def small_camera(**members: Any) -> dict[str, Any]:
    """A camera of a scenario with 32x24 images (fast in strict mode)."""
    size = {"width": 32, "height": 24}
    camera: dict[str, Any] = {
        "depth": dict(size),
        "amp": dict(size),
        "rgb": dict(size, type=0, channels=3),
    }
    camera.update(members)
    return camera


class Child:
    """A program in a process of its own whose standard output is read line
    by line on a thread, so that the test waits for lines with deadlines."""

    def __init__(self, args: list[str], env: dict[str, str], cwd: Path, stdin: bool = True):
        self.process = subprocess.Popen(
            args,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            cwd=cwd,
        )
        self.lines: list[str] = []
        self._queue: queue.Queue[str | None] = queue.Queue()
        self._stderr: list[bytes] = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read(self) -> None:
        assert self.process.stdout is not None
        for raw in self.process.stdout:
            self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def _read_stderr(self) -> None:
        assert self.process.stderr is not None
        self._stderr.append(self.process.stderr.read())

    def wait_for(self, predicate: Any, timeout: float = DEADLINE) -> str:
        """The first line (from here on) for which predicate(line) holds."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no such line within {timeout} s; output so far: {self.lines}")
            try:
                line = self._queue.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(
                    f"the program ended without such a line; output: {self.lines}; "
                    f"stderr: {self.stderr()}"
                )
            self.lines.append(line)
            if predicate(line):
                return line

    def send(self, text: str) -> None:
        assert self.process.stdin is not None
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def close_stdin(self) -> None:
        assert self.process.stdin is not None
        self.process.stdin.close()

    def interrupt(self) -> float:
        """Sends SIGINT; returns when it was sent (time.monotonic)."""
        sent = time.monotonic()
        self.process.send_signal(signal.SIGINT)
        return sent

    def finish(self, timeout: float = DEADLINE) -> int:
        """Waits for the end; every remaining line is read into self.lines."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError(f"the program did not end within {timeout} s: {self.lines}")
        while True:
            line = self._queue.get(timeout=DEADLINE)
            if line is None:
                break
            self.lines.append(line)
        return status

    def stderr(self) -> str:
        return b"".join(self._stderr).decode("utf-8", "replace")

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def start(tmp_path: Path) -> Iterator[Any]:
    """start(args, env=..., cwd=...) -> Child; every child is killed at the
    test's end if it still runs."""
    children: list[Child] = []

    def start_child(args: list[str], env: dict[str, str] | None = None, cwd: Path | None = None,
                    stdin: bool = True) -> Child:
        child = Child(args, child_env(env), cwd or tmp_path, stdin)
        children.append(child)
        return child

    yield start_child
    for child in children:
        child.kill()


def run_python(code: str, tmp_path: Path, env: dict[str, str] | None = None,
               timeout: float = DEADLINE) -> subprocess.CompletedProcess[str]:
    """Runs a Python snippet to its end in a process of its own."""
    return subprocess.run(
        [PYTHON, "-c", code],
        env=child_env(env),
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


# ---------------------------------------------------------------------------
# The samples' tests (test_sample_*.py): each runs with VCAM_REPLAY set to the
# recording, unpaced and not looping, so that this process can read what the
# recording holds; the samples themselves run in child processes.

REPLAYED = {"VCAM_REPLAY": str(REPLAY), "VCAM_REPLAY_RATE": "0", "VCAM_REPLAY_LOOP": "0"}
STREAM_LINE = re.compile(r"^(depth|amp|rgb) frame_id (-?\d+) sensor_time (-?\d+)$")


def sample(name: str) -> list[str]:
    return [PYTHON, str(SAMPLES_DIR / f"{name}.py")]


def stream_lines(lines: list[str]) -> list[tuple[str, int, int]]:
    """The (stream, frame id, time stamp) of every frame line a sample printed."""
    found = [STREAM_LINE.match(line) for line in lines]
    return [(m[1], int(m[2]), int(m[3])) for m in found if m]


def recorded_frames(camera: Any) -> list[tuple[str, int, int]]:
    """Every (stream, frame id, time stamp) the camera delivers until the
    recording ends, in order."""
    out = []
    while True:
        try:
            frame = camera.get_frame(timeout=0.5)
        except TimeoutError:
            return out
        for name, frame_id, stamp in (("depth", frame.depth_frame_id, frame.depth_timestamp),
                                      ("amp", frame.amplitude_frame_id, frame.amplitude_timestamp),
                                      ("rgb", frame.rgb_frame_id, frame.rgb_timestamp)):
            if stamp is not None:
                assert frame_id is not None
                out.append((name, frame_id, stamp))


@pytest.fixture(scope="module")
def recorded() -> dict[str, Any]:
    """Per camera IP the recorded frames (recorded_frames), and under "imu"
    the first 40 IMU time stamps of the first camera."""
    import tqcamera
    assert os.environ.get("VCAM_REPLAY") == str(REPLAY)
    out: dict[str, Any] = {}
    for device in tqcamera.devices():
        with tqcamera.open(ip=device.ip) as camera:
            camera.start()
            out[device.ip] = recorded_frames(camera)
    stamps: list[int] = []
    enough = threading.Event()

    def on_imu(sample: Any) -> None:
        stamps.append(sample.timestamp)
        if len(stamps) >= 40:
            enough.set()

    with tqcamera.open() as camera:
        camera.on_imu(on_imu)
        camera.start()
        assert enough.wait(DEADLINE)
        camera.on_imu(None)
    out["imu"] = stamps[:40]
    out["first"] = out[tqcamera.devices()[0].ip]
    return out


# Runs a sample as `python3 sample.py` does, printing when SIGINT interrupted
# what the main thread waited in (Python runs a signal handler as soon as a
# blocking call gives the thread back) and when the sample has ended, its
# cameras closed.
TIMED = """
import runpy, signal, sys, time
def mark(word):
    # One write, on a line of its own: the sample's threads print too, and a
    # print() of several items is several writes another thread can split.
    sys.stdout.write(f"\\n{word} {time.monotonic()}\\n")
    sys.stdout.flush()
def interrupted(signum, frame):
    mark("interrupted")
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, interrupted)
sys.argv = [sys.argv[1]]
try:
    runpy.run_path(sys.argv[0], run_name="__main__")
finally:
    mark("ended")
"""


def marked(word: str) -> Any:
    """Whether a line is the wrapper's mark `word`: the word and a time."""
    return lambda line: re.fullmatch(word + r" \d+\.\d+", line) is not None


def check_ctrl_c(name: str, ready: str, env: dict[str, str], tmp_path: Path, start: Any) -> Child:
    """Starts the sample, sends SIGINT once it printed a line starting with
    `ready`, and checks that its wait was interrupted within 200 ms and that
    it ended with status 0, every camera it opened closed."""
    calls = tmp_path / "calls.log"
    child = start([PYTHON, "-c", TIMED, str(SAMPLES_DIR / f"{name}.py")],
                  env=dict(env, VCAM_CALL_LOG=str(calls)))
    child.wait_for(lambda line: line.startswith(ready))
    sent = child.interrupt()
    interrupted = float(child.wait_for(marked("interrupted")).split()[1])
    ended = float(child.wait_for(marked("ended")).split()[1])
    assert child.finish() == 0, child.stderr()
    assert interrupted - sent < 0.2, f"interrupted {(interrupted - sent) * 1000:.0f} ms after SIGINT"
    assert ended - sent < 2.0, f"ended {ended - sent:.2f} s after SIGINT"
    log = calls.read_text()
    opened = re.findall(r"^DcOpenDevice .* -> 0$", log, re.M)
    assert len(re.findall(r"^DcCloseDevice \d+ -> 0$", log, re.M)) == len(opened) > 0
    assert "strict" not in child.stderr()
    return child
