"""The package over the camera library in one process: the device list,
opening, frames as scripted (tests/python/scenarios/frames.json), arrays that
stay valid, settings, the library's warnings and errors, and hostile calls."""

from __future__ import annotations

import re
import warnings
from typing import Any, Callable

import numpy as np
import pytest

import tqcamera
from conftest import SOURCE_DIR

HEADER = SOURCE_DIR / "camera" / "TqCameraApi.h"

# Header prefix of each enum's constants.
ENUM_PREFIXES = [
    (tqcamera.ResultCode, "TQ_", r"(?:SUCCESS|[WE]_\w+)"),
    (tqcamera.IntSetting, "TQ_INT_", r"\w+"),
    (tqcamera.FloatSetting, "TQ_FLOAT_", r"\w+"),
    (tqcamera.BoolSetting, "TQ_BOOL_", r"\w+"),
    (tqcamera.StringSetting, "TQ_STRING_", r"\w+"),
    (tqcamera.WorkMode, "TQ_WORK_MODE_", r"\w+"),
    (tqcamera.AlgorithmMode, "TQ_ALGORITHM_MODE_", r"\w+"),
    (tqcamera.AppResultKind, "TQ_APP_RESULT_", r"\w+"),
    (tqcamera.CameraStatus, "TQ_CAMERA_STATUS_", r"\w+"),
]


@pytest.mark.parametrize("enum, prefix, rest", ENUM_PREFIXES, ids=[e[0].__name__ for e in ENUM_PREFIXES])
def test_named_numbers_are_the_headers(enum: Any, prefix: str, rest: str) -> None:
    text = HEADER.read_text()
    pairs = re.findall(rf"\b{prefix}({rest})\s*=\s*(-?\d+)", text)
    header = {name: int(value) for name, value in pairs}
    assert header, prefix
    assert {m.name: m.value for m in enum} == header


def test_element_types_are_the_headers() -> None:
    pairs = re.findall(r"\bTQ_ELEMENT_(\w+)\s*=\s*(\d+)", HEADER.read_text())
    assert {"U8": 0, "U16": 2, "F32": 5} == {m.name: m.value for m in tqcamera.ElementType}
    assert {f"{n[-1]}{n[:-1]}": int(v) for n, v in pairs} == {"U8": 0, "U16": 2, "F32": 5}


def test_devices_lists_every_camera_with_its_texts() -> None:
    devices = tqcamera.devices()
    assert [d.handle for d in devices] == [4097, 4098, 4099, 4100]
    first = devices[0]
    assert (first.id, first.ip, first.serial, first.model, first.firmware) == (
        "CAM-A", "10.0.0.5", "SN-\u00e9-1", "Model A", "9.8.7")
    assert first.algorithm_version == "1.3.0"
    assert devices[1].ip == "192.168.100.82"
    # A text that fills its whole field has no NUL: read up to the field's end.
    assert devices[3].id == "ID-THAT-FILLS-ALL-32-BYTES-OF-IT"


@pytest.mark.parametrize("how, expected_id", [
    (lambda: tqcamera.open(), "CAM-A"),
    (lambda: tqcamera.open(1), "VC-7A02"),
    (lambda: tqcamera.open(ip="10.0.0.5"), "CAM-A"),
    (lambda: tqcamera.open(index=3), "ID-THAT-FILLS-ALL-32-BYTES-OF-IT"),
], ids=["first", "by index", "by ip", "by keyword index"])
def test_open_by_index_or_ip(how: Callable[[], tqcamera.Camera], expected_id: str) -> None:
    with how() as camera:
        assert camera.device.id == expected_id
        assert not camera.closed
    assert camera.closed


