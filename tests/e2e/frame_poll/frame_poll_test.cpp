// frame_poll run as a program against scripted virtual cameras: its output byte
// for byte, the library calls it makes, the files it writes, and how it ends.
#include <TqCameraApi.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::count_calls;
using e2e::has_ordered_calls;
using e2e::program_session;
using e2e::run_result;

// The handle the scripted camera is opened with.
constexpr const char* handle = "4097";

// Builds the text of a logged call on the scripted camera: DcSetCmd with 5001 becomes "DcSetCmd
// 4097 5001". Empty arguments leave a trailing space after the handle, as in "DcStopStream 4097 ".
std::string call(const std::string& operation, const std::string& arguments) {
    return operation + " " + handle + " " + arguments;
}

// Strict ownership checks stay on in every run: a program that keeps a library
// buffer too long crashes, a call on a closed handle is reported.
void expect_clean_run(const run_result& result, int exit_code) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, exit_code) << "stderr:\n" << result.err;
    EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos) << result.err;
    // Nothing else belongs there either: no toolkit noise in headless runs.
    EXPECT_EQ(result.err, "");
}

// The library's own text for a result code, as the program prints it.
std::string library_text(int32_t code) {
    // A std::string must not be built from a null pointer, so a code without a text gets a fixed
    // phrase.
    const char* text = DcGetErrorString(code);
    return text != nullptr ? text : "unknown error";
}

// A file that cannot be opened gives an empty string, so a caller's search for expected text fails
// as a normal test failure.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One small camera with scripted frames; `frames` and `then` as the scenario
// format has them, `extra` added to the camera object.
std::string one_camera(const std::string& frames, const std::string& then,
                       const std::string& extra = "") {
    // The pieces are pasted in as raw JSON: frames must be a whole array, then is a bare word that
    // gets its quotes here, and extra must begin with a comma because it follows the last member
    // of the camera object.
    return R"({
  "api_version": "TqCameraApi 9.1-e2e",
  "cameras": [ {
    "id": "CAM-A", "ip": "10.0.0.5", "sn": "SN-A-0001", "firmware_ver": "fw-3.2",
    "fps": 100,
    "depth": { "width": 64, "height": 48, "type": 2, "channels": 1 },
    "amp": { "width": 64, "height": 48, "type": 2, "channels": 1 },
    "rgb": { "width": 64, "height": 48, "type": 0, "channels": 3 },
    "frames": )" +
           frames + R"(,
    "then": ")" +
           then + "\"" + extra + R"(
  } ]
})";
}

// These lines repeat the version, id, address, serial number and firmware written by one_camera,
// so a change to one needs the same change in the other.
const std::string opening_lines =
    "call api version: TqCameraApi 9.1-e2e\n"
    "DcGetDeviceList success list: 1\n"
    "device_info\nid: CAM-A\nip: 10.0.0.5\nsn: SN-A-0001\nfirmware_ver:fw-3.2\n";
// Marks the border between start-up output and the frame loop's output; after_prompt cuts the text
// just behind it.
const std::string prompt = "**********press 'q' to exit********\n\n";

// The lines of one fully handled frame whose streams share `id` and `time`.
std::string frame_lines(int id, long long time, bool amp = true, bool ids = true) {
    // The streams come in the order depth, amp, rgb, so a frame's last line belongs to rgb. With
    // amp false both amp lines go, and with ids false the sensor times stay while the id lines go:
    // frame_lines(8, 108, false) gives four lines, frame_lines(7, 107, true, false) gives three.
    std::string lines;
    for (const char* stream : {"depth", "amp", "rgb"}) {
        if (!amp && std::string(stream) == "amp") {
            continue;
        }
        lines += std::string(stream) + "_sensor_time:" + std::to_string(time) + "\n";
        if (ids) {
            lines += std::string(stream) + "_frame_id:" + std::to_string(id) + "\n";
        }
    }
    return lines;
}

// What the program printed after the watcher's prompt: the frame loop's lines.
std::string after_prompt(const std::string& out) {
    // Without the prompt a visible marker text comes back instead of an empty string, so even a
    // test that expects no frame output fails, and its message shows what was printed.
    const auto at = out.find(prompt);
    return at == std::string::npos ? "<no prompt in: " + out + ">" : out.substr(at + prompt.size());
}

