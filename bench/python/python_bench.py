#!/usr/bin/python3
"""The Python figures of bench/python/run.sh, each with its baseline measured
in the same run:

  fetch SECONDS       the unpaced get_frame loop on the library as the
                      environment starts it (VCAM_REPLAY, VCAM_REPLAY_RATE=0)
  compare SECONDS BASELINE ROUNDS
                      that loop in a fresh process and BASELINE (the same
                      loop in C++, python_fetch_baseline) in turn, ROUNDS
                      times: the medians of frames/s and their ratio
  arrays SECONDS      what a frame's arrays cost: get_frame of unpaced
                      640x480 frames less get_frame of 8x6 frames (the library
                      hands its frames out in place), against numpy copying
                      the same bytes
  callbacks SECONDS   8 cameras x 30 frames/s (640x480), a trivial callback on
                      each: the rate that reaches Python per camera, and the
                      frame ids the library counted that Python never saw

Each prints one line `figure: ...`.
"""

from __future__ import annotations

import re
import statistics
import subprocess
import sys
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


def compare(seconds: float, baseline: str, rounds: int) -> None:
    cpp: list[float] = []
    python: list[float] = []
    for _ in range(rounds):
        out = subprocess.run([baseline, f"--benchmark_min_time={seconds}"], capture_output=True,
                             text=True, check=True).stdout
        rate = re.search(r"frames_per_second=([\d.]+)(k?)/s", out)
        assert rate, out
        cpp.append(float(rate[1]) * (1000 if rate[2] else 1))
        out = subprocess.run([sys.executable, __file__, "fetch", str(seconds)], capture_output=True,
                             text=True, check=True).stdout
        found = re.search(r"fetch: ([\d.]+) frames/s", out)
        assert found, out
        python.append(float(found[1]))
    c, p = statistics.median(cpp), statistics.median(python)
    print(f"compare: C++ {c:.0f} frames/s, Python {p:.0f} frames/s, medians of {rounds}: "
          f"{p / c:.2f}x (C++ {' '.join(f'{v:.0f}' for v in cpp)}; "
          f"Python {' '.join(f'{v:.0f}' for v in python)})")


def arrays(seconds: float) -> None:
    """Camera 0 delivers 640x480 depth, amplitude and RGB unpaced, camera 1
    the same streams at 8x6: the difference of their get_frame times is what
    the arrays cost (the request, the hand-over and the Frame are the same),
    set against numpy copying the same bytes. In turn, three times, medians."""
    import tqcamera
    big, tiny = tqcamera.open(0), tqcamera.open(1)
    for camera in (big, tiny):
        camera.start()
        for _ in range(20):
            camera.get_frame()
    frame = big.get_frame()
    size = sum(a.nbytes for a in (frame.depth, frame.amplitude, frame.rgb) if a is not None)
    source, target = np.ones(size, np.uint8), np.zeros(size, np.uint8)

    def per_call(call: object) -> float:
        count, began = 0, time.perf_counter()
        while time.perf_counter() - began < seconds / 3:
            call()  # type: ignore[operator]
            count += 1
        return (time.perf_counter() - began) / count

    rounds = [(per_call(big.get_frame), per_call(tiny.get_frame),
               per_call(lambda: np.copyto(target, source))) for _ in range(3)]
    big.close()
    tiny.close()
    whole, small, copy = (statistics.median(r[i] for r in rounds) for i in range(3))
    print(f"arrays: get_frame {whole * 1e6:.0f} us per 640x480 frame ({size} bytes), "
          f"{small * 1e6:.0f} us per 8x6 frame: the arrays {(whole - small) * 1e6:.0f} us "
          f"against a memcpy of the same bytes {copy * 1e6:.0f} us: {(whole - small) / copy:.2f}x "
          f"(the whole get_frame {whole / copy:.2f}x)")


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
    if what == "compare":
        compare(seconds, sys.argv[3], int(sys.argv[4]))
    else:
        {"fetch": fetch, "arrays": arrays, "callbacks": callbacks}[what](seconds)
