// multi_camera_monitor run for real against virtual cameras: workers started
// 5 s apart, the prompt, rates, status blocks, windows per camera, keys, a
// failing camera beside a streaming one, and each camera's teardown order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::count_calls;
using e2e::has_ordered_calls;
using e2e::lines_of;
using e2e::program_session;

const std::string program = "multi_camera_monitor";
const std::string prompt = "**********press 'q' to exit********\n\n";

// Waits that span the 5 s pauses between workers: a safety net only.
constexpr auto start_up_deadline = 60s;
constexpr auto event_deadline = 30s;

std::string status_line(const std::string& text, const std::string& value) {
    return "  Current status  : " + text + "\xa3\xa8" + "value" + "\xa3\xba" + value + "\xa3\xa9";
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// True when `expected` appear in `lines` in this order (each one a whole line).
bool has_ordered_lines(const std::vector<std::string>& lines,
                       const std::vector<std::string>& expected) {
    auto from = lines.begin();
    for (const std::string& line : expected) {
        from = std::find(from, lines.end(), line);
        if (from == lines.end()) {
            return false;
        }
        ++from;
    }
    return true;
}

// Lines that start with `prefix`.
std::vector<std::string> lines_starting_with(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer, Qt's and glib's own threads race inside those
// libraries as soon as a real X server is used; this build stays headless and
// the other builds check the windows.
constexpr bool use_x_server = false;
#else
constexpr bool use_x_server = true;
#endif

// The default rig's two cameras, with real windows on a private X server where
// one can be started: every camera gets its own pair of windows, both stream
// and print their rates, 'Q' is ignored, 'q' ends everything, and each camera
// is torn down unregister -> stop -> close.
TEST(MultiCameraMonitor, TwoCamerasStreamIntoTheirOwnWindowsUntilLowerCaseQ) {
    std::optional<e2e::virtual_x_server> x_server;
    if (use_x_server && e2e::virtual_x_server::available()) {
        x_server.emplace();
    }
    const std::string display = x_server ? x_server->display() : std::string();
    e2e::run_options options;
    if (!display.empty()) {
        options.headless = false;
        options.env["DISPLAY"] = display;
    }
    program_session session(program, "", options);

    ASSERT_TRUE(session.wait_for_output(prompt, start_up_deadline));
    const std::string second_depth_rate = "  Camera  192.168.100.82  Depth FPS:   ";
    ASSERT_TRUE(session.wait_for_output(second_depth_rate, event_deadline));

    // 'Q' is not 'q': both cameras keep printing their rates.
    session.send("Q\n");
    const std::string first_depth_rate = "  Camera  192.168.100.81  Depth FPS:   ";
    const int first_rates = occurrences(session.output_so_far(), first_depth_rate);
    const int second_rates = occurrences(session.output_so_far(), second_depth_rate);
    EXPECT_TRUE(session.wait_for_output(first_depth_rate, event_deadline, first_rates + 1));
    EXPECT_TRUE(session.wait_for_output(second_depth_rate, event_deadline, second_rates + 1));

    if (!display.empty() && e2e::can_list_windows()) {
        const std::set<std::string> names = e2e::window_names(display);
        for (const char* window : {"depth192.168.100.81", "rgb192.168.100.81",
                                   "depth192.168.100.82", "rgb192.168.100.82"}) {
            EXPECT_EQ(names.count(window), 1u) << window;
        }
    }

    // Only 'q' ends the program; the input stays open so end of input cannot.
    session.send("q\n");
    const e2e::run_result result = session.finish(30s, true);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind(" call api version:", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "DcGetDeviceList success list: 2");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "open device:VC-7A01 192.168.100.81");

    for (const std::string ip : {"192.168.100.81", "192.168.100.82"}) {
        SCOPED_TRACE(ip);
        const std::vector<std::string> device_lines =
            lines_starting_with(lines, "dev cameraid:VC-7A0");
        EXPECT_EQ(std::count_if(device_lines.begin(), device_lines.end(),
                                [&](const std::string& line) {
                                    return line.find(", cameraip:" + ip + ", ") !=
                                           std::string::npos;
                                }),
                  1);
        EXPECT_TRUE(
            has_ordered_lines(lines, {"  Camera  " + ip + "  callback registration success!",
                                      prompt.substr(0, prompt.size() - 2)}));
        EXPECT_GE(occurrences(result.out, "  Camera  " + ip + "  RGB FPS:   "), 1);
        // Open and stream start are reported for each camera.
        EXPECT_GE(occurrences(result.out, "  Device IP   : " + ip + "\n"), 2);
    }
    EXPECT_EQ(occurrences(result.out, status_line("Opened but not streamed", "1")), 2);
    EXPECT_EQ(occurrences(result.out, status_line("Turned on and started stream", "2")), 2);
    EXPECT_TRUE(has_ordered_lines(
        lines, {"open device:VC-7A01 192.168.100.81", "open device:VC-7A02 192.168.100.82",
                prompt.substr(0, prompt.size() - 2)}));
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;

    EXPECT_TRUE(has_ordered_calls(
        result.calls, {"DcSetInfoOutput 1 0 \"./\" 0", "DcSetGpuEnable 1",
                       "DcSetJpegDecodeMethod 3", "DcGetApiVersion", "DcGetDeviceList 4"}));
    for (const std::string handle : {"4097", "4098"}) {
        SCOPED_TRACE(handle);
        const std::string ip = handle == "4097" ? "192.168.100.81" : "192.168.100.82";
        EXPECT_TRUE(has_ordered_calls(
            result.calls,
            {"DcOpenDevice 1 \"" + ip + "\"", "DcRegisterCameraStatusCallback " + handle,
             "DcGetBoolValue " + handle + " 3002", "DcGetBoolValue " + handle + " 3003",
             "DcGetBoolValue " + handle + " 3011", "DcStartStream " + handle,
             "DcGetIntValue " + handle + " 1021", "DcGetIntValue " + handle + " 1022",
             "DcGetIntValue " + handle + " 1026", "DcGetIntValue " + handle + " 1041",
             "DcGetIntValue " + handle + " 1042", "DcGetIntValue " + handle + " 1046",
             "DcGetIntValue " + handle + " 1047", "DcSetCmd " + handle + " 5001",
             "DcUnregisterCameraStatusCallback " + handle, "DcStopStream " + handle,
             "DcCloseDevice " + handle}));
        // Teardown happens once, after the last frame request.
        EXPECT_EQ(count_calls(result.calls, "DcCloseDevice " + handle), 1);
        const auto last_request = std::find_if(
            result.calls.rbegin(), result.calls.rend(),
            [&](const std::string& call) { return call.rfind("DcSetCmd " + handle, 0) == 0; });
        const auto unregister =
            std::find_if(result.calls.rbegin(), result.calls.rend(), [&](const std::string& call) {
                return call.rfind("DcUnregisterCameraStatusCallback " + handle, 0) == 0;
            });
        EXPECT_LT(unregister - result.calls.rbegin(), last_request - result.calls.rbegin());
    }
}

// One camera with RGB off, a registration that answers with a warning, a
// dropped line that reconnects, and an unregistration that fails fatally.
TEST(MultiCameraMonitor, OneCameraRatesWarningsReconnectAndFatalUnregister) {
    const std::string scenario = R"({
      "cameras": [ {
        "id": "CAM-A", "ip": "10.0.0.5", "sn": "SN-A", "handle": 77,
        "settings": { "3011": false },
        "results": { "DcRegisterCameraStatusCallback": 1, "DcUnregisterCameraStatusCallback": -3 },
        "events": [ { "after_frames": 45, "disconnect_ms": 600 } ]
      } ]
    })";
    program_session session(program, scenario);

    // One worker, then the 5 s pause, then the prompt.
    ASSERT_TRUE(session.wait_for_output("open device:CAM-A 10.0.0.5\n", start_up_deadline));
    const auto worker_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.wait_for_output(prompt, start_up_deadline));
    EXPECT_GE(std::chrono::steady_clock::now() - worker_started, 4500ms);

    // A depth rate line every 2 s: three lines span at least two intervals.
    const std::string depth_rate = "  Camera  10.0.0.5  Depth FPS:   ";
    const int rates_so_far = occurrences(session.output_so_far(), depth_rate);
    ASSERT_TRUE(session.wait_for_output(depth_rate, event_deadline, rates_so_far + 1));
    const auto first_rate = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.wait_for_output(depth_rate, event_deadline, rates_so_far + 3));
    EXPECT_GE(std::chrono::steady_clock::now() - first_rate, 3500ms);
    ASSERT_TRUE(session.wait_for_output(status_line("The reconnection was successful", "4"),
                                        event_deadline));

    session.send("q\n");
    // The failed unregistration waits for a key: end of input answers it.
    const e2e::run_result result = session.finish(30s);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    const std::vector<std::string> lines = lines_of(result.out);

    EXPECT_EQ(result.out.find("RGB FPS"), std::string::npos);
    for (const std::string& line : lines_starting_with(lines, depth_rate)) {
        EXPECT_GT(line.size(), depth_rate.size()) << line;
    }

    // Registration warning: failure line on standard error, then the WARNING
    // line of the result rule, then the success line.
    const std::string failure = "  Camera  10.0.0.5  callback registration failed:  ";
    const std::vector<std::string> errors = lines_of(result.err);
    const std::vector<std::string> failures = lines_starting_with(errors, failure);
    ASSERT_EQ(failures.size(), 1u) << result.err;
    const std::string warning_text = failures[0].substr(failure.size());
    EXPECT_TRUE(has_ordered_lines(
        lines, {"WARNING " + warning_text, "  Camera  10.0.0.5  callback registration success!"}));

    // The dropped line is reported as it goes and as it comes back.
    EXPECT_TRUE(has_ordered_lines(lines, {status_line("The broken line is being reconnected", "3"),
                                          status_line("The reconnection was successful", "4")}));

    // The fatal unregistration closes the camera with the callback still
    // registered: the close is reported through the context, which is still alive.
    const auto closed = std::find(lines.begin(), lines.end(), status_line("Not on/closed", "0"));
    ASSERT_NE(closed, lines.end()) << result.out;
    ASSERT_GE(closed - lines.begin(), 4);
    EXPECT_EQ(*(closed - 4), "  Device IP   : 10.0.0.5");
    EXPECT_EQ(*(closed - 3), "  Device ID    : CAM-A");
    EXPECT_EQ(*(closed - 2), "  Device Handle  : 77");
    EXPECT_TRUE(has_ordered_calls(
        result.calls, {"DcUnregisterCameraStatusCallback 77 -> -3", "DcCloseDevice 77"}));
    EXPECT_EQ(count_calls(result.calls, "DcStopStream 77"), 0);
    EXPECT_EQ(count_calls(result.calls, "DcGetFloatValue 77 2006"), 0);
}

