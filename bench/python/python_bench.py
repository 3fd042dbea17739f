#!/usr/bin/env python3
"""The Python figures of bench/python/run.sh, each with its baseline measured
in the same process:

  fetch SECONDS       the unpaced get_frame loop on the library as the
                      environment starts it (VCAM_REPLAY, VCAM_REPLAY_RATE=0):
                      frames/s, the figure compared with the same loop in C++
  arrays SECONDS      what a frame's arrays cost: get_frame on an unpaced
                      640x480 virtual camera (the library hands out its frame
                      in place) against numpy copying the same bytes
  callbacks SECONDS   8 cameras x 30 frames/s (640x480), a trivial callback on
                      each: frames delivered per camera, and whether any frame
                      id is missing between the library and Python

Each prints one line `figure: ...`.
"""

from __future__ import annotations

import json
import os
import sys
import tempfile
import threading
import time

import numpy as np


def fetch(seconds: float) -> None:
    import tqcamera
    with tqcamera.open() as camera:
        camera.start()
        for _ in range(20):  # past the start
            camera.get_frame()
        frames, began = 0, time.perf_counter()
        while time.perf_counter() - began < seconds:
            frame = camera.get_frame()
            frames += 1
        elapsed = time.perf_counter() - began
        assert frame.depth is not None and frame.rgb is not None
    print(f"fetch: {frames / elapsed:.1f} frames/s over {frames} frames")


def arrays(seconds: float) -> None:
    import tqcamera
    with tqcamera.open() as camera:
        camera.start()
        frame = camera.get_frame()
        size = sum(a.nbytes for a in (frame.depth, frame.amplitude, frame.rgb) if a is not None)
        for _ in range(20):
            camera.get_frame()
        frames, began = 0, time.perf_counter()
        while time.perf_counter() - began < seconds:
            camera.get_frame()
            frames += 1
        per_frame = (time.perf_counter() - began) / frames
    source, target = np.ones(size, np.uint8), np.zeros(size, np.uint8)
    copies, began = 0, time.perf_counter()
    while time.perf_counter() - began < seconds:
        np.copyto(target, source)
        copies += 1
    per_copy = (time.perf_counter() - began) / copies
    print(f"arrays: get_frame {per_frame * 1e6:.0f} us per frame of {size} bytes, "
          f"memcpy of the same bytes {per_copy * 1e6:.0f} us: {per_frame / per_copy:.2f}x")


def callbacks(seconds: float) -> None:
    import tqcamera
    # Per camera: (frame id, arrival time) of every frame the callback got.
    seen: list[list[tuple[int, float]]] = [[] for _ in range(8)]
    cameras = [tqcamera.open(i) for i in range(8)]
    for camera, arrivals in zip(cameras, seen):
        camera.on_frame(lambda frame, a=arrivals: a.append((frame.depth_frame_id, time.monotonic())))
    for camera in cameras:
        camera.start()
    time.sleep(seconds)
    rates = [camera.get_float(tqcamera.FloatSetting.DEPTH_FPS) for camera in cameras]
    for camera in cameras:
        camera.close()
    # A frame id the library counted but Python never saw is a lost frame.
    lost = sum(a[-1][0] - a[0][0] + 1 - len(a) for a in seen)
    received = [(len(a) - 1) / (a[-1][1] - a[0][1]) for a in seen]
    print(f"callbacks: 8 cameras, {min(received):.1f} to {max(received):.1f} frames/s each "
          f"reached Python (the library's own delivery rate {min(rates):.1f} to {max(rates):.1f}), "
          f"{sum(map(len, seen))} frames, {lost} frame ids missing")


if __name__ == "__main__":
    what, seconds = sys.argv[1], float(sys.argv[2])
    {"fetch": fetch, "arrays": arrays, "callbacks": callbacks}[what](seconds)
