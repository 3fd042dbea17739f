// obstacle_avoidance run against scripted virtual cameras: start-up lines and
// call order, the key thread's mode sequence and pacing, frame results, the
// IO line after warnings, and the fatal ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr const char* program = "obstacle_avoidance";

constexpr const char* algorithm_texts = R"("4006": "2.0.1", "4005": "{\"k\":1}")";

// One camera with every text of its record set, its algorithm texts and an IO
// value; `extra` adds members to the camera object.
std::string scenario(const std::string& extra = "", const std::string& texts = algorithm_texts) {
    return R"({"api_version": "vcam-test 1.0",
  "cameras": [{"id": "CAM-A", "ip": "10.0.0.5", "sn": "SN-0001", "firmware_ver": "fw-1.2",
               "img_algor_ver": "alg-3.4", "name": "cam-a", "handle": 77, "fps": 100,
               "obstacle_io": 7, "settings": {"1065": 2, )" +
           texts + "}" + extra + "}]}";
}

const std::string startup_text =
    " call api version:vcam-test 1.0\n"
    "DcGetDeviceList success list: 1\n"
    "device_info\n cameraid:CAM-A\n uniqueid:77\n cameraip:10.0.0.5\n firmware_ver:fw-1.2\n"
    " sn:SN-0001\n name:cam-a\n img_algor_ver:alg-3.4\n"
    " current TQ_INT_ALGORITHM_MODE:2\n"
    " current algor version:2.0.1\n"
    " current algor json param:{\"k\":1}\n";

// The obstacle modes the library received, in order.
std::vector<std::string> modes_sent(const std::vector<std::string>& calls) {
    std::vector<std::string> modes;
    for (const std::string& call :
         e2e::calls_starting_with(calls, {"DcSpecialControl 77 \"SetObstacleMode\" "})) {
        const size_t start = std::string("DcSpecialControl 77 \"SetObstacleMode\" ").size();
        modes.push_back(call.substr(start, call.find(' ', start) - start));
    }
    return modes;
}

// Index of the first call at or after `from` that starts with `prefix`, or the
// number of calls.
size_t index_of_call(const std::vector<std::string>& calls, const std::string& prefix,
                     size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i) {
        if (calls[i].rfind(prefix, 0) == 0) {
            return i;
        }
    }
    return calls.size();
}

// ---------------------------------------------------------------------------

// 'q' and end of input both end the program after one mode change, which lands
// before the stream is stopped; the start-up reads the mode before writing it.
TEST(obstacle_avoidance, starts_up_and_stops_after_one_mode_change) {
    for (const std::string input : {"q", ""}) {
        SCOPED_TRACE("input \"" + input + "\"");
        const e2e::run_result result = e2e::run_program(program, scenario(), input);

        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.substr(0, startup_text.size()), startup_text);
        EXPECT_TRUE(e2e::has_ordered_calls(
            result.calls,
            {"DcSetInfoOutput 1 1 \"./\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
             "DcOpenDevice 0 \"0\"", "DcGetIntValue 77 1065", "DcSetIntValue 77 1065 4",
             "DcGetStringValue 77 4006", "DcGetStringValue 77 4005", "DcSetBoolValue 77 3002 0",
             "DcSetBoolValue 77 3003 0", "DcSetBoolValue 77 3011 0", "DcStartStream 77",
             "DcSpecialControl 77 \"SetObstacleMode\" 1", "DcStopStream 77", "DcCloseDevice 77"}))
            << testing::PrintToString(result.calls);
        EXPECT_EQ(modes_sent(result.calls), std::vector<std::string>{"1"});
        EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice"), 1);
        EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
    }
}

// Null algorithm texts print no line at all.
TEST(obstacle_avoidance, null_algorithm_texts_are_not_printed) {
    const e2e::run_result result =
        e2e::run_program(program, scenario("", R"("4006": null, "4005": null)"), "q");

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.find("current algor"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" current TQ_INT_ALGORITHM_MODE:2\n"), std::string::npos);
}

