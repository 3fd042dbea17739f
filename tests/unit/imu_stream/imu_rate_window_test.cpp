// The IMU rate window: what the frequency line shows after each sample.
#include "imu_rate_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The rate as the program prints it.
std::string printed_rate(double rate_hz) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", rate_hz);
    return text;
}

struct window_case {
    std::string name;
    std::vector<uint64_t> timestamps;
    std::vector<std::string> printed_rates;  // one per timestamp
    std::size_t final_window_size;
    uint64_t final_last_timestamp;
};

void PrintTo(const window_case& c, std::ostream* os) {
    *os << c.name;
}

// Timestamps `step` apart, `count` of them, the first at `first`.
void append_steady(std::vector<uint64_t>& timestamps, uint64_t first, uint64_t step, int count) {
    for (int i = 0; i < count; ++i) {
        timestamps.push_back(first + step * static_cast<uint64_t>(i));
    }
}

window_case full_window_with_one_long_interval() {
    window_case c{"OneLongIntervalInFullWindow", {}, {}, 20, 0};
    // 21 samples 5000 us apart fill the window with 20 intervals.
    append_steady(c.timestamps, 5000, 5000, 21);
    c.printed_rates.push_back("0.0");
    c.printed_rates.insert(c.printed_rates.end(), 20, "200.0");
    // One interval of 10000 us: (19 * 5000 + 10000) / 20 = 5250 us.
    c.timestamps.push_back(c.timestamps.back() + 10000);
    c.printed_rates.push_back("190.5");
    // It stays for 19 more samples and leaves with the 20th.
    append_steady(c.timestamps, c.timestamps.back() + 5000, 5000, 20);
    c.printed_rates.insert(c.printed_rates.end(), 19, "190.5");
    c.printed_rates.push_back("200.0");
    c.final_last_timestamp = c.timestamps.back();
    return c;
}

window_case steady_200_hz() {
    window_case c{"Steady5000us", {}, {}, 20, 0};
    append_steady(c.timestamps, 1000, 5000, 30);
    c.printed_rates.push_back("0.0");
    c.printed_rates.insert(c.printed_rates.end(), 29, "200.0");
    c.final_last_timestamp = c.timestamps.back();
    return c;
}

constexpr uint64_t top_bit = uint64_t{1} << 63;

std::vector<window_case> window_cases() {
    return {
        {"FirstSample", {123456}, {"0.0"}, 0, 123456},
        {"SecondSample1000usLater", {1000, 2000}, {"0.0", "1000.0"}, 1, 2000},
        steady_200_hz(),
        full_window_with_one_long_interval(),
        // An equal timestamp repeats the estimate; the next interval starts there.
        {"EqualTimestamp", {1000, 2000, 2000, 4000}, {"0.0", "1000.0", "1000.0", "666.7"}, 2, 4000},
        // Backwards: no interval; the next one is measured from the smaller
        // timestamp (500 us from 1500, not from 3000): (2000 + 500) / 2.
        {"BackwardsTimestamp",
         {1000, 3000, 1500, 2000},
         {"0.0", "500.0", "500.0", "800.0"},
         2,
         2000},
        // Zero means "no previous sample": the next sample adds no interval.
        {"ZeroResetsPreviousSample",
         {1000, 2000, 0, 5000, 5500},
         {"0.0", "1000.0", "1000.0", "1000.0", "1333.3"},
         2,
         5500},
        {"ZeroFirst", {0, 1000, 2000}, {"0.0", "0.0", "1000.0"}, 1, 2000},
        // Compared as unsigned: a timestamp with its top bit set is later than
        // any small one, and the huge interval neither overflows nor divides by 0.
        {"TopBitTimestampIsLater", {1000, top_bit}, {"0.0", "0.0"}, 1, top_bit},
        {"HugeIntervalsStayDefined",
         {1, std::numeric_limits<uint64_t>::max(), 1, std::numeric_limits<uint64_t>::max()},
         {"0.0", "0.0", "0.0", "0.0"},
         2,
         std::numeric_limits<uint64_t>::max()},
    };
}

class ImuRateWindow : public ::testing::TestWithParam<window_case> {};

TEST_P(ImuRateWindow, PrintsExpectedRateAfterEverySample) {
    const window_case& c = GetParam();
    ASSERT_EQ(c.timestamps.size(), c.printed_rates.size());
    imu_rate_window window;
    for (std::size_t i = 0; i < c.timestamps.size(); ++i) {
        add_imu_timestamp(window, c.timestamps[i]);
        EXPECT_EQ(printed_rate(window.imu_rate_hz), c.printed_rates[i])
            << "after sample " << i << " (timestamp " << c.timestamps[i] << ")";
        EXPECT_LE(window.imu_intervals.size(), static_cast<std::size_t>(imu_window_size));
    }
    EXPECT_EQ(window.imu_intervals.size(), c.final_window_size);
    EXPECT_EQ(window.imu_last_timestamp, c.final_last_timestamp);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImuRateWindow, ::testing::ValuesIn(window_cases()),
                         [](const ::testing::TestParamInfo<window_case>& info) {
                             return info.param.name;
                         });

// The window keeps the newest intervals, oldest first, once it slides.
TEST(ImuRateWindowContents, KeepsNewestIntervalsOldestFirst) {
    imu_rate_window window;
    uint64_t timestamp = 1;
    add_imu_timestamp(window, timestamp);
    for (int i = 1; i <= 25; ++i) {
        timestamp += static_cast<uint64_t>(i);  // interval i
        add_imu_timestamp(window, timestamp);
    }
    ASSERT_EQ(window.imu_intervals.size(), 20u);
    EXPECT_EQ(window.imu_intervals.front(), 6);
    EXPECT_EQ(window.imu_intervals.back(), 25);
    // Mean interval of 6..25 is 15.5 us.
    EXPECT_DOUBLE_EQ(window.imu_rate_hz, 1000000.0 / 15.5);
}

}  // namespace
