#include "imu_rate_window.h"

#include <numeric>

void add_imu_timestamp(imu_rate_window& window, uint64_t timestamp) {
    if (window.imu_last_timestamp != 0 && timestamp > window.imu_last_timestamp) {
        // The window never holds more than imu_window_size + 1 entries, so
        // reserving that once keeps every later update free of allocation.
        if (window.imu_intervals.capacity() == 0) {
            window.imu_intervals.reserve(imu_window_size + 1);
        }
        window.imu_intervals.push_back(static_cast<int64_t>(timestamp - window.imu_last_timestamp));
        if (window.imu_intervals.size() > static_cast<std::size_t>(imu_window_size)) {
            window.imu_intervals.erase(window.imu_intervals.begin());
        }
        // Summed as unsigned: every interval is positive, and timestamps from
        // a device that jump by centuries wrap instead of overflowing.
        const uint64_t sum =
            std::accumulate(window.imu_intervals.begin(), window.imu_intervals.end(), uint64_t{0},
                            [](uint64_t total, int64_t interval) {
                                return total + static_cast<uint64_t>(interval);
                            });
        const double mean_interval =
            static_cast<double>(sum) / static_cast<double>(window.imu_intervals.size());
        window.imu_rate_hz = 1000000.0 / mean_interval;
    }
    window.imu_last_timestamp = timestamp;
}