// Six keys step the mode 1, 2, 3, 4, 0, 1, two seconds apart; 'Q' and a line
// end are keys like any other and do not stop the program; after 'q' the
// program closes and waits for one more key.
TEST(obstacle_avoidance, six_keys_step_the_mode_two_seconds_apart) {
    e2e::program_session session(program, scenario());
    ASSERT_TRUE(session.wait_for_call("DcStartStream 77"));
    session.send("aQ\nbcq");

    const std::string set_mode = "DcSpecialControl 77 \"SetObstacleMode\" ";
    std::vector<clock_type::time_point> seen;
    for (int n = 1; n <= 6; ++n) {
        ASSERT_TRUE(session.wait_for_call(set_mode, 5s, n)) << "mode change " << n;
        seen.push_back(clock_type::now());
    }
    // The final key wait: the camera is closed and the program reads one key.
    ASSERT_TRUE(session.wait_for_call("DcCloseDevice 77"));
    EXPECT_TRUE(e2e::main_thread_reads_input(session.pid()));
    session.send("x");
    const e2e::run_result result = session.finish();

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(modes_sent(result.calls), (std::vector<std::string>{"1", "2", "3", "4", "0", "1"}));
    // Loose pacing check: each change follows the previous one by about 2 s.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i] - seen[i - 1], 1500ms) << "between changes " << i << " and " << i + 1;
    }
    EXPECT_GE(seen.back() - seen.front(), 9500ms);
    // Frames went on after 'Q' (the second change), and the last change came
    // before the stream stopped.
    const size_t second = index_of_call(result.calls, set_mode + "2");
    const size_t last = index_of_call(result.calls, set_mode + "1", second);
    const size_t stop = index_of_call(result.calls, "DcStopStream 77");
    ASSERT_LT(last, result.calls.size());
    EXPECT_GT(e2e::count_calls(std::vector<std::string>(result.calls.begin() + second,
                                                        result.calls.begin() + last),
                               "DcSetCmd 77 5001"),
              0);
    EXPECT_LT(last, stop);
}

// Frame commands: -28 and -29 are frames; -5 prints two lines and waits a
// second; any other failure prints one line. Each frame prints the IO line and
// then its obstacle record.
TEST(obstacle_avoidance, frame_command_results_and_records) {
    const std::string frames = R"(, "then": "scene", "frames": [
      {"command_result": -28, "app_result": {"obstacle": {"state": 0, "ground_a": 0.25,
         "number_3d": 1, "points": [[0.1, 0.2, 1.5, 255, 0, 128]],
         "number_box": 1, "boxes": [{"width": 0.5, "height": 0.4, "depth": 0.3,
           "center": [0.1, 0.2, 1.5], "type_idx": 2, "prev_id": -1, "box_2d": [10, 20, 110, 220],
           "type_name_len": 6, "type_name": "carton"}]}}},
      {"command_result": -29, "app_result": {"obstacle": {"state": 5}}},
      {"command_result": -5},
      {"command_result": -8},
      {"app_result": {"null": true}}])";
    e2e::program_session session(program, scenario(frames));

    ASSERT_TRUE(session.wait_for_output(" device is reconnecting\n"));
    const auto reconnecting_seen = clock_type::now();
    ASSERT_TRUE(session.wait_for_call("DcSetCmd 77 5001", 5s, 4));
    const auto next_command = clock_type::now();
    ASSERT_TRUE(session.wait_for_output(" obstacle io result:7\n", 5s, 3));
    session.send("q");
    const e2e::run_result result = session.finish();

    EXPECT_EQ(result.exit_code, 0);
    EXPECT_GE(next_command - reconnecting_seen, 800ms);
    const std::string expected =
        startup_text +
        " obstacle io result:7\n"
        " groundPlane.a:0.25 number_3d:1 number_box:1\n"
        " cloud data index:0 x:0.1 y:0.2 z:1.5 r:255 g:0 b:128"
        " obstacle data index:0 width:0.5 height:0.4 depth:0.3 center:0.1 0.2 1.5 type_idx:2"
        " prev_id:-1 box_2d_x_min:10 box_2d_y_min:20 box_2d_x_max:110 box_2d_y_max:220"
        " type_name_len:6 type_name:carton\n"
        " obstacle io result:7\n"
        " state is not success\n"
        " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"
        " device is reconnecting\n"
        " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"
        " obstacle io result:7\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