// The second camera fails to open: its worker waits at the fatal prompt while
// the first camera keeps streaming, and a 'q' typed there stops everything.
TEST(MultiCameraMonitor, FailedOpenWaitsForAKeyWhileTheOtherCameraStreams) {
    const std::string scenario = R"({
      "cameras": [
        { "id": "CAM-A", "ip": "10.0.0.5", "handle": 77 },
        { "id": "CAM-B", "ip": "10.0.0.6", "handle": 78, "results": { "DcOpenDevice": -6 } }
      ]
    })";
    program_session session(program, scenario);

    ASSERT_TRUE(session.wait_for_output(". press any key to exit!\n", start_up_deadline));
    const std::string depth_rate = "  Camera  10.0.0.5  Depth FPS:   ";
    const int rates = occurrences(session.output_so_far(), depth_rate);
    ASSERT_TRUE(session.wait_for_output(depth_rate, event_deadline, rates + 1));

    // Until the prompt, the failed worker is the only console reader.
    if (session.output_so_far().find(prompt) != std::string::npos) {
        GTEST_SKIP() << "the machine was too slow to type at the worker's prompt alone";
    }
    session.send("q\n");
    const e2e::run_result result = session.finish(30s, true);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    const std::vector<std::string> lines = lines_of(result.out);
    EXPECT_TRUE(
        has_ordered_lines(lines, {"open device:CAM-A 10.0.0.5", "open device:CAM-B 10.0.0.6",
                                  prompt.substr(0, prompt.size() - 2)}));
    EXPECT_EQ(result.out.find("dev cameraid:CAM-B"), std::string::npos);
    // The failed open closes the worker's handle, still 0; the other camera's
    // teardown is the normal one.
    EXPECT_TRUE(
        has_ordered_calls(result.calls, {"DcOpenDevice 1 \"10.0.0.6\" -> -6", "DcCloseDevice 0"}));
    EXPECT_TRUE(has_ordered_calls(result.calls, {"DcUnregisterCameraStatusCallback 77",
                                                 "DcStopStream 77", "DcCloseDevice 77"}));
    EXPECT_EQ(count_calls(result.calls, "DcCloseDevice 78"), 0);
}

