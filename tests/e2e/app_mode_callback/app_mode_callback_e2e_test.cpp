// app_mode_callback end to end: the real program against scripted frames that
// carry application results of every shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

// The main thread's prompt has no fixed place among the lines the frames print. Tests with
// scripted frames strip it through without_prompt() or only search the output. The test without
// frames can expect it exactly at the end.
const std::string prompt = "**********press 'q' to exit********\n\n";

// These lines repeat the version, id, address, serial number and firmware that scenario() scripts,
// so a change to either needs the same change in the other.
const std::string header_text =
    "call api version: TqCameraApi 4.3.0 (test)\n"
    "DcGetDeviceList success list: 1\n"
    "device_info\nid: APP-1\nip: 10.4.3.9\nsn: SN-APP-1\nfirmware_ver:FW-4.3\n";

// One camera, handle 88, with the given members added to its object.
std::string scenario(const std::string& camera_members, const std::string& top_members = "") {
    // The raw strings need the json delimiter: the version text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string there. `top_members` is pasted right
    // before "cameras" and so must bring its own trailing comma, while `camera_members` gets its
    // leading comma here.
    return R"json({"api_version": "TqCameraApi 4.3.0 (test)", )json" + top_members +
           R"json("cameras": [{"id": "APP-1", "ip": "10.4.3.9", "sn": "SN-APP-1",
                            "firmware_ver": "FW-4.3", "handle": 88)json" +
           (camera_members.empty() ? "" : ", " + camera_members) + "}]}";
}

std::string without_prompt(std::string out) {
    // Only the first prompt is cut out, with both of its line ends, so lines printed before and
    // after it join up as if it had never been there. Output without a prompt comes back
    // unchanged.
    const auto at = out.find(prompt);
    if (at != std::string::npos) {
        out.erase(at, prompt.size());
    }
    return out;
}

// Box i of a scripted obstacle result: values that print exactly.
std::string box_json(int i) {
    // The fractions are multiples of 1/8, which binary floating point holds exactly, so six
    // printed decimals show no rounding. The minus sign of the depth stands in the format itself,
    // so box 0 still gets -0.75. Box 3 has width 3.5, height 3.25, depth -3.75 and center 3.125,
    // -0.5, 4.
    char text[256];
    std::snprintf(
        text, sizeof text,
        R"({"width": %d.5, "height": %d.25, "depth": -%d.75, "center": [%d.125, -0.5, %d]})", i, i,
        i, i, i + 1);
    return text;
}

std::string box_text(int i) {
    // The program's line for the same box, to be kept in step with box_json(). There is no line
    // end after a box, so whatever is printed next follows directly: "... 1.000000" of box 0 runs
    // into the next text.
    char text[256];
    std::snprintf(text, sizeof text,
                  "index:%d width:%d.500000 height:%d.250000 depth:-%d.750000 "
                  "center:%d.125000 -0.500000 %d.000000",
                  i, i, i, i, i, i + 1);
    return text;
}

std::string boxes_json(int count) {
    std::string json;
    for (int i = 0; i < count; ++i) {
        // The separator goes before every box but the first, so a count of 0 gives a valid empty
        // array.
        json += (i == 0 ? "" : ", ") + box_json(i);
    }
    return "[" + json + "]";
}

std::string depth_frame(int timestamp, const std::string& app_result,
                        const std::string& extra = "") {
    // `app_result` is pasted as JSON, and `extra` must start with its own comma, as the state of
    // frame 10 does. Depth is the only stream, so a frame prints no amplitude or colour lines of
    // its own.
    return R"({"streams": ["depth"], "ext_info": false, "sensor_timestamp": )" +
           std::to_string(timestamp) + R"(, "app_result": )" + app_result + extra + "}";
}

