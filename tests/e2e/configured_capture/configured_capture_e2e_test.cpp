// configured_capture end to end: the option and setting calls in order, one
// snapshot per request, rejected frames, and the start-up failures.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string save_prompts =
    "\n**********press 's' to save********\n\n**********press 'q' to exit********\n";

// One camera with small images, so a run stays light; `camera_extra` and
// `top_level_extra` are spliced into the camera object and the scenario.
std::string one_camera(const std::string& camera_extra = "",
                       const std::string& top_level_extra = "") {
    return R"({"api_version": "TqCameraApi 3.2.0 test", )" + top_level_extra +
           R"("cameras": [{"id": "CC-1", "ip": "10.3.2.1", "sn": "SN-CC-1",
                "firmware_ver": "FW-3.2", "handle": 32, "fps": 30,
                "depth": {"width": 64, "height": 48, "type": 2, "channels": 1},
                "amp": {"width": 64, "height": 48, "type": 2, "channels": 1},
                "rgb": {"width": 64, "height": 48, "type": 0, "channels": 3})" +
           camera_extra + "}]}";
}

// `count` scripted frames; frame i holds depth 1000 + i and RGB 10 + i
// everywhere, and only `streams` (a JSON array) for the first `without_depth`.
std::string numbered_frames(int count, int without_depth = 0) {
    std::string frames = R"(, "then": "none", "frames": [)";
    for (int i = 0; i < count; ++i) {
        frames += i == 0 ? "" : ", ";
        frames += R"({"depth_fill": )" + std::to_string(1000 + i) + R"(, "rgb_fill": )" +
                  std::to_string(10 + i);
        if (i < without_depth) {
            frames += R"(, "streams": ["rgb"])";
        }
        frames += "}";
    }
    return frames + "]";
}

// The single value every element of an image file holds, or -1 when the file
// is missing, has another size, or holds more than one value.
int uniform_value(const fs::path& path, int expected_type) {
    const cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    if (image.empty() || image.type() != expected_type || image.cols != 64 || image.rows != 48) {
        return -1;
    }
    double low = 0;
    double high = 0;
    cv::minMaxLoc(image.reshape(1), &low, &high);
    return low == high ? static_cast<int>(low) : -1;
}

// Index, among the frame reads, of the read after which `call` came; -1 if absent.
int frame_serving(const std::vector<std::string>& calls, const std::string& call) {
    int frame = -1;
    for (const std::string& line : calls) {
        if (line.rfind("DcGetPtrValue 32 6009", 0) == 0) {
            ++frame;
        } else if (line.rfind(call, 0) == 0) {
            return frame;
        }
    }
    return -1;
}

// The options, the settings and the stream start, exactly in the listed order
// with nothing between them; unchecked results (a list warning, a failed size
// read, a failed option) print nothing and end nothing.
TEST(ConfiguredCaptureSetup, OptionAndSettingCallsInListedOrder) {
    e2e::program_session session(
        "configured_capture",
        one_camera(R"(, "settings": {"3002": false, "3003": false, "3011": false})",
                   R"("results": {"DcGetDeviceList": 1, "DcGetIntValue:1021": -3,
                                  "DcSetMaxLogFile": -1}, )"));
    ASSERT_TRUE(session.wait_for_call("DcGetPtrValue 32 6009"));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    const std::vector<std::string> expected_start = {
        "DcSetInfoOutput 1 1 \"\" 0", "DcSetMaxLogFile 10",        "DcSetMaxLogFileSize 52428800",
        "DcSetGpuEnable 1",           "DcSetJpegDecodeMethod 1",   "DcSetPtpEnable 1",
        "DcSetParallelThread 1",      "DcGetApiVersion",           "DcGetDeviceList 4",
        "DcOpenDevice 0 \"0\"",       "DcSetBoolValue 32 3002 1",  "DcGetBoolValue 32 3002",
        "DcGetBoolValue 32 3003",     "DcSetBoolValue 32 3011 1",  "DcGetBoolValue 32 3011",
        "DcSetBoolValue 32 3020 1",   "DcSetIntValue 32 1077 1",   "DcGetIntValue 32 1077",
        "DcSetBoolValue 32 3007 1",   "DcSetIntValue 32 1062 100", "DcSetIntValue 32 1045 1",
        "DcGetIntValue 32 1021",      "DcGetIntValue 32 1022",     "DcGetIntValue 32 1041",
        "DcGetIntValue 32 1042",      "DcStartStream 32",
    };
    const std::vector<std::string> calls = e2e::calls_without_results(result.calls);
    ASSERT_GE(calls.size(), expected_start.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected_start.size()),
              expected_start);
    // Polling only: no trigger and no work-mode read; stop before close at the end.
    EXPECT_EQ(e2e::count_calls(calls, "DcSetCmd 32 5008"), 0);
    EXPECT_EQ(e2e::count_calls(calls, "DcGetIntValue 32 1069"), 0);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "DcStopStream 32");
    EXPECT_EQ(calls.back(), "DcCloseDevice 32");

    // The settings written read back; the amplitude stream keeps its state.
    EXPECT_EQ(result.out,
              "call api version: TqCameraApi 3.2.0 test\n"
              "DcGetDeviceList success list: 1\n"
              "device_info\nid: CC-1\nip: 10.3.2.1\nsn: SN-CC-1\nfirmware_ver:FW-3.2\n"
              "test_depth: 1 test_amp: 0 test_rgb: 1\n" +
                  save_prompts);
}

