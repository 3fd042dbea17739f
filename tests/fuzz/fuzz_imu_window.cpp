// Fuzzes the IMU rate window with any sequence of sample time stamps (equal,
// backwards, zero, with the top bit set, jumps of centuries) against a model
// kept here: the window holds the last 20 intervals between increasing time
// stamps and the rate is 10^6 * count / sum, unchanged by any other sample.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <deque>

#include "fuzz_support.h"
#include "imu_rate_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    imu_rate_window window;
    std::deque<uint64_t> model;
    uint64_t last = 0;
    double rate = 0.0;
    while (input.remaining_bytes() > 0) {
        uint64_t timestamp = 0;
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:  // a usual step
                timestamp = last + input.ConsumeIntegralInRange<uint64_t>(0, 20000);
                break;
            case 1:  // a step back or a repeat
                timestamp = last - input.ConsumeIntegralInRange<uint64_t>(0, 20000);
                break;
            case 2:
                timestamp = 0;
                break;
            default:
                timestamp = input.ConsumeIntegral<uint64_t>();
                break;
        }
        if (last != 0 && timestamp > last) {
            model.push_back(timestamp - last);
            if (model.size() > 20) {
                model.pop_front();
            }
            uint64_t sum = 0;
            for (const uint64_t interval : model) {
                sum += interval;
            }
            rate = 1000000.0 / (static_cast<double>(sum) / static_cast<double>(model.size()));
        }
        last = timestamp;

        add_imu_timestamp(window, timestamp);
        FUZZ_CHECK(window.imu_last_timestamp == timestamp);
        FUZZ_CHECK(window.imu_intervals.size() == model.size());
        FUZZ_CHECK(window.imu_intervals.size() <= static_cast<size_t>(imu_window_size));
        FUZZ_CHECK(window.imu_rate_hz == rate ||
                   (std::isnan(rate) && std::isnan(window.imu_rate_hz)));
    }
    return 0;
}