// Runs a scenario until `marker` has appeared on standard output, then ends it
// with `key`.
run_result run_until(const std::string& scenario, const std::string& marker,
                     const std::string& key = "q") {
    // The expectation here is not fatal, since GoogleTest's ASSERT macros need a function that
    // returns void. After a missed marker the key is still sent and the program's result is still
    // collected.
    program_session session("frame_poll", scenario);
    EXPECT_TRUE(session.wait_for_output(marker)) << session.output_so_far();
    session.send(key);
    return session.finish();
}

// Compares the whole output exactly, so the scenario must deliver nothing after its third frame;
// that is why it ends with "none".
TEST(frame_poll, happy_path_prints_every_frame_and_shuts_down_in_order) {
    const std::string scenario = one_camera(R"([
      { "frame_id": 11, "sensor_timestamp": 1700000000001 },
      { "frame_id": 12, "sensor_timestamp": 1700000000002 },
      { "frame_id": 13, "sensor_timestamp": 1700000000003 } ])",
                                            "none");
    // The rgb id is the last line a frame prints, so waiting for the one of frame 13 means all
    // three frames are complete before 'q' is sent.
    const run_result result = run_until(scenario, "rgb_frame_id:13\n");

    expect_clean_run(result, 0);
    EXPECT_EQ(result.out, opening_lines + "test_depth: 1 test_amp: 1 test_rgb: 1\n" + prompt +
                              frame_lines(11, 1700000000001) + frame_lines(12, 1700000000002) +
                              frame_lines(13, 1700000000003));
    // The list is matched as an ordered subsequence, so other calls may lie between its entries,
    // such as the fetches for the second and third frame.
    EXPECT_TRUE(has_ordered_calls(
        result.calls,
        {"DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
         "DcOpenDevice 0 \"0\"", call("DcGetBoolValue", "3002"), call("DcGetBoolValue", "3003"),
         call("DcGetBoolValue", "3011"), call("DcGetIntValue", "1077"),
         call("DcGetIntValue", "1069"), call("DcStartStream", ""), call("DcSetCmd", "5001"),
         call("DcGetPtrValue", "6009"), call("DcStopStream", ""), call("DcCloseDevice", "")}));
    // Continuous mode: no trigger; nothing is saved without 's'.
    EXPECT_EQ(count_calls(result.calls, call("DcSetCmd", "5008")), 0);
    EXPECT_EQ(count_calls(result.calls, call("DcSaveXYZ", "")), 0);
    EXPECT_EQ(count_calls(result.calls, call("DcCloseDevice", "")), 1);
    // Searching backwards from position 0 tests for a prefix: the very last call in the log must
    // be the close, so no library call follows it.
    EXPECT_EQ(result.calls.back().rfind(call("DcCloseDevice", ""), 0), 0u);
}

// Settings 3003 and 3011 are switched off while 3002 is left alone, and the printed line must show
// 1, 0, 0. A constant line of ones would pass the happy path but fail here.
TEST(frame_poll, stream_flags_are_printed_as_the_camera_reports_them) {
    const run_result result =
        run_until(one_camera("[ {} ]", "none", R"(, "settings": { "3003": false, "3011": false })"),
                  "depth_sensor_time:");
    expect_clean_run(result, 0);
    EXPECT_NE(result.out.find("test_depth: 1 test_amp: 0 test_rgb: 0\n"), std::string::npos);
}

// One way for start-up to fail before a stream is started. The output is compared in full and the
// calls in order; closes set to false means that no close call may appear for any handle.
struct start_up_failure {
    const char* name;
    std::string scenario;
    std::string output;              // whole standard output
    std::vector<std::string> calls;  // ordered subsequence of the call log
    bool closes;                     // DcCloseDevice 0 made
};

// GoogleTest finds this function by the argument's type and uses it to show the parameter, so a
// failing case is reported by its name.
void PrintTo(const start_up_failure& c, std::ostream* os) {
    *os << c.name;
}

class frame_poll_start_up : public testing::TestWithParam<start_up_failure> {};