def test_scripted_frames_arrive_as_scripted() -> None:
    with tqcamera.open(0) as camera:
        camera.start()

        frame = camera.get_frame(points=True, xyz=True)
        assert frame.state == 0
        assert frame.depth is not None and frame.depth.dtype == np.uint16
        assert frame.depth.shape == (12, 16) and (frame.depth == 1234).all()
        assert frame.amplitude is not None and (frame.amplitude == 77).all()
        assert frame.rgb is not None and frame.rgb.shape == (12, 16, 3) and frame.rgb.dtype == np.uint8
        assert (frame.rgb == 200).all()
        assert (frame.depth_frame_id, frame.amplitude_frame_id, frame.rgb_frame_id) == (1001,) * 3
        assert (frame.depth_timestamp, frame.amplitude_timestamp, frame.rgb_timestamp) == (5000001,) * 3
        assert frame.points is not None and frame.points.dtype == np.float32
        np.testing.assert_array_equal(frame.points, np.array(
            [[1.5, -2.25, 1000], [0, 0, 0], [12345.678, 0.0005, -0.0005]], np.float32))
        cloud = frame.cloud
        assert cloud is not None
        assert cloud["intensity"].tolist() == [37, 0, 4294967295]
        assert cloud["time"].tolist() == [12, -5, -2147483648]
        assert cloud["index"].tolist() == [3, 0, 255]
        assert (cloud["row"].tolist(), cloud["col"].tolist()) == ([5, 0, 65535], [7, 0, 65535])
        assert frame.xyz is not None and frame.xyz.shape == (12, 16, 3)
        assert frame.xyz.dtype == np.float32
        assert frame.app_result_kind == 0 and frame.pallet is None and frame.obstacle is None

        frame = camera.get_frame()
        assert frame.state == tqcamera.ResultCode.E_FRAME_ID_NOT_MATCH
        assert frame.depth_frame_id == 1002 and frame.depth is not None
        assert frame.points is None and frame.cloud is None and frame.xyz is None

        # No ext_info, and the depth stream alone.
        frame = camera.get_frame()
        assert frame.depth_timestamp == 5000003 and frame.depth_frame_id is None
        assert frame.amplitude is None and frame.amplitude_timestamp is None
        assert frame.rgb is None and frame.rgb_frame_id is None

        with pytest.raises(tqcamera.CameraError) as bad_state:
            camera.get_frame()
        assert bad_state.value.code == -3
        assert bad_state.value.text == tqcamera.error_text(-3)

        with pytest.raises(tqcamera.CameraError) as failed:
            camera.get_frame()
        assert failed.value.code == tqcamera.ResultCode.E_FILE_IO
        assert "TQ_CMD_GET_NEW_FRAME" in failed.value.operation

        frame = camera.get_frame()
        assert frame.app_result_kind == tqcamera.AppResultKind.PALLET and frame.obstacle is None
        pallet = frame.pallet
        assert pallet is not None
        assert (pallet.ret, pallet.x, pallet.y, pallet.yaw) == (-1, 1.5, -0.25, 0.125)

        obstacle = camera.get_frame().obstacle
        assert obstacle is not None and obstacle.state == 0
        assert obstacle.ground_plane is not None and obstacle.ground_plane[0] == 0.5
        # A count with its top bit set: reported as given, 10 entries read.
        assert obstacle.number_3d == 4294967295
        assert obstacle.points is not None and obstacle.points.shape == (10, 3)
        assert obstacle.points[0].tolist() == [0.25, 0.5, 1.5]
        assert obstacle.colors is not None and obstacle.colors[0].tolist() == [255, 0, 128]
        assert obstacle.number_box == 12
        assert obstacle.boxes is not None and len(obstacle.boxes) == 10
        box = obstacle.boxes[0]
        assert (box.width, box.height, box.depth, box.center) == (0.5, 0.25, 0.75, (0.125, 0.25, 1.5))
        assert (box.type_idx, box.prev_id, box.box_2d) == (2, -1, (10.0, 20.0, 110.0, 220.0))
        assert (box.type_name_len, box.type_name) == (6, "carton")

        failed_result = camera.get_frame().obstacle
        assert failed_result is not None and failed_result.state == 3
        assert failed_result.ground_plane is None and failed_result.boxes is None

        # After the script, scene frames with increasing ids.
        ids = [camera.get_frame().depth_frame_id for _ in range(3)]
        assert ids == sorted(ids) and len(set(ids)) == 3


def test_arrays_stay_valid_and_unchanged_whatever_follows() -> None:
    """Rule 1: in strict mode the library revokes a frame's buffers at the
    next request, so an array over them would crash this test."""
    kept: list[tuple[Any, Any]] = []
    with tqcamera.open(3) as camera:
        camera.start()
        for _ in range(3):
            frame = camera.get_frame(points=True)
            arrays = [frame.depth, frame.amplitude, frame.rgb, frame.points, frame.cloud]
            views = [frame.depth[2:5, 1::2], frame.rgb[..., 0], np.asarray(frame.amplitude)]
            kept.append((arrays + views, [a.copy() for a in arrays + views]))
        for _ in range(20):
            camera.get_frame()
    # The camera is closed and every buffer it had handed out revoked.
    for arrays, copies in kept:
        for array, copy in zip(arrays, copies):
            np.testing.assert_array_equal(array, copy)
    # Each frame's arrays are its own.
    first, second = kept[0][0][0], kept[1][0][0]
    first[:] = 0
    assert second.any()


