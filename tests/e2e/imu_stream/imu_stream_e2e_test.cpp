// imu_stream end to end: the real program against scripted IMU samples.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

const std::string scripted_header =
    "call api version: TqCameraApi 7.1.0 test\n"
    "DcGetDeviceList success list: 1\n"
    "device_info\nid: IMU-1\nip: 10.7.1.1\nsn: SN-IMU-1\nfirmware_ver:FW-7.1\n";

std::string imu_scenario(const std::string& imu_json) {
    return R"({"api_version": "TqCameraApi 7.1.0 test",
              "cameras": [{"id": "IMU-1", "ip": "10.7.1.1", "sn": "SN-IMU-1",
                           "firmware_ver": "FW-7.1", "handle": 71, "imu": )" +
           imu_json + "}]}";
}

const std::string watcher_prompt = "**********press 'q' to exit********\n\n";

// A number as "%.4f" prints it: optional minus, digits, a point, four digits.
bool is_four_decimal_number(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    if (point == 0 || point == std::string_view::npos || text.size() - point - 1 != 4) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != point && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

// "<prefix>X=<n>, Y=<n>, Z=<n>" with every n printed with four decimals.
bool is_three_value_line(std::string_view line, std::string_view prefix) {
    if (line.substr(0, prefix.size()) != prefix) {
        return false;
    }
    line.remove_prefix(prefix.size());
    const char* names[] = {"X=", "Y=", "Z="};
    for (int axis = 0; axis < 3; ++axis) {
        if (line.substr(0, 2) != names[axis]) {
            return false;
        }
        line.remove_prefix(2);
        const auto end = axis < 2 ? line.find(", ") : line.size();
        if (end == std::string_view::npos || !is_four_decimal_number(line.substr(0, end))) {
            return false;
        }
        line.remove_prefix(axis < 2 ? end + 2 : end);
    }
    return true;
}

struct expected_sample {
    std::string timestamp;
    std::string rate;
};

// Checks `text` sample by sample: a blank line, the timestamp, the rate with
// the window size, and two lines of three values (from the rig's motion).
void expect_samples(const std::string& text, const std::vector<expected_sample>& samples) {
    const std::vector<std::string> lines = e2e::lines_of(text);
    ASSERT_EQ(lines.size(), samples.size() * 5) << text;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::string* block = &lines[i * 5];
        EXPECT_EQ(block[0], "");
        EXPECT_EQ(block[1], "Timestamp: " + samples[i].timestamp + " (us)");
        EXPECT_EQ(block[2], "Frequency: " + samples[i].rate + " Hz (window size: 20)");
        EXPECT_TRUE(is_three_value_line(block[3], "Acceleration (m/s^2): ")) << block[3];
        EXPECT_TRUE(is_three_value_line(block[4], "Angular Velocity (rad/s): ")) << block[4];
    }
}

struct two_characters_case {
    std::string name;
    std::string input;
};

void PrintTo(const two_characters_case& c, std::ostream* os) {
    *os << c.name;
}

class ImuStreamRun : public ::testing::TestWithParam<two_characters_case> {};

// Every sample printed in full with the window's rate; equal and backwards
// timestamps repeat the estimate; the program ends after two characters even
// though its standard input stays open.
TEST_P(ImuStreamRun, PrintsSamplesAndEndsAfterTwoCharacters) {
    e2e::program_session session(
        "imu_stream",
        imu_scenario(R"({"timestamps": [1000, 2000, 2000, 1500, 3500], "then": "none"})"));
    ASSERT_TRUE(session.wait_for_output("Timestamp: 3500 (us)"));
    ASSERT_TRUE(session.wait_for_output(watcher_prompt));
    session.send(GetParam().input);
    const e2e::run_result result = session.finish(20s, /*keep_input_open=*/true);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    // The prompt comes from another thread and may fall between two lines.
    std::string output = result.out;
    const auto prompt = output.find(watcher_prompt);
    ASSERT_NE(prompt, std::string::npos);
    output.erase(prompt, watcher_prompt.size());
    ASSERT_EQ(output.substr(0, scripted_header.size()), scripted_header);
    expect_samples(output.substr(scripted_header.size()),
                   {{"1000", "0.0"},
                    {"2000", "1000.0"},
                    {"2000", "1000.0"},
                    {"1500", "1000.0"},
                    // 2000 us measured from the smaller timestamp 1500.
                    {"3500", "666.7"}});

    EXPECT_TRUE(e2e::has_ordered_calls(
        e2e::calls_without_results(result.calls),
        {"DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
         "DcOpenDevice 0 \"0\"", "DcRegisterImuDataCallback 71", "DcSetBoolValue 71 3023 1",
         "DcSetIntValue 71 1101 0", "DcSetIntValue 71 1102 0", "DcStartStream 71",
         "DcUnregisterImuDataCallback 71", "DcStopStream 71", "DcCloseDevice 71"}));
    EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice"), 1);
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ImuStreamRun,
                         ::testing::ValuesIn(std::vector<two_characters_case>{
                             {"QuitAndEnter", "q\n"},
                             {"OtherLetterAndEnter", "a\n"},
                             {"TwoLettersWithoutLineEnd", "xy"},
                         }),
                         [](const auto& info) { return info.param.name; });

// A null record prints nothing at all, not even the blank line.
TEST(ImuStreamSamples, NullRecordPrintsNothing) {
    e2e::program_session session(
        "imu_stream",
        imu_scenario(R"({"timestamps": [1000, 2000, 3000], "null_samples": [1], "then": "none"})"));
    ASSERT_TRUE(session.wait_for_output("Timestamp: 3000 (us)"));
    session.send("q\n");
    const e2e::run_result result = session.finish(20s, /*keep_input_open=*/true);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.find("Timestamp: 2000"), std::string::npos) << result.out;
    const std::vector<std::string> lines = e2e::lines_of(result.out);
    int timestamps = 0;
    int blank_lines = 0;
    for (const std::string& line : lines) {
        timestamps += line.rfind("Timestamp: ", 0) == 0 ? 1 : 0;
        blank_lines += line.empty() ? 1 : 0;
    }
    EXPECT_EQ(timestamps, 2);
    // One blank line before each sample, one after the watcher's prompt.
    EXPECT_EQ(blank_lines, 3);
    EXPECT_NE(result.out.find("Timestamp: 3000 (us)\nFrequency: 500.0 Hz"), std::string::npos);
}