// In each case the program must print its message, stay alive until a key arrives, and then end
// with exit code 255 without having started a stream.
TEST_P(frame_poll_start_up, fails_with_its_message_after_one_key) {
    const start_up_failure& c = GetParam();
    // The word "exit" occurs in the final message of all the cases and not in the lines before it,
    // so one marker serves them all.
    program_session session("frame_poll", c.scenario);
    // The program waits for a key: nothing ends it before one arrives.
    ASSERT_TRUE(session.wait_for_output("exit")) << session.output_so_far();
    session.send("k");
    const run_result result = session.finish(20s, true);

    // 255 is how an exit status of -1 appears, since only its low eight bits are kept.
    expect_clean_run(result, 255);
    EXPECT_EQ(result.out, c.output);
    EXPECT_TRUE(has_ordered_calls(result.calls, c.calls));
    // Closes are counted without a handle first, so that a close of any device is noticed; the
    // check below then ties the single permitted one to handle 0.
    EXPECT_EQ(count_calls(result.calls, "DcCloseDevice"), c.closes ? 1 : 0);
    if (c.closes) {
        EXPECT_EQ(count_calls(result.calls, "DcCloseDevice 0 "), 1);
    }
    EXPECT_EQ(count_calls(result.calls, "DcStartStream"), 0);
}

// The cases differ in how far start-up gets. A count of 0 or -1 ends it after the listing with the
// same message, a refused open leaves nothing to close, and a failed listing is followed by a
// close of handle 0, as no device has been opened yet.
std::vector<start_up_failure> start_up_failures() {
    const std::string version = "call api version: TqCameraApi 9.1-e2e\n";
    const std::string no_camera = "not found any device, press any key to exit\n";
    return {
        {"no_camera",
         R"({ "api_version": "TqCameraApi 9.1-e2e", "cameras": [] })",
         version + no_camera,
         {"DcGetDeviceList 4"},
         false},
        {"count_minus_one",
         R"({ "api_version": "TqCameraApi 9.1-e2e", "device_list": { "count": -1 } })",
         version + no_camera,
         {"DcGetDeviceList 4"},
         false},
        {"open_failure",
         one_camera("[]", "none", R"(, "results": { "DcOpenDevice": -6 })"),
         version + "DcGetDeviceList success list: 1\n"
                   "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
         {"DcGetDeviceList 4", "DcOpenDevice 0 \"0\""},
         false},
        {"list_failure_closes_handle_0",
         R"({ "api_version": "TqCameraApi 9.1-e2e", "results": { "DcGetDeviceList": -3 } })",
         version + library_text(-3) + ". press any key to exit!\n",
         {"DcGetDeviceList 4", "DcCloseDevice 0"},
         true},
    };
}

// The lambda turns the case names into test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(failures, frame_poll_start_up, testing::ValuesIn(start_up_failures()),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the camera is already open when the failure comes, so the close must carry its real handle
// and not 0. No stop is expected because the stream was never started. The exact output also shows
// that the flag line is not printed when one of the flags cannot be read.
TEST(frame_poll, failed_stream_flag_read_closes_the_open_camera) {
    program_session session(
        "frame_poll", one_camera("[]", "none", R"(, "results": { "DcGetBoolValue:3003": -3 })"));
    ASSERT_TRUE(session.wait_for_output("press any key to exit!\n"));
    session.send("k");
    const run_result result = session.finish(20s, true);
    expect_clean_run(result, 255);
    EXPECT_EQ(result.out, opening_lines + library_text(-3) + ". press any key to exit!\n");
    EXPECT_TRUE(has_ordered_calls(result.calls,
                                  {call("DcGetBoolValue", "3003"), call("DcCloseDevice", "")}));
    EXPECT_EQ(count_calls(result.calls, "DcStopStream"), 0);
}

// A positive result from the listing is a warning: the text is printed and start-up goes on, while
// -3 in the start-up cases ends it. Two cameras are counted, but the details of the first alone
// are printed.
TEST(frame_poll, list_warning_with_two_cameras_goes_on_and_opens) {
    const std::string scenario = R"({
      "api_version": "TqCameraApi 9.1-e2e",
      "results": { "DcGetDeviceList": 1 },
      "cameras": [ { "id": "CAM-A", "ip": "10.0.0.5", "sn": "SN-A-0001", "firmware_ver": "fw-3.2" },
                   { "id": "CAM-B", "ip": "10.0.0.6" } ] })";
    const run_result result = run_until(scenario, "test_depth:");
    expect_clean_run(result, 0);
    // The comparison stops where the flag line begins, so this test does not depend on the flags
    // or on any frame output.
    EXPECT_EQ(result.out.substr(0, result.out.find("test_depth:")),
              "call api version: TqCameraApi 9.1-e2e\nWARNING " + library_text(1) +
                  "\nDcGetDeviceList success list: 2\n"
                  "device_info\nid: CAM-A\nip: 10.0.0.5\nsn: SN-A-0001\nfirmware_ver:fw-3.2\n");
}