def test_element_types_and_channels_follow_the_stream() -> None:
    with tqcamera.open(2) as camera:
        camera.start()
        frame = camera.get_frame()
    assert frame.depth is not None and frame.depth.dtype == np.float32 and frame.depth.shape == (6, 8)
    assert frame.amplitude is not None and frame.amplitude.dtype == np.uint8
    assert frame.rgb is not None and frame.rgb.shape == (6, 8, 4)


def test_settings_read_back_what_was_written() -> None:
    with tqcamera.open(3) as camera:
        camera.set_bool(tqcamera.BoolSetting.ENABLE_RGB_STREAM, False)
        assert camera.get_bool(tqcamera.BoolSetting.ENABLE_RGB_STREAM) is False
        camera.set_int(tqcamera.IntSetting.OPTION_1045, 7)
        assert camera.get_int(tqcamera.IntSetting.OPTION_1045) == 7
        assert camera.get_int(tqcamera.IntSetting.DEPTH_WIDTH) == 16
        assert isinstance(camera.get_float(tqcamera.FloatSetting.DEPTH_FPS), float)
        assert camera.get_string(tqcamera.StringSetting.ALGORITHM_VERSION) == "1.3.0"
        camera.set_string(tqcamera.StringSetting.ALGORITHM_PARAMS, '{"k": 1}')
        assert camera.get_string(tqcamera.StringSetting.ALGORITHM_PARAMS) == '{"k": 1}'
        assert camera.special_control("SetObstacleMode", 2) == 2
        # Without the RGB stream its frames carry none.
        camera.start()
        assert camera.get_frame().rgb is None


def test_library_warnings_reach_the_warnings_module() -> None:
    with tqcamera.open(1) as camera:
        with pytest.warns(tqcamera.CameraWarning) as caught:
            camera.set_int(tqcamera.IntSetting.OPTION_1077, 5)
        warning = caught[0].message
        assert isinstance(warning, tqcamera.CameraWarning)
        assert (warning.operation, warning.code) == ("DcSetIntValue", 1)
        assert warning.text == tqcamera.error_text(1) and warning.text in str(warning)
        # As errors, when the program asks for that.
        with warnings.catch_warnings():
            warnings.simplefilter("error", tqcamera.CameraWarning)
            with pytest.raises(tqcamera.CameraWarning):
                camera.set_int(tqcamera.IntSetting.OPTION_1077, 5)


@pytest.mark.parametrize("call, operation, code", [
    (lambda c: c.get_int(tqcamera.IntSetting.OPTION_1062), "DcGetIntValue", -3),
    (lambda c: c.save_xyz("xyz.pcd"), "DcSaveXYZ", -10),
    (lambda c: c.get_int(tqcamera.BoolSetting.ENABLE_DEPTH_STREAM), "DcGetIntValue", -3),
    (lambda c: c.get_int(1999), "DcGetIntValue", -2),
    (lambda c: c.get_frame(), "DcSetCmd(TQ_CMD_GET_NEW_FRAME)", -7),
], ids=["scripted", "save", "wrong kind", "unknown id", "not started"])
def test_library_errors_raise_camera_error(call: Any, operation: str, code: int) -> None:
    with tqcamera.open(1) as camera:
        with pytest.raises(tqcamera.CameraError) as error:
            call(camera)
    assert (error.value.operation, error.value.code) == (operation, code)
    assert error.value.text == tqcamera.error_text(code)
    assert f"{operation} failed: {error.value.text} ({code})" == str(error.value)


# Hostile calls: each a clear Python exception, never a crash or a hang.
HOSTILE_OPENS = [
    ("empty ip", lambda: tqcamera.open(ip=""), ValueError),
    ("NUL in ip", lambda: tqcamera.open(ip="10.0.0.5\0junk"), ValueError),
    ("no such ip", lambda: tqcamera.open(ip="999.1.1.1"), tqcamera.CameraError),
    ("longer ip", lambda: tqcamera.open(ip="10.0.0.55"), tqcamera.CameraError),
    ("ip not a text", lambda: tqcamera.open(ip=42), TypeError),
    ("negative index", lambda: tqcamera.open(-1), ValueError),
    ("index past the list", lambda: tqcamera.open(99), tqcamera.CameraError),
    ("index as text", lambda: tqcamera.open("0"), TypeError),
    ("index and ip", lambda: tqcamera.open(0, ip="10.0.0.5"), ValueError),
]