// End of input is the character each read returns: the program ends at once,
// tearing down in order, instead of waiting for keys that can never come.
TEST(ImuStreamInput, EndOfInputEndsTheProgram) {
    const e2e::run_result result =
        e2e::run_program("imu_stream", imu_scenario(R"({"rate_hz": 200})"), "");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(e2e::has_ordered_calls(e2e::calls_without_results(result.calls),
                                       {"DcStartStream 71", "DcUnregisterImuDataCallback 71",
                                        "DcStopStream 71", "DcCloseDevice 71"}));
}

struct failure_case {
    std::string name;
    std::string scenario;
    std::string expected_output_end;
    std::vector<std::string> absent_calls;  // prefixes that must not appear
    int expected_closes;
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class ImuStreamStartFailure : public ::testing::TestWithParam<failure_case> {};

// Every start-up failure prints its message, takes one key, and ends with -1.
TEST_P(ImuStreamStartFailure, EndsWithMinusOneAfterOneKey) {
    const failure_case& c = GetParam();
    e2e::program_session session("imu_stream", c.scenario);
    session.send("x");
    const e2e::run_result result = session.finish(20s, /*keep_input_open=*/true);
    ASSERT_FALSE(result.timed_out) << "the program waited for more than one key";
    EXPECT_EQ(result.exit_code, 255);
    ASSERT_GE(result.out.size(), c.expected_output_end.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - c.expected_output_end.size()),
              c.expected_output_end)
        << result.out;
    for (const std::string& prefix : c.absent_calls) {
        EXPECT_EQ(e2e::count_calls(result.calls, prefix), 0) << prefix;
    }
    EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice"), c.expected_closes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImuStreamStartFailure,
    ::testing::ValuesIn(std::vector<failure_case>{
        // A warning from the open is a failed open here: nothing is closed.
        {"OpenWarning",
         R"({"results": {"DcOpenDevice": 1}, "cameras": [{"handle": 71}]})",
         "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
         {"DcRegisterImuDataCallback", "DcStartStream"},
         0},
        {"OpenError",
         R"({"results": {"DcOpenDevice": -6}, "cameras": [{"handle": 71}]})",
         "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
         {"DcRegisterImuDataCallback", "DcStartStream"},
         0},
        {"NoCamera",
         R"({"cameras": []})",
         "not found any device, press any key to exit\n",
         {"DcOpenDevice"},
         0},
        {"NegativeCount",
         R"({"device_list": {"count": -1}})",
         "not found any device, press any key to exit\n",
         {"DcOpenDevice"},
         0},
        // Checked results: the fatal branch closes the handle it has.
        {"InfoOutputFails",
         R"({"results": {"DcSetInfoOutput": -3}})",
         ". press any key to exit!\n",
         {"DcGetDeviceList", "DcOpenDevice"},
         1},
        {"RegistrationFails",
         R"({"results": {"DcRegisterImuDataCallback": -1}, "cameras": [{"handle": 71}]})",
         ". press any key to exit!\n",
         {"DcStartStream", "DcSetBoolValue"},
         1},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