// With setting 1069 unreadable the program must behave as in continuous mode, and do so without a
// warning on standard output.
TEST(frame_poll, unreadable_work_mode_sends_no_triggers) {
    program_session session("frame_poll", one_camera("[ {}, {} ]", "scene",
                                                     R"(, "settings": { "1069": 1 },
                                            "results": { "DcGetIntValue:1069": -3 })"));
    // Fetches happen; triggers never do, even though the camera holds mode 1.
    ASSERT_TRUE(session.wait_for_call(call("DcSetCmd", "5001"), 10s, 3));
    session.send("q");
    const run_result result = session.finish();
    expect_clean_run(result, 0);
    EXPECT_EQ(count_calls(result.calls, call("DcSetCmd", "5008")), 0);
    EXPECT_EQ(result.out.find("WARNING"), std::string::npos);
}

TEST(frame_poll, refused_triggers_are_retried_every_300_ms_without_fetching) {
    program_session session("frame_poll", one_camera("[]", "scene",
                                                     R"(, "settings": { "1069": 1 },
                                            "results": { "DcSetCmd:5008": -3 })"));
    const std::string trigger = call("DcSetCmd", "5008");
    ASSERT_TRUE(session.wait_for_call(trigger, 10s, 1));
    // The clock is read after the first trigger is seen in the log, so seeing it late shortens the
    // measured span. Five pauses make 5 x 300 = 1500 ms, and the limit of 1450 ms leaves 50 ms for
    // that delay.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.wait_for_call(trigger, 10s, 6));
    const auto sixth = std::chrono::steady_clock::now();
    session.send("q");
    const run_result result = session.finish();

    expect_clean_run(result, 0);
    // Five pauses of at least 300 ms lie between the first and the sixth
    // trigger (a little slack for seeing the log lines late).
    EXPECT_GE(sixth - first, 1450ms);
    // A refused trigger must skip the fetch for that round, and the empty loop output below shows
    // that the refusal is not printed either.
    EXPECT_EQ(count_calls(result.calls, call("DcSetCmd", "5001")), 0);
    EXPECT_EQ(after_prompt(result.out), "");
}

TEST(frame_poll, triggers_precede_every_fetch_in_trigger_mode) {
    program_session session("frame_poll",
                            one_camera("[ {}, {}, {} ]", "none", R"(, "settings": { "1069": 1 })"));
    ASSERT_TRUE(session.wait_for_output("rgb_sensor_time:", 10s, 3));
    session.send("q");
    const run_result result = session.finish();
    expect_clean_run(result, 0);
    // Trigger and fetch must alternate three times in the log. A single trigger followed by three
    // fetches would not match, because each further fetch needs another trigger after the previous
    // fetch.
    EXPECT_TRUE(has_ordered_calls(
        result.calls,
        {call("DcSetCmd", "5008"), call("DcSetCmd", "5001"), call("DcSetCmd", "5008"),
         call("DcSetCmd", "5001"), call("DcSetCmd", "5008"), call("DcSetCmd", "5001")}));
}

// Each scripted entry exercises one outcome, in order, so the expected text can be read alongside
// the list. Entries without usable data must not stop the loop: the complete frame 9 comes last
// and proves that it still runs.
TEST(frame_poll, frame_states_and_fetch_results_are_reported_and_usable_frames_shown) {
    const std::string scenario = one_camera(R"([
      { "frame_id": 1, "sensor_timestamp": 101, "state": -28 },
      { "frame_id": 2, "sensor_timestamp": 102, "state": -29 },
      { "frame_id": 3, "sensor_timestamp": 103, "state": -3 },
      { "frame_id": 4, "sensor_timestamp": 104, "command_result": -28 },
      { "frame_id": 5, "sensor_timestamp": 105, "command_result": -29 },
      { "command_result": -8 },
      { "command_result": -5 },
      { "frame_id": 6, "sensor_timestamp": 106, "null": true },
      { "frame_id": 7, "sensor_timestamp": 107, "ext_info": false },
      { "frame_id": 8, "sensor_timestamp": 108, "streams": ["depth", "rgb"] },
      { "frame_id": 9, "sensor_timestamp": 109 } ])",
                                            "none");
    const run_result result = run_until(scenario, "rgb_frame_id:9\n");
    expect_clean_run(result, 0);
    const std::string frames = after_prompt(result.out);
    // States -28 and -29 add a message but the frame is still shown, while state -3 drops frame 3.
    // The same two codes as fetch results show frames 4 and 5 without a message. The fetches with
    // -8 and -5 add one line between them, the null frame 6 adds its own message, frame 7 lacks
    // its ids and frame 8 its amp lines.
    EXPECT_EQ(frames, "frame id not match\n" + frame_lines(1, 101) +
                          "found multi machine signal\n" + frame_lines(2, 102) +
                          "new frame not correct\n" + frame_lines(4, 104) + frame_lines(5, 105) +
                          "device reconnecting\n"
                          "new frame not correct, frame ptr is null\n" +
                          frame_lines(7, 107, true, false) + frame_lines(8, 108, false) +
                          frame_lines(9, 109));
}

