// The running rate estimate of the IMU samples: the mean rate over the last
// intervals between increasing timestamps.
#pragma once

#include <cstdint>
#include <vector>

// Window bound, and the number printed as the window size.
inline constexpr int imu_window_size = 20;

struct imu_rate_window {
    // The most recent intervals between successive increasing timestamps, in
    // microseconds, oldest first; never more than imu_window_size entries.
    std::vector<int64_t> imu_intervals;
    // Timestamp of the previous sample; 0 means there is none.
    uint64_t imu_last_timestamp = 0;
    // The latest estimate, 0.0 until the first interval.
    double imu_rate_hz = 0.0;
};

// Takes one sample's timestamp (microseconds, compared as unsigned). An
// increase over a previous sample adds its interval, drops the oldest one past
// imu_window_size and recomputes the rate as 10^6 * count / sum. The first
// sample, one after a timestamp of 0, and a timestamp that is equal or smaller
// leave the window and the rate as they are. The timestamp always becomes the
// previous one.
void add_imu_timestamp(imu_rate_window& window, uint64_t timestamp);