// Start-up endings before any thread exists: quick runs with the console
// already at its end, which counts as the awaited key.
struct start_up_case {
    const char* name;
    const char* scenario;
    std::vector<std::string> expected_out;
    std::vector<std::string> expected_calls;
};

void PrintTo(const start_up_case& c, std::ostream* os) {
    *os << c.name;
}

class MultiCameraMonitorStartUp : public testing::TestWithParam<start_up_case> {};

TEST_P(MultiCameraMonitorStartUp, EndsWithMinusOneWithoutStartingAWorker) {
    const e2e::run_result result = e2e::run_program(program, GetParam().scenario, "");
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
    // An expected line starting with "..." matches any line with that ending
    // (the library's own error text comes first).
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), GetParam().expected_out.size()) << result.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& expected = GetParam().expected_out[i];
        if (expected.rfind("...", 0) == 0) {
            const std::string ending = expected.substr(3);
            EXPECT_TRUE(lines[i].size() > ending.size() &&
                        lines[i].compare(lines[i].size() - ending.size(), ending.size(), ending) ==
                            0)
                << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected);
        }
    }
    EXPECT_TRUE(has_ordered_calls(result.calls, GetParam().expected_calls));
    EXPECT_EQ(count_calls(result.calls, "DcOpenDevice"), 0);
}

const start_up_case start_up_cases[] = {
    {"no_camera_found",
     R"({ "api_version": "v9", "cameras": [] })",
     {" call api version:v9",
      "DcGetDeviceList success, but found no any device, press any key to exit"},
     {"DcSetInfoOutput 1 0 \"./\" 0", "DcGetDeviceList 4"}},
    {"log_set_up_fails",
     R"({ "results": { "DcSetInfoOutput": -3 } })",
     {".... press any key to exit!"},
     {"DcSetInfoOutput 1 0 \"./\" 0 -> -3", "DcCloseDevice 0"}},
};

INSTANTIATE_TEST_SUITE_P(Endings, MultiCameraMonitorStartUp, testing::ValuesIn(start_up_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
