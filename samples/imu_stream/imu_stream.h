// imu_stream: the camera's IMU samples with a running rate estimate.
#pragma once

// The key watcher of this program: prints the quit prompt, reads one character
// into last_key, and ends.
void key_watcher_single_key();

// Prints the camera's IMU samples with a running rate estimate until the
// console has delivered two characters. Returns 0, or -1 on a start-up failure.
int imu_stream();