class ConfiguredCaptureSnapshot : public ::testing::TestWithParam<char> {};

// One request saves depth.pgm, xyz.pcd and rgb.png once, all from the same
// frame: later frames (other values) never overwrite them.
TEST_P(ConfiguredCaptureSnapshot, OneRequestSavesEachFileOnce) {
    constexpr int frame_count = 20;
    e2e::program_session session("configured_capture", one_camera(numbered_frames(frame_count)));
    ASSERT_TRUE(session.wait_for_output(save_prompts));
    session.send(std::string(1, GetParam()) + "\n");
    ASSERT_TRUE(session.wait_for_call("DcGetPtrValue 32 6009", 20s, frame_count));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    EXPECT_EQ(e2e::count_calls(result.calls, "DcSaveXYZ"), 1);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcSaveXYZ 32 \"xyz.pcd\""), 1);
    const int served = frame_serving(result.calls, "DcSaveXYZ");
    ASSERT_GE(served, 0);
    EXPECT_EQ(uniform_value(session.work_dir() / "depth.pgm", CV_16UC1), 1000 + served);
    EXPECT_EQ(uniform_value(session.work_dir() / "rgb.png", CV_8UC3), 10 + served);
    EXPECT_TRUE(fs::exists(session.work_dir() / "xyz.pcd"));
    EXPECT_FALSE(fs::exists(session.work_dir() / "amp.pgm"));
}

INSTANTIATE_TEST_SUITE_P(Keys, ConfiguredCaptureSnapshot, ::testing::Values('s', 'S'),
                         [](const auto& info) {
                             return std::string(info.param == 's' ? "Lower" : "Upper");
                         });

// A frame without depth serves the RGB request only; the depth request waits
// for the first frame that carries depth.
TEST(ConfiguredCaptureSnapshotPending, FrameWithoutDepthKeepsDepthRequest) {
    constexpr int frame_count = 20;
    constexpr int without_depth = 10;
    e2e::program_session session("configured_capture",
                                 one_camera(numbered_frames(frame_count, without_depth)));
    // The request is made during the second before the first frame fetch.
    ASSERT_TRUE(session.wait_for_output(save_prompts));
    session.send("s\n");
    ASSERT_TRUE(session.wait_for_call("DcGetPtrValue 32 6009", 20s, frame_count));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);

    const int rgb_frame = uniform_value(session.work_dir() / "rgb.png", CV_8UC3) - 10;
    EXPECT_GE(rgb_frame, 0);
    EXPECT_LT(rgb_frame, without_depth) << "the request came too late to test a pending one";
    EXPECT_EQ(e2e::count_calls(result.calls, "DcSaveXYZ"), 1);
    EXPECT_EQ(frame_serving(result.calls, "DcSaveXYZ"), without_depth);
    EXPECT_EQ(uniform_value(session.work_dir() / "depth.pgm", CV_16UC1), 1000 + without_depth);
}

