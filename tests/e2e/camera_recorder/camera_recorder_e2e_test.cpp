// camera_recorder end to end: the real program against the virtual rig and
// scripted cameras. Its files are read back with our reader; every buffer
// must come back as the library delivered it (the recorder's --checksums
// lines are CRCs of the library's own buffers, taken in the callbacks).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "mcap_reader.h"
#include "recorder_checks.h"

namespace {

using namespace std::chrono_literals;
using namespace recorder_test;

TEST(CameraRecorderRoundTrip, EveryDeliveredBufferComesBackUnchanged) {
    e2e::program_session session(
        "camera_recorder", "",
        recorder_args({"--all", "--seconds", "2", "--streams", "all", "--checksums", "sums.txt",
                       "--output", "rig.mcap"}));
    const e2e::run_result run = session.finish(60s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const auto delivered = read_checksums(session.work_dir() / "sums.txt");
    read_back found = read_recording(session.work_dir() / "rig.mcap");
    EXPECT_EQ(found.error, "");
    EXPECT_TRUE(found.summary);
    ASSERT_GT(delivered.size(), 100u);
    EXPECT_EQ(found.sums, delivered);
    for (const char* name : {"depth", "amplitude", "rgb", "points", "imu", "frame_info",
                             "device_info", "settings", "status"}) {
        EXPECT_GT(found.counts.count(name), 0u) << name;
    }
    // One frame-info message per frame that reached the file.
    EXPECT_EQ(found.counts.at("frame_info"), found.counts.at("depth"));

    // Looping replays start again from the beginning; topic selection reads
    // one stream alone.
    recording::mcap_reader reader;
    ASSERT_TRUE(reader.open(session.work_dir() / "rig.mcap"));
    recording::message_view message;
    int first_pass = 0;
    while (reader.next(message)) {
        ++first_pass;
    }
    ASSERT_TRUE(reader.rewind());
    int second_pass = 0;
    uint64_t last_time = 0;
    while (reader.next(message)) {
        EXPECT_GE(message.log_time, last_time);
        last_time = message.log_time;
        ++second_pass;
    }
    EXPECT_EQ(first_pass, found.messages);
    EXPECT_EQ(second_pass, found.messages);
    read_back imu_only = read_recording(session.work_dir() / "rig.mcap", {"/camera_1/imu"});
    EXPECT_EQ(imu_only.messages, imu_only.counts["imu"]);
    EXPECT_GT(imu_only.messages, 0);
    EXPECT_LT(imu_only.messages, found.counts.at("imu"));
}

struct stop_case {
    std::string name;
    std::vector<std::string> extra_args;
    e2e::input_kind input;
    enum { line_q, end_of_input, sigint, sigterm, seconds } how;
    std::string reason;
    std::string start_hint;  // in the start line
};

void PrintTo(const stop_case& c, std::ostream* os) {
    *os << c.name;
}

class CameraRecorderStop : public ::testing::TestWithParam<stop_case> {};

// However it is stopped, the recorder ends normally and the file has its
// summary. Keys are read only from a terminal: from a pipe or /dev/null (a
// service, `nohup`, `cmd </dev/null &`) it records until its time or a signal.
TEST_P(CameraRecorderStop, FinalisesTheFile) {
    const stop_case& c = GetParam();
    std::vector<std::string> args = {"--output", "stop.mcap"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    e2e::run_options options = recorder_args(args);
    options.input = c.input;
    e2e::program_session session("camera_recorder", "", options);
    ASSERT_TRUE(session.wait_for_error("    1 s"));
    switch (c.how) {
        case stop_case::line_q:
            session.send("x\n  q\n");
            break;
        case stop_case::end_of_input:
            session.close_input();
            break;
        case stop_case::sigint:
            ::kill(session.pid(), SIGINT);
            break;
        case stop_case::sigterm:
            ::kill(session.pid(), SIGTERM);
            break;
        case stop_case::seconds:
            // A pipe's end (as `cmd </dev/null` gives at once) stops nothing:
            // it still records a second later.
            session.close_input();
            EXPECT_TRUE(session.wait_for_error("    2 s"));
            break;
    }
    const e2e::run_result run = session.finish(30s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out) << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("stopped by " + c.reason), std::string::npos) << run.out;
    EXPECT_NE(
        run.err.find("camera_recorder: recording 1 camera to stop.mcap (" + c.start_hint + ")"),
        std::string::npos)
        << run.err;
    read_back found = read_recording(session.work_dir() / "stop.mcap");
    EXPECT_EQ(found.error, "");
    EXPECT_TRUE(found.summary);
    EXPECT_GT(found.counts["depth"], 0);
}

const std::string keys_hint = "q and Enter to stop";
const std::string no_keys_hint =
    "SIGINT or SIGTERM to stop; standard input is not a terminal and is not read";
using e2e::input_kind;
INSTANTIATE_TEST_SUITE_P(
    Ways, CameraRecorderStop,
    ::testing::Values(
        stop_case{
            "q_line", {}, input_kind::terminal, stop_case::line_q, "q or end of input", keys_hint},
        stop_case{"end_of_input",
                  {},
                  input_kind::terminal,
                  stop_case::end_of_input,
                  "q or end of input",
                  keys_hint},
        stop_case{"sigint", {}, input_kind::pipe, stop_case::sigint, "stop signal", no_keys_hint},
        stop_case{"sigterm",
                  {},
                  input_kind::null_device,
                  stop_case::sigterm,
                  "stop signal",
                  no_keys_hint},
        stop_case{"seconds_with_a_closed_pipe",
                  {"--seconds", "3"},
                  input_kind::pipe,
                  stop_case::seconds,
                  "time",
                  "for 3 s, " + no_keys_hint},
        stop_case{"seconds_with_dev_null",
                  {"--seconds", "3"},
                  input_kind::null_device,
                  stop_case::seconds,
                  "time",
                  "for 3 s, " + no_keys_hint}),
    [](const auto& info) { return info.param.name; });

// Killed mid-recording: no summary, but every complete chunk reads, and
// every frame in it is the library's.
TEST(CameraRecorderKilled, CompleteChunksStayReadable) {
    e2e::program_session session(
        "camera_recorder", "",
        recorder_args({"--all", "--output", "killed.mcap", "--checksums", "killed.txt"}));
    // Killed once chunks are on disk: the file has grown past its first
    // records (a chunk of the rig is megabytes).
    const std::filesystem::path file = session.work_dir() / "killed.mcap";
    auto size_now = [&file] {
        std::error_code no_file;
        const auto size = std::filesystem::file_size(file, no_file);
        return no_file ? 0 : size;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (size_now() < (4u << 20) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(size_now(), 4u << 20);
    ::kill(session.pid(), SIGKILL);
    const e2e::run_result run = session.finish(30s, /*keep_input_open=*/true);
    EXPECT_EQ(run.exit_code, -SIGKILL);
    read_back found = read_recording(session.work_dir() / "killed.mcap");
    EXPECT_EQ(found.error, "");
    EXPECT_FALSE(found.summary);
    EXPECT_GT(found.counts["depth"], 0);
    // Lines of frames still in the queue or the unwritten chunk have no
    // message; every message has its line, with the same bytes.
    const auto delivered = read_checksums(session.work_dir() / "killed.txt");
    for (const auto& [key, sum] : found.sums) {
        const auto line = delivered.find(key);
        ASSERT_NE(line, delivered.end()) << key;
        EXPECT_EQ(line->second, sum) << key;
    }
}

struct write_error_case {
    std::string name;
    std::string output;
    bool overwrite;
    std::string reason;
};

void PrintTo(const write_error_case& c, std::ostream* os) {
    *os << c.name;
}

class CameraRecorderWriteError : public ::testing::TestWithParam<write_error_case> {};

// A file that cannot be written: one message naming it and the reason, exit 1.
TEST_P(CameraRecorderWriteError, NamesTheFileAndTheReason) {
    const write_error_case& c = GetParam();
    std::string output = c.output;
    if (output.empty()) {
        // A file that exists before the recorder starts.
        char name[] = "/tmp/camera_recorder_existing_XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "keep me", 7), 7);
        ::close(fd);
        output = name;
    }
    std::vector<std::string> args = {"--seconds", "5", "--output", output};
    if (c.overwrite) {
        args.push_back("--overwrite");
    }
    const e2e::run_result run = e2e::run_program("camera_recorder", "", "", recorder_args(args));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot write " + output + ": " + c.reason), std::string::npos)
        << run.err;
    if (c.output.empty()) {
        std::ifstream kept(output);
        std::string content;
        std::getline(kept, content);
        EXPECT_EQ(content, "keep me");
        std::filesystem::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CameraRecorderWriteError,
    ::testing::Values(write_error_case{"dev_full", "/dev/full", true, "No space left on device"},
                      // /sys refuses new files even to root, who may write anywhere else.
                      write_error_case{"unwritable_directory", "/sys/recording.mcap", false,
                                       "Permission denied"},
                      write_error_case{"missing_directory", "no/such/dir/recording.mcap", false,
                                       "No such file or directory"},
                      write_error_case{"existing_file", "", false, "the file exists"}),
    [](const auto& info) { return info.param.name; });

// A write that fails mid-recording (here the file-size limit) ends the
// recording with exit 1; the file is cut back to its last complete chunk
// and reads cleanly without a summary.
TEST(CameraRecorderWriteErrorMidway, KeepsEverythingBeforeTheError) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 8 << 20;
    // The limit is inherited by the program started here; it is lifted again
    // for this process at once.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    e2e::program_session session("camera_recorder", "",
                                 recorder_args({"--seconds", "20", "--output", "limited.mcap"}));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    const e2e::run_result run = session.finish(60s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("cannot write limited.mcap: File too large"), std::string::npos)
        << run.err;
    EXPECT_LE(std::filesystem::file_size(session.work_dir() / "limited.mcap"), 8u << 20);
    read_back found = read_recording(session.work_dir() / "limited.mcap");
    EXPECT_EQ(found.error, "");
    EXPECT_FALSE(found.summary);
    EXPECT_GT(found.counts["depth"], 0);
}

// A queue too small for one frame drops every frame and counts it; IMU
// samples and status events still reach a complete file.
TEST(CameraRecorderDrops, CountsFramesThatDoNotFitTheQueue) {
    e2e::program_session session(
        "camera_recorder", "",
        recorder_args({"--seconds", "1.5", "--queue-mb", "1", "--output", "drops.mcap"}));
    const e2e::run_result run = session.finish(30s, /*keep_input_open=*/true);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("dropped 0 frames"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("depth 0 "), std::string::npos) << run.out;
    read_back found = read_recording(session.work_dir() / "drops.mcap");
    EXPECT_TRUE(found.summary);
    EXPECT_EQ(found.counts.count("depth"), 0u);
    EXPECT_GT(found.counts["imu"], 0);
}

struct usage_case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const usage_case& c, std::ostream* os) {
    *os << c.name;
}

class CameraRecorderUsage : public ::testing::TestWithParam<usage_case> {};

// Bad arguments: one clear line, exit 2, no camera opened and no file made.
TEST_P(CameraRecorderUsage, RefusesWithExitTwo) {
    const usage_case& c = GetParam();
    const e2e::run_result run = e2e::run_program("camera_recorder", "", "", recorder_args(c.args));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("camera_recorder: " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(e2e::count_calls(run.calls, "DcOpenDevice"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CameraRecorderUsage,
    ::testing::Values(
        usage_case{"unknown_option", {"--fast"}, "unknown argument: --fast"},
        usage_case{"positional", {"out.mcap"}, "unknown argument: out.mcap"},
        usage_case{"zero_seconds", {"--seconds", "0"}, "--seconds needs a positive number"},
        usage_case{"word_seconds", {"--seconds=ten"}, "--seconds needs a positive number"},
        usage_case{"missing_value", {"--output"}, "--output needs a value"},
        usage_case{"unknown_stream", {"--streams", "depth,sonar"}, "--streams takes"},
        usage_case{"empty_stream", {"--streams", "depth,"}, "--streams takes"},
        usage_case{"compression_level", {"--compression", "25"}, "--compression takes"},
        usage_case{"all_and_camera", {"--all", "--camera", "1.2.3.4"}, "--all and --camera"},
        usage_case{"flag_with_value", {"--all=yes"}, "--all takes no value"},
        usage_case{"zero_split_seconds",
                   {"--split-seconds", "0"},
                   "--split-seconds needs a positive number"},
        usage_case{"word_split_mb", {"--split-mb=big"}, "--split-mb needs a number of megabytes"},
        usage_case{"keep_without_pieces",
                   {"--keep-mb", "500"},
                   "--keep-mb keeps the latest pieces: it needs --split-seconds or --split-mb"},
        usage_case{"overwrite_pieces",
                   {"--split-mb", "10", "--overwrite"},
                   "--overwrite and pieces exclude each other"},
        usage_case{"tiny_min_free", {"--min-free-mb", "8"}, "--min-free-mb needs 0 (not watched)"},
        usage_case{"metrics_without_port", {"--metrics", "127.0.0.1"}, "--metrics takes ADDR:PORT"},
        usage_case{
            "metrics_bad_port", {"--metrics", "127.0.0.1:70000"}, "--metrics takes ADDR:PORT"}),
    [](const auto& info) { return info.param.name; });

TEST(CameraRecorderUsageHelp, PrintsUsageAndExitsZero) {
    const e2e::run_result run =
        e2e::run_program("camera_recorder", "", "", recorder_args({"--help"}));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("usage: camera_recorder [options]\n", 0), 0u) << run.out;
    EXPECT_EQ(e2e::count_calls(run.calls, "DcGetDeviceList"), 0);
}

// A camera that is not in the list: a failure (1), not a usage error.
TEST(CameraRecorderCameras, UnknownIpFailsWithTheIpNamed) {
    const e2e::run_result run = e2e::run_program(
        "camera_recorder", "", "", recorder_args({"--camera", "10.1.1.1", "--seconds", "1"}));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no camera with IP 10.1.1.1 in the device list"), std::string::npos)
        << run.err;
    EXPECT_EQ(e2e::count_calls(run.calls, "DcOpenDevice"), 0);
}

// A named camera is opened by its IP and recorded under its list position;
// every camera is closed at the end.
TEST(CameraRecorderCameras, NamedCameraKeepsItsListPosition) {
    e2e::program_session session(
        "camera_recorder", "",
        recorder_args({"--camera", "192.168.100.82", "--seconds", "1", "--output", "second.mcap"}));
    const e2e::run_result run = session.finish(30s, /*keep_input_open=*/true);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e::count_calls(run.calls, "DcOpenDevice 1 \"192.168.100.82\""), 1);
    EXPECT_EQ(e2e::count_calls(run.calls, "DcCloseDevice 4098"), 1);
    recording::mcap_reader reader;
    ASSERT_TRUE(reader.open(session.work_dir() / "second.mcap"));
    EXPECT_NE(reader.find_channel("/camera_1/depth"), nullptr);
    EXPECT_EQ(reader.find_channel("/camera_0/depth"), nullptr);
}

}  // namespace