// A warning or a reconnect from "GetObstacleIO" prints its message, and the IO
// line still follows.
TEST(obstacle_avoidance, io_line_follows_a_warning) {
    const std::string extra = R"(, "then": "scene",
      "frames": [{"app_result": {"null": true}}, {"app_result": {"null": true}}],
      "results": {"DcSpecialControl:GetObstacleIO": [3, -5]})";
    e2e::program_session session(program, scenario(extra));
    ASSERT_TRUE(session.wait_for_output(" obstacle io result:7\n", 10s, 2));
    session.send("q");
    const e2e::run_result result = session.finish();

    EXPECT_EQ(result.exit_code, 0);
    const std::vector<std::string> lines = e2e::lines_of(result.out.substr(startup_text.size()));
    ASSERT_GE(lines.size(), 4u) << result.out;
    EXPECT_EQ(lines[0].rfind("WARNING ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], " obstacle io result:7");
    EXPECT_EQ(lines[2], "device reconnecting");
    EXPECT_EQ(lines[3], " obstacle io result:7");
}

// A fatal result, at start-up or in the loop, prints the message, waits for a
// key, closes the camera without stopping the stream and ends with -1.
TEST(obstacle_avoidance, fatal_results_close_without_stopping) {
    struct fatal_case {
        const char* name;
        const char* results;
        const char* closed_handle;
    };
    const fatal_case cases[] = {
        {"open", R"({"DcOpenDevice": -6})", "DcCloseDevice 0"},
        {"mode_read", R"({"DcGetIntValue:1065": -1})", "DcCloseDevice 77"},
        {"start_stream", R"({"DcStartStream": -7})", "DcCloseDevice 77"},
        {"obstacle_io", R"({"DcSpecialControl:GetObstacleIO": [0, 0, -1]})", "DcCloseDevice 77"},
        {"algorithm_output", R"({"DcGetPtrValue:6008": [0, -3]})", "DcCloseDevice 77"},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::program_session session(program, scenario(std::string(", \"results\": ") + c.results));
        ASSERT_TRUE(session.wait_for_output(". press any key to exit!\n"));
        // It waits for the key before closing anything; in the loop the key
        // thread is reading the console at the same time.
        EXPECT_TRUE(e2e::main_thread_reads_input(session.pid(), true));
        EXPECT_EQ(e2e::count_calls(session.calls_so_far(), "DcCloseDevice"), 0);
        const e2e::run_result result = session.finish();

        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_EQ(e2e::count_calls(result.calls, c.closed_handle), 1);
        EXPECT_EQ(e2e::count_calls(result.calls, "DcStopStream"), 0);
        // The key thread, woken by the end of input, leaves the closed camera alone.
        const size_t close = index_of_call(result.calls, "DcCloseDevice");
        EXPECT_EQ(index_of_call(result.calls, "DcSpecialControl 77 \"SetObstacleMode\"", close),
                  result.calls.size());
        EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
        const std::vector<std::string> lines = e2e::lines_of(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(". press any key to exit!")) << lines.back();
    }
}

// No camera: the message, a key, -1; nothing is opened or closed.
TEST(obstacle_avoidance, no_camera_ends_after_a_key) {
    e2e::program_session session(program, R"({"api_version": "vcam-test 1.0", "cameras": []})");
    ASSERT_TRUE(session.wait_for_output("not found any device, press any key to exit\n"));
    EXPECT_TRUE(e2e::main_thread_reads_input(session.pid()));
    session.send("x");
    const e2e::run_result result = session.finish(20s, true);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out,
              " call api version:vcam-test 1.0\n"
              "not found any device, press any key to exit\n");
    EXPECT_EQ(e2e::count_calls(result.calls, "DcOpenDevice"), 0);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice"), 0);
}

}  // namespace
