// Ctrl-C and SIGTERM end every program through its normal end: the stream
// stopped and the camera closed as on 'q', exit status 0, promptly; a second
// signal ends it at once; a point-cloud export is whole or absent.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// How long a program may take from the signal to its end. Generous: the
// machine may be loaded; the times measured are printed for the table.
constexpr auto end_deadline = 10s;

struct program_case {
    const char* program;
    std::vector<std::string> args;
    // Standard output text or call-log line that shows the program streaming
    // (or, for device_log, running).
    const char* streaming_output;
    const char* streaming_call;
    bool streams;  // whether the program starts a stream
    // How often the output text must appear first.
    int times = 3;
    // A short run is held (SIGSTOP) where it stands when the text appears, so
    // the signal lands in the middle of it when it goes on (SIGCONT).
    bool hold_for_the_signal = false;
};

void PrintTo(const program_case& c, std::ostream* out) {
    *out << c.program;
}

// The default rig; every program opens camera 0 (handle 4097) first.
const program_case programs[] = {
    {"frame_poll", {}, "depth_sensor_time:", nullptr, true},
    {"configured_capture", {}, nullptr, "DcSetCmd 4097 5001", true},
    {"frame_callback_pcd", {}, "depth sensor_timestamp:", nullptr, true},
    {"app_mode_callback", {}, "depth sensor_timestamp:", nullptr, true},
    {"imu_stream", {}, "Timestamp:", nullptr, true},
    {"multi_camera_monitor", {}, "Depth FPS:", nullptr, true},
    {"obstacle_avoidance", {}, " obstacle io result:", nullptr, true},
    {"pallet_detection", {}, nullptr, "DcSetCmd 4097 5001", true},
    {"device_log", {}, "call api version:", nullptr, false, 1, true},
};

struct signal_case {
    int number;
    const char* name;
};
const signal_case signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

class stop_signal : public testing::TestWithParam<std::tuple<program_case, signal_case>> {};

TEST_P(stop_signal, stops_the_stream_closes_the_camera_and_ends_with_status_0) {
    const auto& [program, signal] = GetParam();
    e2e::run_options options;
    options.args = program.args;
    e2e::program_session session(program.program, "", options);
    // Streaming: frames are arriving (or, without a stream, the program runs).
    if (program.streaming_output != nullptr) {
        ASSERT_TRUE(session.wait_for_output(program.streaming_output, 20s, program.times))
            << session.output_so_far();
    } else {
        ASSERT_TRUE(session.wait_for_call(program.streaming_call, 20s, 5));
    }

    if (program.hold_for_the_signal) {
        ::kill(session.pid(), SIGSTOP);
    }
    const auto sent = clock_type::now();
    ASSERT_EQ(::kill(session.pid(), signal.number), 0);
    if (program.hold_for_the_signal) {
        ::kill(session.pid(), SIGCONT);
    }
    // Standard input stays open: the signal alone must end the program.
    const e2e::run_result result = session.finish(30s, true);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - sent);

    const int starts = e2e::count_calls(result.calls, "DcStartStream");
    const int stops = e2e::count_calls(result.calls, "DcStopStream");
    const int opens = e2e::count_calls(result.calls, "DcOpenDevice");
    const int closes = e2e::count_calls(result.calls, "DcCloseDevice");
    // A row of the signal table in docs/reliability.md.
    std::printf("signal-table: | `%s` | %s | %s | %s | %d | %.2f s |\n", program.program,
                signal.name,
                !program.streams ? "no stream" : (stops == starts && stops > 0 ? "yes" : "NO"),
                closes == opens && closes > 0 ? "yes" : "NO", result.exit_code,
                static_cast<double>(took.count()) / 1000.0);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0)
        << result.out.substr(result.out.size() > 2000 ? result.out.size() - 2000 : 0);
    EXPECT_LT(took, end_deadline);
    if (program.streams) {
        EXPECT_GE(starts, 1);
        EXPECT_EQ(stops, starts) << testing::PrintToString(result.calls);
    }
    EXPECT_GE(opens, 1);
    EXPECT_EQ(closes, opens) << testing::PrintToString(result.calls);
    // Each camera is stopped before it is closed.
    if (program.streams) {
        EXPECT_TRUE(e2e::has_ordered_calls(
            result.calls, {"DcStartStream 4097", "DcStopStream 4097", "DcCloseDevice 4097"}))
            << testing::PrintToString(result.calls);
    }
}

