# Type stubs of the _tqcamera extension (python/src/module.cpp), checked
# against the built module by `python3 -m mypy.stubtest tqcamera`.
from __future__ import annotations

import os
from types import TracebackType
from typing import Callable, Literal

import numpy as np
import numpy.typing as npt

from ._errors import CameraError as CameraError, CameraWarning as CameraWarning

class Device:
    """One camera of the device list; texts as the library lists them."""

    @property
    def id(self) -> str: ...
    @property
    def ip(self) -> str: ...
    @property
    def serial(self) -> str: ...
    @property
    def firmware(self) -> str: ...
    @property
    def algorithm_version(self) -> str: ...
    @property
    def model(self) -> str:
        """The camera's name as the library gives it."""
    @property
    def handle(self) -> int: ...

class ImuSample:
    @property
    def timestamp(self) -> int:
        """Microseconds."""
    @property
    def accel(self) -> tuple[float, float, float]:
        """Acceleration along x, y, z in m/s^2."""
    @property
    def gyro(self) -> tuple[float, float, float]:
        """Angular velocity about x, y, z in rad/s."""

class StatusEvent:
    @property
    def status(self) -> int:
        """A CameraStatus value, or another the library reports."""
    @property
    def timestamp(self) -> int:
        """When the library stamped the change (its unit and epoch)."""

class PalletResult:
    @property
    def ret(self) -> int: ...
    @property
    def x(self) -> float: ...
    @property
    def y(self) -> float: ...
    @property
    def yaw(self) -> float: ...

class ObstacleBox:
    @property
    def width(self) -> float: ...
    @property
    def height(self) -> float: ...
    @property
    def depth(self) -> float: ...
    @property
    def center(self) -> tuple[float, float, float]: ...
    @property
    def type_idx(self) -> int: ...
    @property
    def prev_id(self) -> int: ...
    @property
    def box_2d(self) -> tuple[float, float, float, float]:
        """x_min, y_min, x_max, y_max in the image."""
    @property
    def type_name_len(self) -> int: ...
    @property
    def type_name(self) -> str: ...

class ObstacleResult:
    """At most the first 10 points and boxes; number_3d and number_box are
    the counts as the library reports them."""

    @property
    def state(self) -> int:
        """0: the result is valid; otherwise nothing else is set."""
    @property
    def ground_plane(self) -> tuple[float, float, float, float] | None: ...
    @property
    def number_3d(self) -> int: ...
    @property
    def points(self) -> npt.NDArray[np.float32] | None:
        """N x 3 x, y, z."""
    @property
    def colors(self) -> npt.NDArray[np.uint8] | None:
        """N x 3 r, g, b of the points."""
    @property
    def number_box(self) -> int: ...
    @property
    def boxes(self) -> list[ObstacleBox] | None: ...

class Frame:
    """One frame. Every array is a copy that belongs to Python; an image of a
    stream the frame lacks is None, and so are its timestamp and frame id."""

    @property
    def state(self) -> int:
        """0, or -28 (frame ids do not match) or -29 (another camera's light)."""
    @property
    def handle(self) -> int: ...
    @property
    def depth(self) -> npt.NDArray[np.uint16] | None:
        """H x W depth in millimetres (the element type the camera reports)."""
    @property
    def amplitude(self) -> npt.NDArray[np.uint16] | None:
        """H x W amplitude."""
    @property
    def rgb(self) -> npt.NDArray[np.uint8] | None:
        """H x W x 3 colour image, channels in blue, green, red order, as
        OpenCV's imshow and imwrite expect."""
    @property
    def depth_timestamp(self) -> int | None:
        """The sensor's time stamp of the depth image."""
    @property
    def amplitude_timestamp(self) -> int | None: ...
    @property
    def rgb_timestamp(self) -> int | None: ...
    @property
    def depth_frame_id(self) -> int | None: ...
    @property
    def amplitude_frame_id(self) -> int | None: ...
    @property
    def rgb_frame_id(self) -> int | None: ...
    @property
    def points(self) -> npt.NDArray[np.float32] | None:
        """N x 3 x, y, z of the frame's point cloud in millimetres, as the
        camera library reports them (with get_frame(points=True) or
        on_frame(..., points=True))."""
    @property
    def cloud(self) -> npt.NDArray[np.void] | None:
        """The point cloud's records, fields x, y, z, intensity, time, index,
        row, col (with points=True)."""
    @property
    def xyz(self) -> npt.NDArray[np.float32] | None:
        """H x W x 3 x, y, z per depth pixel in millimetres (with xyz=True)."""
    @property
    def app_result_kind(self) -> int:
        """An AppResultKind value."""
    @property
    def pallet(self) -> PalletResult | None: ...
    @property
    def obstacle(self) -> ObstacleResult | None: ...

class Camera:
    """An open camera; a context manager that stops and closes it."""

    @property
    def handle(self) -> int: ...
    @property
    def device(self) -> Device: ...
    @property
    def closed(self) -> bool: ...
    @property
    def streaming(self) -> bool: ...
    def start(self) -> None: ...
    def stop(self) -> None: ...
    def close(self) -> None:
        """Stops the stream, removes the callbacks, closes the camera; safe
        to call twice."""
    def __enter__(self) -> Camera: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> Literal[False]: ...
    def get_frame(
        self, timeout: float | None = None, *, points: bool = False, xyz: bool = False
    ) -> Frame:
        """Waits for the camera's next frame (triggering it first in
        software-trigger work mode). TimeoutError after `timeout` seconds;
        KeyboardInterrupt on Ctrl-C; CameraError when the library fails;
        RuntimeError while an on_frame callback takes the frames."""
    def trigger(self) -> None: ...
    def get_bool(self, id: int) -> bool: ...
    def set_bool(self, id: int, value: bool) -> None: ...
    def get_int(self, id: int) -> int: ...
    def set_int(self, id: int, value: int) -> None: ...
    def get_float(self, id: int) -> float: ...
    def get_string(self, id: int) -> str | None: ...
    def set_string(self, id: int, value: str) -> None: ...
    def special_control(self, command: str, value: int = 0) -> int:
        """Sends a special-control command with an integer argument; returns
        the argument as the library left it."""
    def save_xyz(self, path: str | os.PathLike[str]) -> None:
        """Has the library write the current frame's points to a file."""
    def on_frame(
        self, fn: Callable[[Frame], object] | None, *, points: bool = False, xyz: bool = False
    ) -> None: ...
    def on_imu(self, fn: Callable[[ImuSample], object] | None) -> None: ...
    def on_status(self, fn: Callable[[StatusEvent], object] | None) -> None: ...

def devices() -> list[Device]: ...
def open(index: int | None = None, *, ip: str | None = None) -> Camera: ...
def api_version() -> str: ...
def error_text(code: int) -> str: ...
def set_info_output(level: int = 1, enabled: bool = True, path: str = "", mode: int = 0) -> None: ...
def set_privilege(device: Device, level: int = 1) -> None: ...
def set_gpu_enabled(enabled: bool) -> None: ...
def set_ptp_enabled(enabled: bool) -> None: ...
def set_jpeg_decode_method(method: int) -> None: ...
def set_parallel_threads(threads: int) -> None: ...
def set_max_log_files(files: int) -> None: ...
def set_max_log_file_size(bytes: int) -> None: ...
