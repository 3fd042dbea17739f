#!/usr/bin/python3
"""frame_poll: fetch frames one by one and show depth, amplitude and RGB.

Opens the first camera, starts streaming and fetches each frame with
get_frame(), which waits for the next frame (and triggers it first when the
camera works on software trigger). Prints each stream's frame id and sensor
time stamp, shows the images when a display is there, and on 's' writes
depth.pgm, amp.pgm, rgb.png and, through the camera library, xyz.pcd.
'q' + Enter, the end of input or Ctrl-C ends it.
"""

from __future__ import annotations

import io
import os
import sys
import threading

import numpy as np
import numpy.typing as npt

import tqcamera

# Without a display the windows are left out and everything else stays.
# (The Qt of Debian's OpenCV ends the process when it finds no display.)
SHOW = bool(os.environ.get("DISPLAY"))
os.environ.setdefault("QT_QPA_PLATFORM", "xcb;offscreen" if SHOW else "offscreen")
import cv2  # noqa: E402  (after QT_QPA_PLATFORM)


def read_keys(quit_requested: threading.Event, save_requested: threading.Event) -> None:
    """Runs on a thread of its own: 's' asks for snapshots; 'q' or the end
    of input asks to quit. Shares only the two events with the main loop."""
    for line in sys.stdin:
        key = line.strip()[:1]
        if key in ("q", "Q"):
            break
        if key in ("s", "S"):
            save_requested.set()
    quit_requested.set()


def print_frame(frame: tqcamera.Frame) -> None:
    if frame.state == tqcamera.ResultCode.E_FRAME_ID_NOT_MATCH:
        print("frame ids do not match")
    elif frame.state == tqcamera.ResultCode.E_MULTI_MACHINE_SIGNAL:
        print("another camera's light was seen")
    for name, frame_id, timestamp in (
        ("depth", frame.depth_frame_id, frame.depth_timestamp),
        ("amp", frame.amplitude_frame_id, frame.amplitude_timestamp),
        ("rgb", frame.rgb_frame_id, frame.rgb_timestamp),
    ):
        if timestamp is not None:
            print(f"{name} frame_id {frame_id} sensor_time {timestamp}")


def write_whole(name: str, image: npt.NDArray[np.generic]) -> None:
    """Writes an image file under a temporary name, then renames it: the file
    is there whole or not at all."""
    encoded, data = cv2.imencode(os.path.splitext(name)[1], image)
    if encoded:
        with open(name + ".part", "wb") as part:
            part.write(data.tobytes())
        os.replace(name + ".part", name)


def save_snapshots(camera: tqcamera.Camera, frame: tqcamera.Frame) -> None:
    if frame.depth is not None:
        write_whole("depth.pgm", frame.depth)
        camera.save_xyz("xyz.pcd")  # the points of the frame just fetched
    if frame.amplitude is not None:
        write_whole("amp.pgm", frame.amplitude)
    if frame.rgb is not None:
        write_whole("rgb.png", frame.rgb)
    print("snapshots saved")


def show(frame: tqcamera.Frame) -> None:
    # Depth in millimetres / 16 and amplitude / 8, coloured; RGB as it is
    # (its channels are in OpenCV's blue, green, red order).
    if frame.depth is not None:
        cv2.imshow("depth", cv2.applyColorMap(cv2.convertScaleAbs(frame.depth, alpha=1 / 16),
                                              cv2.COLORMAP_JET))
    if frame.amplitude is not None:
        cv2.imshow("amp", cv2.applyColorMap(cv2.convertScaleAbs(frame.amplitude, alpha=1 / 8),
                                            cv2.COLORMAP_JET))
    if frame.rgb is not None:
        cv2.imshow("rgb", frame.rgb)
    cv2.waitKey(1)


def main() -> int:
    # Each line reaches a pipe (a log, a test) when it is printed.
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(line_buffering=True)
    print(f"api version: {tqcamera.api_version()}")
    devices = tqcamera.devices()
    if not devices:
        print("no camera found")
        return 1
    print(f"{len(devices)} camera(s) found")

    with tqcamera.open(0) as camera:
        device = camera.device
        print(f"opened {device.model}: id {device.id}, ip {device.ip}, "
              f"serial {device.serial}, firmware {device.firmware}")
        camera.start()

        quit_requested, save_requested = threading.Event(), threading.Event()
        threading.Thread(target=read_keys, args=(quit_requested, save_requested),
                         daemon=True).start()
        print("press 's' + Enter to save snapshots, 'q' + Enter to quit")

        while not quit_requested.is_set():
            try:
                # The timeout only lets the loop see 'q' while no frame comes.
                frame = camera.get_frame(timeout=1.0)
            except TimeoutError:
                continue
            except tqcamera.CameraError as error:
                print(error)
                continue
            print_frame(frame)
            if save_requested.is_set():
                save_requested.clear()
                save_snapshots(camera, frame)
            if SHOW:
                show(frame)
    # Leaving the with block stopped the stream and closed the camera.
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)  # Ctrl-C: the camera was closed on the way out