@pytest.mark.parametrize("name, call, error", HOSTILE_OPENS, ids=[h[0] for h in HOSTILE_OPENS])
def test_hostile_opens_raise(name: str, call: Callable[[], Any], error: type) -> None:
    with pytest.raises(error):
        call()


HOSTILE_CALLS = [
    ("negative timeout", lambda c: c.get_frame(timeout=-1), ValueError),
    ("NaN timeout", lambda c: c.get_frame(timeout=float("nan")), ValueError),
    ("timeout as text", lambda c: c.get_frame(timeout="1"), TypeError),
    ("id as text", lambda c: c.get_int("depth"), TypeError),
    ("id out of range", lambda c: c.get_int(2**40), TypeError),
    ("value out of range", lambda c: c.set_int(1045, 2**31), TypeError),
    ("bool as text", lambda c: c.set_bool(3002, "yes"), TypeError),
    ("NUL in a text", lambda c: c.set_string(4005, "a\0b"), ValueError),
    ("unknown command", lambda c: c.special_control("NoSuchCommand"), tqcamera.CameraError),
    ("bad obstacle mode", lambda c: c.special_control("SetObstacleMode", 9), tqcamera.CameraError),
    ("callback not callable", lambda c: c.on_frame(42), TypeError),
    ("file name not a path", lambda c: c.save_xyz(123), TypeError),
    ("no frame yet", lambda c: c.save_xyz("xyz.pcd"), tqcamera.CameraError),
    ("open twice", lambda c: tqcamera.open(3), tqcamera.CameraError),
    ("polling beside a frame callback", lambda c: (c.on_frame(print), c.get_frame()), RuntimeError),
]


@pytest.mark.parametrize("name, call, error", HOSTILE_CALLS, ids=[h[0] for h in HOSTILE_CALLS])
def test_hostile_calls_raise(name: str, call: Callable[[tqcamera.Camera], Any], error: type) -> None:
    with tqcamera.open(3) as camera:
        with pytest.raises(error):
            call(camera)
        # The camera is still fine afterwards.
        camera.on_frame(None)
        camera.start()
        assert camera.get_frame().depth is not None


AFTER_CLOSE = [
    ("start", lambda c: c.start()),
    ("stop", lambda c: c.stop()),
    ("get_frame", lambda c: c.get_frame()),
    ("trigger", lambda c: c.trigger()),
    ("get_bool", lambda c: c.get_bool(3002)),
    ("set_int", lambda c: c.set_int(1045, 1)),
    ("get_float", lambda c: c.get_float(2004)),
    ("get_string", lambda c: c.get_string(4006)),
    ("set_string", lambda c: c.set_string(4005, "x")),
    ("special_control", lambda c: c.special_control("GetObstacleIO")),
    ("save_xyz", lambda c: c.save_xyz("xyz.pcd")),
    ("on_frame", lambda c: c.on_frame(None)),
    ("on_imu", lambda c: c.on_imu(print)),
    ("on_status", lambda c: c.on_status(print)),
]


@pytest.mark.parametrize("name, call", AFTER_CLOSE, ids=[a[0] for a in AFTER_CLOSE])
def test_use_after_close_raises_value_error(name: str, call: Callable[[tqcamera.Camera], Any]) -> None:
    camera = tqcamera.open(3)
    camera.start()
    camera.close()
    camera.close()  # twice is fine
    with pytest.raises(ValueError, match="closed"):
        call(camera)


def test_leaving_the_with_block_stops_and_closes() -> None:
    with pytest.raises(RuntimeError, match="inside"):
        with tqcamera.open(3) as camera:
            camera.start()
            assert camera.streaming
            raise RuntimeError("inside the block")
    assert camera.closed and not camera.streaming
    # Closed for the library too: it opens again.
    with tqcamera.open(3) as again:
        assert again.handle == camera.handle


def test_a_camera_nobody_holds_any_more_is_closed() -> None:
    camera = tqcamera.open(3)
    camera.start()
    camera.get_frame()
    del camera
    # Closed for the library: it opens again (a camera still open is busy).
    with tqcamera.open(3) as again:
        again.start()
        assert again.get_frame().depth is not None
