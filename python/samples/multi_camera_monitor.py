#!/usr/bin/python3
"""multi_camera_monitor: every camera at once, one thread per camera.

Lists the cameras and gives each a worker thread that opens it by its IP,
prints its status changes (a callback on the library's status thread),
starts streaming and fetches its frames. Every 2 s each worker prints its
camera's frame rate (counted here and as the library measures it) and the
id and time stamp of its last frame. With a display, one display thread
shows every camera's depth and RGB images. 'q' + Enter, the end of input or
Ctrl-C stops the workers, which close their cameras.
"""

from __future__ import annotations

import io
import os
import queue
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

RATE_PERIOD = 2.0  # seconds between rate lines

# Images from the workers to the display thread: (window name, image).
Images = queue.Queue[tuple[str, npt.NDArray[np.uint8]] | None]


def camera_worker(device: tqcamera.Device, stop: threading.Event, images: Images) -> None:
    """Runs on a thread of its own and owns one camera from open to close."""
    # Ctrl-C is for the main thread, which waits for keys: the camera
    # calls of this thread are never cut short by it.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    ip = device.ip

    def on_status(event: tqcamera.StatusEvent) -> None:
        # Runs on the library's status thread of this camera.
        try:
            name = tqcamera.CameraStatus(event.status).name
        except ValueError:
            name = "UNKNOWN"
        say(f"camera {ip}: status {name} ({event.status}) at {event.timestamp}")

    try:
        with tqcamera.open(ip=ip) as camera:
            say(f"camera {ip}: opened {camera.device.model}, id {camera.device.id}, "
                  f"serial {camera.device.serial}")
            camera.on_status(on_status)
            camera.start()
            frames, since = 0, time.monotonic()
            while not stop.is_set():
                try:
                    frame = camera.get_frame(timeout=1.0)
                except TimeoutError:
                    continue
                except tqcamera.CameraError as error:
                    say(f"camera {ip}: {error}")
                    continue
                frames += 1
                if SHOW and frame.depth is not None and images.qsize() < 8:
                    images.put((f"depth {ip}", cv2.convertScaleAbs(frame.depth, alpha=1 / 16)))
                if SHOW and frame.rgb is not None and images.qsize() < 8:
                    images.put((f"rgb {ip}", frame.rgb))
                if time.monotonic() - since >= RATE_PERIOD:
                    library_fps = camera.get_float(tqcamera.FloatSetting.DEPTH_FPS)
                    say(f"camera {ip}: {frames / (time.monotonic() - since):.1f} frames/s "
                          f"(library: {library_fps:.1f}), last frame_id {frame.depth_frame_id} "
                          f"sensor_time {frame.depth_timestamp}")
                    frames, since = 0, time.monotonic()
            camera.on_status(None)
    except tqcamera.CameraError as error:
        say(f"camera {ip}: {error}")


def display(images: Images) -> None:
    """Runs on the one thread that makes every window call."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})  # Ctrl-C is the main thread's
    while (item := images.get()) is not None:
        name, image = item
        cv2.imshow(name, image)
        cv2.waitKey(1)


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

    stop = threading.Event()
    images: Images = queue.Queue()
    display_thread = threading.Thread(target=display, args=(images,))
    if SHOW:
        display_thread.start()
    workers = [threading.Thread(target=camera_worker, args=(device, stop, images))
               for device in devices]
    for worker in workers:
        worker.start()
    try:
        say("press 'q' + Enter to quit")
        # The main thread waits for the keys; Ctrl-C ends the wait at once.
        for line in tqcamera.key_lines():
            if line.strip() == "q":
                break
    finally:
        stop.set()
        for worker in workers:
            worker.join()
        if SHOW:
            images.put(None)
            display_thread.join()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)  # Ctrl-C: the workers closed their cameras on the way out