// The results are used up one per read: 0 lets frame 1 through, 1 and -3 reject frames 2 and 3,
// and frame 4 is read normally after the list has run out. A positive code rejects a frame just as
// a negative one does, unlike the warning from the device listing.
TEST(frame_poll, failed_frame_reads_reject_the_frame) {
    const run_result result =
        run_until(one_camera(R"([ { "frame_id": 1, "sensor_timestamp": 1 },
                        { "frame_id": 2, "sensor_timestamp": 2 },
                        { "frame_id": 3, "sensor_timestamp": 3 },
                        { "frame_id": 4, "sensor_timestamp": 4 } ])",
                             "none", R"(, "results": { "DcGetPtrValue:6009": [0, 1, -3] })"),
                  "rgb_frame_id:4\n");
    expect_clean_run(result, 0);
    EXPECT_EQ(
        after_prompt(result.out),
        frame_lines(1, 1) + "DcGetPtrValue failed\nDcGetPtrValue failed\n" + frame_lines(4, 4));
}

// Snapshots: while 's' is held every handled frame writes its files.
struct snapshot_case {
    const char* name;
    // The JSON array of streams the scripted frame carries; it is pasted into the scenario as it
    // stands.
    const char* streams;
    // Whether amp.pgm, and below it rgb.png, must exist afterwards. These must agree with the
    // streams above.
    bool amp;
    bool rgb;
};

void PrintTo(const snapshot_case& c, std::ostream* os) {
    *os << c.name;
}

class frame_poll_snapshots : public testing::TestWithParam<snapshot_case> {};

