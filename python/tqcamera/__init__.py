"""tqcamera: the time-of-flight camera from Python.

    import tqcamera

    with tqcamera.open() as camera:        # the first listed camera
        camera.start()
        frame = camera.get_frame()         # waits; Ctrl-C interrupts it
        print(frame.depth_frame_id, frame.depth.shape)

Every array a Frame holds is a copy that belongs to Python: it stays valid
for as long as it is kept, whatever the camera does next. Waits release the
GIL. Library failures raise CameraError; the library's warnings go through
the warnings module as CameraWarning.
"""

from ._constants import (
    AlgorithmMode,
    AppResultKind,
    BoolSetting,
    CameraStatus,
    ElementType,
    FloatSetting,
    IntSetting,
    ResultCode,
    StringSetting,
    WorkMode,
)
from ._errors import CameraError, CameraWarning
from ._keys import key_lines
from ._tqcamera import (
    Camera,
    Device,
    Frame,
    ImuSample,
    ObstacleBox,
    ObstacleResult,
    PalletResult,
    StatusEvent,
    api_version,
    devices,
    error_text,
    open,
    set_gpu_enabled,
    set_info_output,
    set_jpeg_decode_method,
    set_max_log_file_size,
    set_max_log_files,
    set_parallel_threads,
    set_privilege,
    set_ptp_enabled,
)

__version__ = "1.0.0"

__all__ = [
    "AlgorithmMode",
    "AppResultKind",
    "BoolSetting",
    "Camera",
    "CameraError",
    "CameraStatus",
    "CameraWarning",
    "Device",
    "ElementType",
    "FloatSetting",
    "Frame",
    "ImuSample",
    "IntSetting",
    "ObstacleBox",
    "ObstacleResult",
    "PalletResult",
    "ResultCode",
    "StatusEvent",
    "StringSetting",
    "WorkMode",
    "api_version",
    "devices",
    "error_text",
    "key_lines",
    "open",
    "set_gpu_enabled",
    "set_info_output",
    "set_jpeg_decode_method",
    "set_max_log_file_size",
    "set_max_log_files",
    "set_parallel_threads",
    "set_privilege",
    "set_ptp_enabled",
]