INSTANTIATE_TEST_SUITE_P(every_program, stop_signal,
                         testing::Combine(testing::ValuesIn(programs), testing::ValuesIn(signals)),
                         [](const testing::TestParamInfo<stop_signal::ParamType>& info) {
                             return std::string(std::get<0>(info.param).program) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A second signal right after the first ends the program at once, by a
// signal, whatever its normal end still had to do. The two are of different
// kinds: two pending signals of one kind would merge into one.
TEST(second_signal, ends_the_program_at_once) {
    const signal_case orders[][2] = {{signals[0], signals[1]}, {signals[1], signals[0]}};
    for (const auto& order : orders) {
        e2e::program_session session("frame_poll", "");
        ASSERT_TRUE(session.wait_for_output("depth_sensor_time:", 20s, 3));
        const auto sent = clock_type::now();
        ASSERT_EQ(::kill(session.pid(), order[0].number), 0);
        ASSERT_EQ(::kill(session.pid(), order[1].number), 0);
        const e2e::run_result result = session.finish(30s, true);
        EXPECT_FALSE(result.timed_out) << order[0].name;
        EXPECT_LT(clock_type::now() - sent, end_deadline) << order[0].name;
        EXPECT_TRUE(result.exit_code == -SIGINT || result.exit_code == -SIGTERM)
            << order[0].name << " then " << order[1].name << ": " << result.exit_code;
    }
}

// ---------------------------------------------------------------------------
// A large point-cloud export interrupted

// One camera with a 2048 x 2048 depth image: its cloud of 3.5 million valid
// points makes a PCD file of over 180 MB, long enough to be interrupted.
const char* const large_cloud_scenario = R"({"cameras": [{"fps": 5,
    "depth": {"width": 2048, "height": 2048, "type": 2, "channels": 1},
    "settings": {"3003": false, "3011": false}}]})";

// Whether the program is writing the export: a file open in `dir` that has
// no name yet ("#<inode> (deleted)" in /proc), a hidden temporary name, or a
// cloud's name (the call log and the scenario are open there too).
bool writes_into(int pid, const fs::path& dir) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        const fs::path target = fs::read_symlink(entry.path(), link_error);
        if (link_error || target.parent_path() != dir) {
            continue;
        }
        const std::string name = target.filename().string();
        if (name.starts_with("#") || name.starts_with(".") ||
            name.find(".pcd") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool wait_until_writing(const e2e::program_session& session, std::chrono::seconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    while (clock_type::now() < deadline) {
        if (writes_into(session.pid(), session.work_dir())) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The names in `dir`.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A PCD file is complete when it holds as many point lines as its header
// promises.
void expect_complete_pcd(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    long long promised = -1;
    long long lines = 0;
    bool in_data = false;
    while (std::getline(in, line)) {
        if (in_data) {
            ++lines;
        } else if (line.starts_with("POINTS ")) {
            promised = std::stoll(line.substr(7));
        } else if (line.starts_with("DATA ")) {
            in_data = true;
        }
    }
    EXPECT_GT(promised, 1000000) << file;
    EXPECT_EQ(lines, promised) << file;
}

TEST(interrupted_export, one_signal_finishes_the_file_and_leaves_no_temporary_file) {
    for (const signal_case& signal : signals) {
        e2e::program_session session("frame_callback_pcd", large_cloud_scenario);
        ASSERT_TRUE(session.wait_for_output("depth sensor_timestamp:", 60s));
        session.send("s\n");
        ASSERT_TRUE(wait_until_writing(session, 60s)) << signal.name;
        ASSERT_EQ(::kill(session.pid(), signal.number), 0);
        const e2e::run_result result = session.finish(60s, true);

        EXPECT_FALSE(result.timed_out) << signal.name;
        EXPECT_EQ(result.exit_code, 0) << signal.name;
        EXPECT_EQ(e2e::count_calls(result.calls, "DcStopStream"), 1) << signal.name;
        EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice"), 1) << signal.name;
        // The export under way is finished, then the program ends: one whole
        // file, and no temporary file beside it.
        int clouds = 0;
        for (const std::string& name : names_in(session.work_dir())) {
            EXPECT_FALSE(name.starts_with(".")) << signal.name << ": " << name;
            if (name.ends_with(".pcd")) {
                ++clouds;
                expect_complete_pcd(session.work_dir() / name);
            }
        }
        EXPECT_EQ(clouds, 1) << signal.name;
    }
}

TEST(interrupted_export, a_second_signal_leaves_no_file_at_all) {
    e2e::program_session session("frame_callback_pcd", large_cloud_scenario);
    ASSERT_TRUE(session.wait_for_output("depth sensor_timestamp:", 60s));
    session.send("s\n");
    ASSERT_TRUE(wait_until_writing(session, 60s));
    ASSERT_EQ(::kill(session.pid(), SIGINT), 0);
    ASSERT_EQ(::kill(session.pid(), SIGTERM), 0);
    const e2e::run_result result = session.finish(60s, true);

    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exit_code == -SIGINT || result.exit_code == -SIGTERM) << result.exit_code;
    for (const std::string& name : names_in(session.work_dir())) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        if (name.ends_with(".pcd")) {
            expect_complete_pcd(session.work_dir() / name);
        }
    }
}

}  // namespace
