"""The camera library's numbers by name: result codes, setting identifiers by
kind (the Camera method that takes them: get_int/set_int, get_float,
get_bool/set_bool, get_string/set_string), and the values of some settings and
records. The values are those of the C interface, camera/TqCameraApi.h."""

from __future__ import annotations

from enum import IntEnum


class ResultCode(IntEnum):
    SUCCESS = 0
    W_VALUE_ADJUSTED = 1
    W_NOT_APPLIED = 2
    E_FAILED = -1
    E_NOT_SUPPORTED = -2
    E_INVALID_PARAMETER = -3
    E_INVALID_HANDLE = -4
    E_RECONNECTING = -5
    E_DEVICE_NOT_FOUND = -6
    E_STREAM_NOT_STARTED = -7
    E_TIMEOUT = -8
    E_NO_DATA = -9
    E_FILE_IO = -10
    E_BUSY = -11
    E_FRAME_ID_NOT_MATCH = -28
    E_MULTI_MACHINE_SIGNAL = -29


class IntSetting(IntEnum):
    """Identifiers for Camera.get_int and Camera.set_int."""

    DEPTH_WIDTH = 1021
    DEPTH_HEIGHT = 1022
    DEPTH_DATA_TYPE = 1026
    RGB_WIDTH = 1041
    RGB_HEIGHT = 1042
    OPTION_1045 = 1045
    RGB_CHANNELS = 1046
    RGB_DATA_TYPE = 1047
    OPTION_1062 = 1062
    ALGORITHM_MODE = 1065
    WORK_MODE = 1069
    OPTION_1077 = 1077
    OPTION_1101 = 1101
    OPTION_1102 = 1102


class FloatSetting(IntEnum):
    """Identifiers for Camera.get_float."""

    DEPTH_FPS = 2004
    RGB_FPS = 2006


class BoolSetting(IntEnum):
    """Identifiers for Camera.get_bool and Camera.set_bool."""

    ENABLE_DEPTH_STREAM = 3002
    ENABLE_AMP_STREAM = 3003
    OPTION_3007 = 3007
    ENABLE_RGB_STREAM = 3011
    OPTION_3020 = 3020
    OPTION_3023 = 3023


class StringSetting(IntEnum):
    """Identifiers for Camera.get_string and Camera.set_string. Writing a file
    name to DEVICE_LOG_NAME has the library store the camera's log archive
    there."""

    DEVICE_LOG_NAME = 4002
    ALGORITHM_PARAMS = 4005
    ALGORITHM_VERSION = 4006


class WorkMode(IntEnum):
    """Values of IntSetting.WORK_MODE. In SOFT_TRIGGER, Camera.get_frame
    triggers before each frame; with callbacks, Camera.trigger() does."""

    CONTINUOUS = 0
    SOFT_TRIGGER = 1


class AlgorithmMode(IntEnum):
    """Values of IntSetting.ALGORITHM_MODE."""

    NONE = 0
    PALLET = 2
    OBSTACLE = 4


class AppResultKind(IntEnum):
    """Values of Frame.app_result_kind."""

    NONE = 0
    PALLET = 17
    OBSTACLE = 19


class CameraStatus(IntEnum):
    """Values of StatusEvent.status (the library may report others)."""

    CLOSED = 0
    OPENED = 1
    STREAMING = 2
    RECONNECTING = 3
    RECONNECTED = 4


class ElementType(IntEnum):
    """Values of IntSetting.DEPTH_DATA_TYPE and RGB_DATA_TYPE."""

    U8 = 0
    U16 = 2
    F32 = 5