// Every shape of result, in one run: the kind alone chooses the reading (the
// camera's algorithm mode is 4, obstacle, throughout).
TEST(app_mode_callback, prints_the_result_each_frame_announces) {
    // The timestamp is the frame's place in the list. The 9th, 11th and 13th frames are written
    // out by hand because they carry no depth image or are null, which leaves eleven frames with
    // depth: 1 to 8, 10, 12 and 14.
    const std::string frames =
        depth_frame(1,
                    R"({"kind": 17, "pallet": {"ret": -1, "x": 1.5, "y": -0.25, "yaw": 0.125}})") +
        ", " +
        depth_frame(2, R"({"kind": 19, "obstacle": {"state": 0, "number_box": 0, "boxes": []}})") +
        ", " +
        depth_frame(3, R"({"kind": 19, "obstacle": {"state": 0, "number_box": 1, "boxes": )" +
                           boxes_json(1) + "}}") +
        ", " +
        depth_frame(4, R"({"kind": 19, "obstacle": {"state": 0, "number_box": 12, "boxes": )" +
                           boxes_json(12) + "}}") +
        ", " +
        depth_frame(
            5, R"({"kind": 19, "obstacle": {"state": 0, "number_box": 3, "boxes_null": true}})") +
        ", " + depth_frame(6, R"({"kind": 19, "obstacle": {"state": 7, "number_box": 2}})") + ", " +
        depth_frame(7, R"({"kind": 5, "pallet": {"ret": 0, "x": 1, "y": 2, "yaw": 3}})") + ", " +
        depth_frame(8, R"({"kind": 17, "null": true})") + ", " +
        R"({"state": -3, "app_result": {"kind": 17, "pallet": {"ret": 9, "x": 1, "y": 1, "yaw": 1}}}, )" +
        depth_frame(10, R"({"kind": 17, "pallet": {"ret": 0, "x": -3, "y": 0.5, "yaw": -0.75}})",
                    R"(, "state": -28)") +
        ", " +
        R"({"state": -29, "streams": [], "ext_info": false, "app_result": {"kind": 19, "obstacle": {"state": 0, "number_box": 1, "boxes": )" +
        boxes_json(1) + "}}}, " + depth_frame(12, R"({"null": true})") + ", " +
        R"({"null": true}, )" + depth_frame(14, R"({"null": true})");
    e2e::program_session session(
        "app_mode_callback",
        scenario(
            R"("settings": {"3003": false, "3011": false, "1065": 4}, "frames": [)" + frames +
            R"(], "then": "none", "results": {"DcGetPtrValue:6004": [0, 0, 0, 0, 0, 0, 0, 0, 0, -9]})"));
    // Frame 14 is the last one and its null result prints nothing more, so once this line is out
    // the output is complete. Sending 'q' earlier could end the program before the later frames
    // arrive.
    ASSERT_TRUE(session.wait_for_output("depth sensor_timestamp: 14\n"));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    std::string twelve_boxes;
    // The frame announces and carries twelve boxes, but the program prints ten at most, so the
    // expected text stops at index 9.
    for (int i = 0; i < 10; ++i) {
        twelve_boxes += box_text(i);
    }
    // A failed state prints its message and skips the result, but -28 and -29 go on to it. Kind 5,
    // a null result and null boxes add nothing after the timestamp line, and the null 13th frame
    // leaves no trace at all. The -9 is the tenth XYZ fetch, which belongs to frame 12, and its
    // message has no line end, so frame 14 continues on the same line.
    EXPECT_EQ(without_prompt(result.out),
              header_text + "depth_enable:1 amp_enable:0 rgb_enable:0 app_mode:4\n" +
                  "depth sensor_timestamp: 1\n"
                  "palletdata ret:-1 x:1.500000, y:-0.250000 yaw:0.125000\n"
                  "depth sensor_timestamp: 2\n"
                  " obstacle data "
                  "depth sensor_timestamp: 3\n"
                  " obstacle data " +
                  box_text(0) + "depth sensor_timestamp: 4\n obstacle data " + twelve_boxes +
                  "depth sensor_timestamp: 5\n"
                  "depth sensor_timestamp: 6\n"
                  "state is not success\n"
                  "depth sensor_timestamp: 7\n"
                  "depth sensor_timestamp: 8\n"
                  "frame_state:-3\n"
                  "is enabled sync frame, but frame_state:-28\n"
                  "depth sensor_timestamp: 10\n"
                  "palletdata ret:0 x:-3.000000, y:0.500000 yaw:-0.750000\n"
                  "recv multi machine singal, frame_state:-29\n"
                  " obstacle data " +
                  box_text(0) +
                  "depth sensor_timestamp: 12\n"
                  "get xyz faileddepth sensor_timestamp: 14\n");
    // The XYZ image is fetched once per frame with depth, the cloud never.
    EXPECT_EQ(e2e::count_calls(result.calls, "DcGetPtrValue 88 6004"), 11);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcGetPtrValue 88 6020"), 0);
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
}

// Nothing is written to the camera; every call in its order, for 'q' and for
// the end of input.
TEST(app_mode_callback, reads_settings_and_tears_down_in_order) {
    // The empty string gives the end of input at once, which has to lead to the same output and
    // calls as 'q'.
    for (const char* input : {"q\n", ""}) {
        const e2e::run_result result = e2e::run_program(
            "app_mode_callback",
            scenario(R"("settings": {"1065": 2}, "frames": [], "then": "none")"), input);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 0);
        // With no frames scripted nothing can print beside the main thread, so the whole output,
        // prompt included, is compared exactly.
        EXPECT_EQ(result.out,
                  header_text + "depth_enable:1 amp_enable:1 rgb_enable:1 app_mode:2\n" + prompt);
        // The full list is compared, so an extra, missing or reordered call fails, and a setting
        // written to the camera would show up as such an extra call.
        EXPECT_EQ(e2e::calls_without_results(result.calls, "DcGetErrorString"),
                  (std::vector<std::string>{
                      "DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
                      "DcOpenDevice 0 \"0\"", "DcGetBoolValue 88 3002", "DcGetBoolValue 88 3003",
                      "DcGetBoolValue 88 3011", "DcGetIntValue 88 1065", "DcGetIntValue 88 1069",
                      "DcRegisterFrameCallback 88", "DcStartStream 88",
                      "DcUnregisterFrameCallback 88", "DcStopStream 88", "DcCloseDevice 88"}))
            << "input: " << input;
    }
}