TEST_P(frame_poll_snapshots, s_writes_the_present_streams_as_stored) {
    const snapshot_case& c = GetParam();
    program_session session(
        "frame_poll", one_camera(std::string(R"([ { "streams": )") + c.streams +
                                     R"(, "depth_fill": 1234, "amp_fill": 345, "rgb_fill": 77 } ])",
                                 "repeat"));
    // A first frame proves the loop is running before 's' is sent.
    ASSERT_TRUE(session.wait_for_output("depth_sensor_time:"));
    session.send("s");
    // The second save starts a later frame, so the first frame's files are complete.
    ASSERT_TRUE(session.wait_for_call(call("DcSaveXYZ", "\"xyz.pcd\""), 10s, 2));
    session.send("q");
    const std::filesystem::path dir = session.work_dir();
    const run_result result = session.finish();
    expect_clean_run(result, 0);

    // Without IMREAD_UNCHANGED OpenCV would convert the picture to 8-bit colour, and a 16-bit
    // value such as 1234 would be lost.
    const cv::Mat depth = cv::imread((dir / "depth.pgm").string(), cv::IMREAD_UNCHANGED);
    // A missing or unreadable file gives an empty matrix of another type, so this check stops the
    // test before the pixels are compared.
    ASSERT_EQ(depth.type(), CV_16UC1);
    EXPECT_EQ(depth.size(), cv::Size(64, 48));
    // The comparison yields a mask that is nonzero where a pixel differs, so a count of zero means
    // that every pixel holds 1234.
    EXPECT_EQ(cv::countNonZero(depth != 1234), 0);

    const std::string pcd = read_file(dir / "xyz.pcd");
    EXPECT_NE(pcd.find("\nFIELDS x y z"), std::string::npos) << pcd.substr(0, 200);
    EXPECT_NE(pcd.find("\nDATA "), std::string::npos);

    // Checked in both directions: a stream the frame does not carry must not leave a file behind.
    EXPECT_EQ(std::filesystem::exists(dir / "amp.pgm"), c.amp);
    if (c.amp) {
        const cv::Mat amp = cv::imread((dir / "amp.pgm").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(amp.type(), CV_16UC1);
        EXPECT_EQ(cv::countNonZero(amp != 345), 0);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "rgb.png"), c.rgb);
    if (c.rgb) {
        const cv::Mat rgb = cv::imread((dir / "rgb.png").string(), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(rgb.type(), CV_8UC3);
        EXPECT_EQ(rgb.size(), cv::Size(64, 48));
        // Row 47, column 63 is the last pixel of a 64 by 48 picture. All three channels hold 77,
        // so the check does not depend on the channel order.
        EXPECT_EQ(rgb.at<cv::Vec3b>(47, 63), cv::Vec3b(77, 77, 77));
    }
    if (!c.amp) {
        // The flag line contains "test_amp:" and not "amp_", so this search can match only the
        // lines of a frame.
        EXPECT_EQ(result.out.find("amp_"), std::string::npos);
    }
}

const snapshot_case snapshot_cases[] = {
    {"all_streams", R"(["depth", "amp", "rgb"])", true, true},
    {"no_amplitude", R"(["depth", "rgb"])", false, true},
    {"no_rgb", R"(["depth", "amp"])", true, false},
};

INSTANTIATE_TEST_SUITE_P(streams, frame_poll_snapshots, testing::ValuesIn(snapshot_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames pass both before and after an unrelated key, so neither plain running nor a key other
// than 's' may write one of the four snapshot files.
TEST(frame_poll, nothing_is_saved_without_s) {
    program_session session("frame_poll", one_camera("[ {} ]", "repeat"));
    ASSERT_TRUE(session.wait_for_output("rgb_sensor_time:", 10s, 5));
    session.send("x");
    ASSERT_TRUE(session.wait_for_output("rgb_sensor_time:", 10s, 10));
    session.send("q");
    const std::filesystem::path dir = session.work_dir();
    const run_result result = session.finish();
    expect_clean_run(result, 0);
    for (const char* file : {"depth.pgm", "amp.pgm", "rgb.png", "xyz.pcd"}) {
        EXPECT_FALSE(std::filesystem::exists(dir / file)) << file;
    }
}

// Every way out of the loop stops the stream and closes the camera.
TEST(frame_poll, upper_case_q_and_end_of_input_end_the_loop_cleanly) {
    struct {
        const char* name;
        // When true, standard input is closed instead of sending a key, and the key field is not
        // used.
        bool close_input;
        std::string key;
    } const endings[] = {{"Q", false, "Q"}, {"q", false, "q"}, {"end of input", true, ""}};
    for (const auto& ending : endings) {
        // Adds the ending's name to any failure inside this round; without it the three rounds
        // would look alike in the report.
        SCOPED_TRACE(ending.name);
        program_session session("frame_poll", one_camera("[ {} ]", "repeat"));
        // Two frames show that the stream is running, so the stop and the close checked below
        // belong to leaving the loop and not to a failed start-up.
        ASSERT_TRUE(session.wait_for_output("rgb_sensor_time:", 10s, 2));
        if (ending.close_input) {
            session.close_input();
        } else {
            session.send(ending.key);
        }
        const run_result result = session.finish(20s, true);
        expect_clean_run(result, 0);
        EXPECT_TRUE(
            has_ordered_calls(result.calls, {call("DcStopStream", ""), call("DcCloseDevice", "")}));
        // The ordered check above would also accept a second close, so the count is checked
        // separately.
        EXPECT_EQ(count_calls(result.calls, call("DcCloseDevice", "")), 1);
    }
}

}  // namespace