// Every frame state other than 0 is rejected with its code, the usable -28
// and -29 included, even when the frame command itself reported them; a
// rejected frame serves no snapshot request.
TEST(ConfiguredCaptureFrames, RejectsEveryNonZeroState) {
    e2e::program_session session("configured_capture", one_camera(R"(, "then": "none", "frames": [
            {"state": -28, "command_result": -28}, {"state": -29, "command_result": -29},
            {"state": -28}, {"state": -3}, {"null": true}])"));
    ASSERT_TRUE(session.wait_for_output(save_prompts));
    session.send("s\n");
    ASSERT_TRUE(session.wait_for_output("new frame not correct, frame ptr is null\n"));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);

    const auto frames_start = result.out.find(save_prompts);
    ASSERT_NE(frames_start, std::string::npos);
    EXPECT_EQ(result.out.substr(frames_start + save_prompts.size()),
              "new frame not correct. error code -28\n"
              "new frame not correct. error code -29\n"
              "new frame not correct. error code -28\n"
              "new frame not correct. error code -3\n"
              "new frame not correct, frame ptr is null\n");
    EXPECT_EQ(e2e::count_calls(result.calls, "DcSaveXYZ"), 0);
    EXPECT_FALSE(fs::exists(session.work_dir() / "depth.pgm"));
    EXPECT_FALSE(fs::exists(session.work_dir() / "rgb.png"));
}

// A failed frame command is silent except for TQ_E_RECONNECTING, and the loop
// goes on fetching.
TEST(ConfiguredCaptureFrames, ReconnectingIsReportedAndLoopGoesOn) {
    e2e::program_session session("configured_capture",
                                 one_camera("", R"("results": {"DcSetCmd:5001": [-5, -8, -5]}, )"));
    ASSERT_TRUE(session.wait_for_call("DcGetPtrValue 32 6009", 20s, 3));
    session.send("q\n");
    const e2e::run_result result = session.finish();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    const std::vector<std::string> lines = e2e::lines_of(result.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "device reconnecting"), 2) << result.out;
    EXPECT_EQ(result.out.find("error"), std::string::npos) << result.out;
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

class ConfiguredCaptureFailure : public ::testing::TestWithParam<failure_case> {};

// Each failure prints its message, takes exactly one key and ends with -1; a
// failed checked setting closes the camera without stopping the stream.
TEST_P(ConfiguredCaptureFailure, EndsWithMinusOneAfterOneKey) {
    const failure_case& c = GetParam();
    e2e::program_session session("configured_capture", c.scenario);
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
    Cases, ConfiguredCaptureFailure,
    ::testing::ValuesIn(std::vector<failure_case>{
        {"OpenWarning",
         one_camera("", R"("results": {"DcOpenDevice": 1}, )"),
         "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n",
         {"DcSetBoolValue", "DcStartStream"},
         0},
        {"NoCamera",
         R"({"cameras": []})",
         "not found any device, press any key to exit\n",
         {"DcOpenDevice"},
         0},
        {"FirstSettingFails",
         one_camera("", R"("results": {"DcSetBoolValue:3002": -3}, )"),
         ". press any key to exit!\n",
         {"DcGetBoolValue", "DcStartStream"},
         1},
        {"ReadBackFails",
         one_camera("", R"("results": {"DcGetIntValue:1077": -3}, )"),
         ". press any key to exit!\n",
         {"DcSetBoolValue 32 3007", "DcStartStream"},
         1},
        {"LastSettingFails",
         one_camera("", R"("results": {"DcSetIntValue:1045": -3}, )"),
         ". press any key to exit!\n",
         {"DcGetIntValue 32 1021", "DcStartStream"},
         1},
        {"StreamStartFails",
         one_camera("", R"("results": {"DcStartStream": -3}, )"),
         ". press any key to exit!\n",
         {"DcSetCmd", "DcStopStream"},
         1},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