// 's', 'S' and 'Q' do nothing: frames go on and the program ends only on 'q'.
TEST(app_mode_callback, keys_other_than_q_do_nothing) {
    e2e::program_session session("app_mode_callback", scenario(R"("fps": 30)"));
    ASSERT_TRUE(session.wait_for_output(prompt));
    session.send("s\nS\nQ\n");
    // Counted after the keys are sent, so the ten further frames waited for next show that the
    // stream outlives them.
    const int seen = e2e::count_occurrences(session.output_so_far(), "depth sensor_timestamp");
    ASSERT_TRUE(session.wait_for_output("depth sensor_timestamp", 10s, seen + 10));
    EXPECT_EQ(e2e::count_calls(session.calls_so_far(), "DcUnregisterFrameCallback"), 0);
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.find("SavePointCloudToPCD"), std::string::npos);
}

// With the depth stream off no XYZ image is fetched, so its failure cannot show.
TEST(app_mode_callback, no_xyz_fetch_with_depth_off) {
    e2e::program_session session(
        "app_mode_callback",
        scenario(R"("settings": {"3002": false}, "results": {"DcGetPtrValue:6004": -9})"));
    // Five amplitude lines prove that frames really arrive. Without them the checks below for
    // absent depth text would pass on a run that handled no frame.
    ASSERT_TRUE(session.wait_for_output("amp sensor_timestamp", 10s, 5));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("depth_enable:0 amp_enable:1 rgb_enable:1 app_mode:0\n"),
              std::string::npos);
    EXPECT_EQ(result.out.find("depth sensor_timestamp"), std::string::npos);
    EXPECT_EQ(result.out.find("get xyz failed"), std::string::npos);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcGetPtrValue 88 6004"), 0);
}

// In work mode 1 the trigger thread runs, and is joined before the teardown.
TEST(app_mode_callback, trigger_thread_ends_before_the_teardown) {
    e2e::program_session session("app_mode_callback", scenario(R"("settings": {"1069": 1})"));
    // Three triggers show the thread repeating its work before 'q' arrives.
    ASSERT_TRUE(session.wait_for_call("DcSetCmd 88 5008", 10s, 3));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    const std::vector<std::string> calls =
        e2e::calls_without_results(result.calls, "DcGetErrorString");
    const auto unregister = std::find(calls.begin(), calls.end(), "DcUnregisterFrameCallback 88");
    // If the call were missing, the count below would run over an empty range and pass for
    // nothing.
    ASSERT_NE(unregister, calls.end());
    EXPECT_EQ(std::count(unregister, calls.end(), "DcSetCmd 88 5008"), 0);
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
}

// A fatal result from a read of the entry function or the teardown ends the
// program with -1 after closing the camera.
TEST(app_mode_callback, fatal_results_close_and_end) {
    // `results` is pasted into the scenario's results object, and `last_calls` is the tail the
    // call log must end with. The two failing reads come before the callback is registered, so
    // only the close follows them. A failing stop comes after the unregistering and must still be
    // followed by the close.
    struct {
        const char* results;
        std::vector<std::string> last_calls;
    } const cases[] = {
        {R"("DcGetIntValue:1065": -1)", {"DcGetIntValue 88 1065", "DcCloseDevice 88"}},
        {R"("DcGetBoolValue:3011": -4)", {"DcGetBoolValue 88 3011", "DcCloseDevice 88"}},
        {R"("DcStopStream": -1)",
         {"DcUnregisterFrameCallback 88", "DcStopStream 88", "DcCloseDevice 88"}},
    };
    for (const auto& c : cases) {
        // 'q' ends the key loop in the case that gets that far, and further input is there for the
        // "press any key" wait after the error.
        const e2e::run_result result =
            e2e::run_program("app_mode_callback",
                             scenario(R"("frames": [], "then": "none", "results": {)" +
                                      std::string(c.results) + "}"),
                             "q\nk\n");
        ASSERT_FALSE(result.timed_out);
        // An exit status keeps only the low eight bits, so -1 arrives as 255.
        EXPECT_EQ(result.exit_code, 255) << c.results;
        EXPECT_TRUE(result.out.ends_with(". press any key to exit!\n")) << result.out;
        const std::vector<std::string> calls =
            e2e::calls_without_results(result.calls, "DcGetErrorString");
        // A shorter log would put the start of the tail below before the beginning of the vector.
        ASSERT_GE(calls.size(), c.last_calls.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(c.last_calls.size()),
                                           calls.end()),
                  c.last_calls)
            << c.results;
    }
}

}  // namespace
