#!/usr/bin/python3
"""frame_callback_pcd: frames through a callback, the point cloud to a PCD file.

Opens the first camera, has the library call on_frame() for every frame on
its own thread, and starts streaming; when the camera works on software
trigger, a thread triggers a frame every 100 ms. The callback prints each
stream's frame id and sensor time stamp and, after 's' + Enter, writes the
next frame's point cloud to SavePointCloudToPCD_<seconds>.pcd (ASCII PCD
0.7, coordinates in millimetres). 'q' + Enter, the end of input or Ctrl-C
ends it.
"""

from __future__ import annotations

import io
import os
import signal
import sys
import threading
import time

import numpy as np
import numpy.typing as npt

import tqcamera

# OpenCV shows the images when there is a display; without one it is not
# even loaded, and everything else stays the same.
SHOW = bool(os.environ.get("DISPLAY"))
if SHOW:
    os.environ.setdefault("QT_QPA_PLATFORM", "xcb;offscreen")
    import cv2


def say(line: str) -> None:
    """Prints a line in one write: lines of different threads never mix."""
    sys.stdout.write(line + "\n")

# Set by the main thread on 's', cleared by the callback when it saves.
save_requested = threading.Event()

PCD_HEADER = (
    "# .PCD v0.7 - Point Cloud Data file format\n"
    "VERSION 0.7\n"
    "FIELDS x y z intensity time index row col\n"
    "SIZE 4 4 4 4 4 2 2 2\n"
    "TYPE F F F U I U U U\n"
    "COUNT 1 1 1 1 1 1 1 1\n"
    "WIDTH {count}\n"
    "HEIGHT 1\n"
    "VIEWPOINT 0 0 0 1 0 0 0\n"
    "POINTS {count}\n"
    "DATA ascii\n"
)
PCD_POINT = "%8.3f %.3f %.3f %4d %6d %4d %d %d\n"


def write_pcd(name: str, cloud: npt.NDArray[np.void]) -> None:
    """Writes every point of the cloud, under a temporary name renamed when
    complete: the file is there whole or not at all."""
    columns = [cloud[field].tolist() for field in ("x", "y", "z", "intensity", "time", "index",
                                                   "row", "col")]
    with open(name + ".part", "w", encoding="ascii") as part:
        part.write(PCD_HEADER.format(count=len(cloud)))
        part.write("".join(PCD_POINT % point for point in zip(*columns)))
    os.replace(name + ".part", name)


def on_frame(frame: tqcamera.Frame) -> None:
    """Runs on the camera library's frame thread, one frame at a time. The
    frame's arrays are copies: they may be kept after the call."""
    for name, frame_id, timestamp in (
        ("depth", frame.depth_frame_id, frame.depth_timestamp),
        ("amp", frame.amplitude_frame_id, frame.amplitude_timestamp),
        ("rgb", frame.rgb_frame_id, frame.rgb_timestamp),
    ):
        if timestamp is not None:
            say(f"{name} frame_id {frame_id} sensor_time {timestamp}")
    if frame.cloud is not None and save_requested.is_set():
        save_requested.clear()
        name = f"SavePointCloudToPCD_{int(time.time())}.pcd"
        write_pcd(name, frame.cloud)
        say(f"saved {len(frame.cloud)} points to {name}")
    if SHOW:
        # All windows stay on this one thread, which lives as long as the camera.
        if frame.depth is not None:
            cv2.imshow("depth", cv2.applyColorMap(cv2.convertScaleAbs(frame.depth, alpha=1 / 16),
                                                  cv2.COLORMAP_JET))
        if frame.amplitude is not None:
            cv2.imshow("amp", cv2.convertScaleAbs(frame.amplitude, alpha=1 / 8))
        if frame.rgb is not None:
            cv2.imshow("rgb", frame.rgb)
        cv2.waitKey(1)


def trigger_frames(camera: tqcamera.Camera, stop: threading.Event) -> None:
    """Runs on a thread of its own in software-trigger work mode: one frame
    every 100 ms, every 300 ms after a failed trigger."""
    # Ctrl-C is for the main thread, which waits for keys: the camera
    # calls of this thread are never cut short by it.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    while not stop.is_set():
        try:
            camera.trigger()
            stop.wait(0.1)
        except tqcamera.CameraError:
            stop.wait(0.3)


def main() -> int:
    # Each line reaches a pipe (a log, a test) when it is printed.
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(line_buffering=True)
    say(f"api version: {tqcamera.api_version()}")
    devices = tqcamera.devices()
    if not devices:
        say("no camera found")
        return 1
    say(f"{len(devices)} camera(s) found")

    with tqcamera.open(0) as camera:
        device = camera.device
        say(f"opened {device.model}: id {device.id}, ip {device.ip}, "
              f"serial {device.serial}, firmware {device.firmware}")
        # The point cloud is made from the depth stream.
        camera.set_bool(tqcamera.BoolSetting.ENABLE_DEPTH_STREAM, True)
        camera.set_bool(tqcamera.BoolSetting.OPTION_3020, True)
        work_mode = camera.get_int(tqcamera.IntSetting.WORK_MODE)

        camera.on_frame(on_frame, points=True)
        camera.start()

        stop = threading.Event()
        trigger = threading.Thread(target=trigger_frames, args=(camera, stop))
        if work_mode == tqcamera.WorkMode.SOFT_TRIGGER:
            trigger.start()
        try:
            say("press 's' + Enter to save the point cloud, 'q' + Enter to quit")
            # The main thread waits for the keys; Ctrl-C ends the wait at once.
            for line in tqcamera.key_lines():
                key = line.strip()[:1]
                if key == "q":
                    break
                if key in ("s", "S"):
                    say("saving the next point cloud")
                    save_requested.set()
        finally:
            # The trigger thread uses the camera: it ends before the camera closes.
            stop.set()
            if trigger.is_alive():
                trigger.join()
        camera.on_frame(None)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)  # Ctrl-C: the camera was closed on the way out
