#pragma once

// Prints the camera's IMU samples with a running rate estimate until the
// console has delivered two characters. Returns 0, or -1 on a start-up failure.
int imu_stream();
