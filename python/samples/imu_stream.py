#!/usr/bin/python3
"""imu_stream: the camera's IMU samples with a rate over the last 20 intervals.

Opens the first camera, has the library call on_imu() for every sample on
its own thread, and starts streaming. Each sample is printed with its time
stamp (microseconds), the mean rate over the last 20 intervals between
increasing time stamps, the acceleration (m/s^2) and the angular velocity
(rad/s). 'q' + Enter, the end of input or Ctrl-C ends it.
"""

from __future__ import annotations

import collections
import io
import sys

import tqcamera


def say(line: str) -> None:
    """Prints a line in one write: lines of different threads never mix."""
    sys.stdout.write(line + "\n")

WINDOW = 20


class RateWindow:
    """The last WINDOW intervals between increasing time stamps. Touched by
    the IMU callback alone (one call at a time)."""

    def __init__(self) -> None:
        self.intervals: collections.deque[int] = collections.deque(maxlen=WINDOW)
        self.last_timestamp = 0
        self.rate_hz = 0.0

    def add(self, timestamp: int) -> float:
        if self.last_timestamp != 0 and timestamp > self.last_timestamp:
            self.intervals.append(timestamp - self.last_timestamp)
            self.rate_hz = 1_000_000.0 * len(self.intervals) / sum(self.intervals)
        self.last_timestamp = timestamp
        return self.rate_hz


rate = RateWindow()


def on_imu(sample: tqcamera.ImuSample) -> None:
    """Runs on the camera library's IMU thread for each sample."""
    hz = rate.add(sample.timestamp)
    ax, ay, az = sample.accel
    gx, gy, gz = sample.gyro
    say(f"timestamp {sample.timestamp} us, rate {hz:.1f} Hz (window {WINDOW}), "
          f"accel {ax:.4f} {ay:.4f} {az:.4f} m/s^2, gyro {gx:.4f} {gy:.4f} {gz:.4f} rad/s")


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
        # The IMU settings the camera's IMU output needs.
        camera.set_bool(tqcamera.BoolSetting.OPTION_3023, True)
        camera.set_int(tqcamera.IntSetting.OPTION_1101, 0)
        camera.set_int(tqcamera.IntSetting.OPTION_1102, 0)
        camera.on_imu(on_imu)
        camera.start()

        say("press 'q' + Enter to quit")
        # The main thread waits for the keys; Ctrl-C ends the wait at once.
        for line in tqcamera.key_lines():
            if line.strip() == "q":
                break
        camera.on_imu(None)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)  # Ctrl-C: the camera was closed on the way out
