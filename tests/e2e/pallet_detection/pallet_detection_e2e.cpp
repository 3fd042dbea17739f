// pallet_detection run against scripted virtual cameras: start-up lines and
// call order, the pallet lines of the frames, the frame command's failures,
// and the two ways the program ends (no camera, a fatal result).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr const char* program = "pallet_detection";

constexpr const char* algorithm_texts = R"("4006": "2.0.1", "4005": "{\"k\":1}")";

// One camera with every text of its record set and its algorithm texts; `extra`
// adds members to the camera object.
std::string scenario(const std::string& extra = "", const std::string& texts = algorithm_texts) {
    return R"({"api_version": "vcam-test 1.0",
  "cameras": [{"id": "CAM-A", "ip": "10.0.0.5", "sn": "SN-0001", "firmware_ver": "fw-1.2",
               "img_algor_ver": "alg-3.4", "name": "cam-a", "handle": 77, "fps": 100,
               "settings": {"1065": 4, )" +
           texts + "}" + extra + "}]}";
}

const std::string opening_text =
    " call api version:vcam-test 1.0\n"
    "DcGetDeviceList success list: 1\n"
    "device_info\n cameraid:CAM-A\n uniqueid:77\n cameraip:10.0.0.5\n firmware_ver:fw-1.2\n"
    " sn:SN-0001\n name:cam-a\n img_algor_ver:alg-3.4\n"
    // Read back after the write: the pallet mode, not the 4 it started with.
    " current TQ_INT_ALGORITHM_MODE:2\n";
const std::string texts_text =
    " current algor version:2.0.1\n"
    " current algor json param:{\"k\":1}\n";

// Frames -28 and -29 with pallet results (one failed), a reconnect, another
// failure, a frame without a result, then scene frames; the fourth read of the
// result fails fatally.
const std::string scripted_run = R"(, "then": "scene", "frames": [
      {"command_result": -28, "app_result": {"pallet": {"ret": -1, "x": 1.5, "y": -0.25, "yaw": 0.1}}},
      {"command_result": -29, "app_result": {"pallet": {"ret": 0, "x": 2, "y": 0, "yaw": -1.5}}},
      {"command_result": -5},
      {"command_result": -8},
      {"app_result": {"null": true}}],
    "results": {"DcGetPtrValue:6008": [0, 0, 0, -3]})";

const std::string scripted_lines =
    "palletdata ret:-1 x:1.5 y:-0.25 yaw:0.1\n"
    "palletdata ret:0 x:2 y:0 yaw:-1.5\n"
    " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"
    "device is reconnecting\n"
    " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n";

// The whole run: start-up in stream style with the mode read after it is
// written, the pallet lines, the frame command's failures (-5 with its second
// line and a 1 s wait), and the fatal end that closes without stopping.
TEST(pallet_detection, runs_frames_until_a_fatal_result) {
    e2e::program_session session(program, scenario(scripted_run));
    ASSERT_TRUE(session.wait_for_output("device is reconnecting\n"));
    const auto reconnecting_seen = clock_type::now();
    ASSERT_TRUE(session.wait_for_call("DcSetCmd 77 5001", 5s, 4));
    const auto next_command = clock_type::now();
    ASSERT_TRUE(session.wait_for_output(". press any key to exit!\n"));
    EXPECT_TRUE(e2e::main_thread_reads_input(session.pid()));
    EXPECT_EQ(e2e::count_calls(session.calls_so_far(), "DcCloseDevice"), 0);
    const e2e::run_result result = session.finish();

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_GE(next_command - reconnecting_seen, 800ms);
    const std::string expected = opening_text + texts_text + scripted_lines;
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    const std::vector<std::string> lines = e2e::lines_of(result.out.substr(expected.size()));
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_TRUE(lines[0].ends_with(". press any key to exit!")) << lines[0];

    EXPECT_TRUE(e2e::has_ordered_calls(
        result.calls,
        {"DcSetInfoOutput 1 0 \"./\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
         "DcOpenDevice 0 \"0\"", "DcSetBoolValue 77 3002 0", "DcSetBoolValue 77 3003 0",
         "DcSetBoolValue 77 3011 0", "DcSetIntValue 77 1065 2", "DcGetIntValue 77 1065",
         "DcGetStringValue 77 4006", "DcGetStringValue 77 4005", "DcStartStream 77",
         "DcSetCmd 77 5001", "DcGetPtrValue 77 6008", "DcCloseDevice 77"}))
        << testing::PrintToString(result.calls);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcGetIntValue 77 1065"), 1);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcStopStream"), 0);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice"), 1);
}

// Null algorithm texts print no line at all; a key typed changes nothing.
TEST(pallet_detection, null_texts_are_not_printed_and_keys_are_ignored) {
    e2e::program_session session(program, scenario(scripted_run, R"("4006": null, "4005": null)"));
    ASSERT_TRUE(session.wait_for_call("DcStartStream 77"));
    session.send("q\n");
    ASSERT_TRUE(session.wait_for_output(". press any key to exit!\n"));
    const e2e::run_result result = session.finish();

    EXPECT_EQ(result.exit_code, 255);
    const std::string expected = opening_text + scripted_lines;
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

// A fatal result during start-up ends the program the same way.
TEST(pallet_detection, fatal_start_up_results_close_without_stopping) {
    struct fatal_case {
        const char* name;
        const char* results;
        const char* closed_handle;
    };
    const fatal_case cases[] = {
        {"open", R"({"DcOpenDevice": -6})", "DcCloseDevice 0"},
        {"mode_write", R"({"DcSetIntValue:1065": -2})", "DcCloseDevice 77"},
        {"start_stream", R"({"DcStartStream": -7})", "DcCloseDevice 77"},
    };
    for (const fatal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const e2e::run_result result =
            e2e::run_program(program, scenario(std::string(", \"results\": ") + c.results), "");

        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 255);
        EXPECT_EQ(e2e::count_calls(result.calls, c.closed_handle), 1);
        EXPECT_EQ(e2e::count_calls(result.calls, "DcStopStream"), 0);
        EXPECT_EQ(e2e::count_calls(result.calls, "DcSetCmd"), 0);
        const std::vector<std::string> lines = e2e::lines_of(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(". press any key to exit!")) << lines.back();
    }
}

// No camera: the message, a key, -1; nothing is opened or closed.
TEST(pallet_detection, no_camera_ends_after_a_key) {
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
