// Each program writes its opening itself: an empty device list, counted as 0
// or as -1, must give that program's own version line and no-camera message,
// no open, and exit status -1, in every one of the nine programs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "harness.h"

namespace {

constexpr const char* version = "TqCameraApi 9.1-e2e";

struct no_camera_case {
    const char* program;
    std::string output;  // everything the program prints
};

void PrintTo(const no_camera_case& c, std::ostream* os) {
    *os << c.program;
}

const std::string printf_version = std::string("call api version: ") + version + "\n";
const std::string stream_version = std::string(" call api version:") + version + "\n";
const std::string printf_no_camera = "not found any device, press any key to exit\n";

const no_camera_case no_camera_cases[] = {
    {"frame_poll", printf_version + printf_no_camera},
    {"configured_capture", printf_version + printf_no_camera},
    // These two end the message without a line end.
    {"frame_callback_pcd", printf_version + "not found any device, press any key to exit"},
    {"app_mode_callback", printf_version + "not found any device, press any key to exit"},
    {"imu_stream", printf_version + printf_no_camera},
    {"device_log", printf_version + printf_no_camera},
    {"obstacle_avoidance", stream_version + "not found any device, press any key to exit\n"},
    {"pallet_detection", stream_version + "not found any device, press any key to exit\n"},
    {"multi_camera_monitor",
     stream_version + "DcGetDeviceList success, but found no any device, press any key to exit\n"},
};

class no_camera : public testing::TestWithParam<no_camera_case> {};

TEST_P(no_camera, prints_the_programs_message_opens_nothing_and_ends_with_minus_one) {
    const no_camera_case& c = GetParam();
    for (const char* count : {"0", "-1"}) {
        SCOPED_TRACE(std::string("count ") + count);
        const std::string scenario = std::string(R"({ "api_version": ")") + version +
                                     R"(", "device_list": { "count": )" + count + " } }";
        const e2e::run_result result = e2e::run_program(c.program, scenario, "k");
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_EQ(result.out, c.output);
        EXPECT_EQ(e2e::count_calls(result.calls, "DcOpenDevice"), 0);
        EXPECT_EQ(e2e::count_calls(result.calls, "DcGetDeviceList"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(programs, no_camera, testing::ValuesIn(no_camera_cases),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
