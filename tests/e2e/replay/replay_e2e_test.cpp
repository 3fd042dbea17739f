// Replays end to end: the real programs on a recording made by camera_recorder,
// served by the virtual camera (VCAM_REPLAY), in strict mode.
//  - every program runs on tests/data/replay_rig.mcap and ends normally;
//  - faithfulness: the virtual rig is recorded in each program's mode, then
//    replayed unpaced to the program, which must print the recorded frame ids,
//    sensor timestamps and results, in order, none skipped (a table is printed);
//  - bad files (missing, cut, corrupt, foreign) give one message and make
//    every call fail; unknown channels are skipped with a note;
//  - scripted faults layered over a replay.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "mcap_reader.h"
#include "mcap_writer.h"
#include "obstacle_output.h"
#include "pallet_line.h"
#include "ros_messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// REPLAY_DATA_DIR is a macro the build must define. The tests only read this file; anything they
// alter goes into a copy under the temp directory.
const fs::path rig_recording = fs::path(REPLAY_DATA_DIR) / "replay_rig.mcap";

// Turns a recording path into the environment that makes the virtual camera replay it. For
// example, passing {"VCAM_REPLAY_LOOP", "0"} adds a third variable, while {"VCAM_REPLAY_RATE",
// "1"} replaces the unpaced default.
e2e::run_options replay_options(const fs::path& recording,
                                std::map<std::string, std::string> more = {}) {
    e2e::run_options options;
    options.env = {{"VCAM_REPLAY", recording.string()}, {"VCAM_REPLAY_RATE", "0"}};
    // `more` wins over the defaults above.
    for (const auto& [name, value] : more) {
        // Assignment through operator[] both adds and replaces; insert() would leave an existing
        // default in place.
        options.env[name] = value;
    }
    return options;
}

// Picks the virtual camera's own messages out of standard error. Callers take an empty result as
// "nothing to report" and count the lines where exactly one message is due.
std::vector<std::string> vcam_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : e2e::lines_of(err)) {
        if (line.rfind("vcam:", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// ---------------------------------------------------------------------------
// All nine programs on the recording in the repository.

struct program_run {
    // Also the suffix of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* program;
    const char* marker;  // printed while it runs on recorded frames
    int marker_count;
    const char* quit;  // input that ends it; null: SIGINT
    // VCAM_REPLAY_RATE: unpaced by default; real time for a program whose
    // marker comes once a second whatever the rate, which unpaced would only
    // fill with frames as fast as two cores can deliver them.
    const char* rate = "0";
};

const program_run nine_programs[] = {
    {"frame_poll", "depth_frame_id:", 70, "q"},  // past the end: the replay loops
    {"configured_capture", "press 's' to save", 1, "q"},
    {"frame_callback_pcd", "depth frame_id:", 70, "q"},
    {"app_mode_callback", "depth frame_id:", 70, "q"},
    {"obstacle_avoidance", " obstacle io result:", 3, "q"},
    {"pallet_detection", "current algor version", 1, nullptr},
    {"multi_camera_monitor", "Depth FPS:", 2, "q", "1"},
    {"imu_stream", "Timestamp: ", 30, "q\n"},
    {"device_log", nullptr, 0, ""},
};

void PrintTo(const program_run& run, std::ostream* out) {
    *out << run.program;
}

// Each program is a test of its own, so they run side by side.
class ReplayEachProgram : public testing::TestWithParam<program_run> {};

TEST_P(ReplayEachProgram, RunsOnTheRecordingAndEndsNormally) {
    // Ends the test before a program is started, so an absent recording is reported as such and
    // not as a program that printed nothing.
    ASSERT_TRUE(fs::exists(rig_recording)) << rig_recording;
    const program_run& run = GetParam();
    e2e::program_session session(run.program, "",
                                 replay_options(rig_recording, {{"VCAM_REPLAY_RATE", run.rate}}));
    // Waiting for the marker before quitting proves the program worked on recorded frames;
    // quitting at once could pass without one having been delivered. device_log has no marker and
    // goes straight to its quit input.
    if (run.marker != nullptr) {
        ASSERT_TRUE(session.wait_for_output(run.marker, 60s, run.marker_count))
            << session.output_so_far();
    }
    if (run.quit == nullptr) {
        ::kill(session.pid(), SIGINT);
    } else {
        session.send(run.quit);
    }
    const e2e::run_result r = session.finish(60s);
    EXPECT_FALSE(r.timed_out);
    // pallet_detection runs until a signal ends it.
    EXPECT_TRUE(r.exit_code == 0 || (run.quit == nullptr && r.exit_code == -SIGINT))
        << r.exit_code << r.out << r.err;
    EXPECT_TRUE(vcam_lines(r.err).empty()) << r.err;
    // A null marker selects the other text to look for, so device_log is judged by its success
    // message and the other programs by "VC-7A01".
    EXPECT_NE(r.out.find(run.marker != nullptr ? "VC-7A01" : "success get device log"),
              std::string::npos)
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(NinePrograms, ReplayEachProgram, testing::ValuesIn(nine_programs),
                         [](const auto& info) { return std::string(info.param.program); });

TEST(ReplayPrograms, FramesLoopWithIdsAndTimestampsGoingOn) {
    // The recording holds about 120 frames of camera 0; 300 frames loop it twice.
    e2e::program_session session("frame_poll", "", replay_options(rig_recording));
    ASSERT_TRUE(session.wait_for_output("depth_frame_id:", 60s, 300));
    session.send("q");
    const e2e::run_result r = session.finish(60s);
    ASSERT_EQ(r.exit_code, 0);
    // Starting from 0 also checks the first frame: its id must be exactly 1 and its timestamp
    // above 0.
    long long last_id = 0, last_time = 0;
    int frames = 0;
    for (const std::string& line : e2e::lines_of(r.out)) {
        if (line.rfind("depth_frame_id:", 0) == 0) {
            // 15 is the length of "depth_frame_id:", and 18 below that of "depth_sensor_time:". A
            // changed label needs its number changed too.
            const long long id = std::stoll(line.substr(15));
            EXPECT_EQ(id, last_id + 1) << "ids go on by one, none skipped";
            last_id = id;
            ++frames;
        } else if (line.rfind("depth_sensor_time:", 0) == 0) {
            const long long t = std::stoll(line.substr(18));
            // Timestamps need only grow, also across the point where the recording starts again;
            // unlike the ids they have no fixed step.
            EXPECT_GT(t, last_time);
            last_time = t;
        }
    }
    // More than 300 is normal, because frames keep arriving between the wait and the moment the
    // program acts on the 'q'.
    EXPECT_GE(frames, 300);
}

TEST(ReplayPrograms, WithoutLoopingTheCameraStopsSendingAtTheEnd) {
    e2e::program_session session("frame_poll", "",
                                 replay_options(rig_recording, {{"VCAM_REPLAY_LOOP", "0"}}));
    // Ten requests past the end, each timing out, and still no frame.
    ASSERT_TRUE(session.wait_for_call("DcSetCmd 4097 5001 -> -8", 60s, 10));
    session.send("q");
    const e2e::run_result r = session.finish(60s);
    ASSERT_EQ(r.exit_code, 0);
    const int frames = e2e::count_occurrences(r.out, "depth_frame_id:");
    // The two bounds bracket one pass of about 120 frames: a second pass would bring the count to
    // about 240, over the upper bound.
    EXPECT_GT(frames, 60);
    EXPECT_LT(frames, 200) << "no frame after the end of the recording";
    EXPECT_GT(e2e::count_calls(r.calls, "DcSetCmd 4097 5001 -> -8"), 0)
        << "requests past the end time out";
}

// ---------------------------------------------------------------------------
// Faithfulness: record the rig in a program's mode, replay it to the program.

struct recorded_frame_info {
    // Stays 0 in parse_output until the id line is read, because there the timestamp line creates
    // the entry.
    long long depth_id = 0;
    long long depth_time = 0;
};

// Collects 6 bits per character and emits a byte whenever 8 are there. "QUI=" has the values 16,
// 20, 8: after two characters 12 bits are held and 65 goes out with 4 left, after the third 10 are
// held and 66 goes out with 2 left. The '=' is outside the alphabet and ends the loop, and the
// leftover bits are dropped.
std::vector<uint8_t> from_base64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int have = 0;
    for (const char c : text) {
        const auto at = alphabet.find(c);
        if (at == std::string::npos) {
            break;
        }
        // At most 12 bits are pending at a time. Bits already emitted stay above them and finally
        // fall off the top, which is well defined for an unsigned type; the cast to uint8_t below
        // masks them out.
        bits = (bits << 6) | static_cast<uint32_t>(at);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<uint8_t>(bits >> have));
        }
    }
    return out;
}

// The expected side of the comparison. Results are kept as the finished text a program should
// print, so the tests compare strings and need no tolerance for floating-point values.
struct recording_content {
    std::vector<recorded_frame_info> frames;  // camera 0, in order
    std::vector<std::string> obstacle_texts;  // format_obstacle_output of each obstacle result
    std::vector<long long> imu_stamps;        // camera 0's IMU timestamps, microseconds
    std::vector<std::string> pallet_lines;    // format_pallet_line of each pallet result
    std::vector<std::string> pallet_printf;   // app_mode_callback's line of each
};

// Reads the file once, front to back, so each list keeps the order of the messages. Failures are
// reported with EXPECT because ASSERT needs a function returning void; the caller must therefore
// check that it got enough frames.
recording_content read_recording(const fs::path& path) {
    recording_content content;
    recording::mcap_reader reader;
    EXPECT_TRUE(reader.open(path.string())) << reader.error();
    // Two cameras are recorded, and naming only camera 0's topics keeps the other one's frames out
    // of the lists.
    reader.select_topics({"/camera_0/frame_info", "/camera_0/algorithm_result", "/camera_0/imu"});
    recording::message_view m;
    while (reader.next(m)) {
        if (m.channel->topic == "/camera_0/imu") {
            recording::imu_fields imu;
            EXPECT_TRUE(recording::decode_imu(m.data, imu));
            // Converted to microseconds because the tests compare these values directly with the
            // numbers printed after "Timestamp: ".
            content.imu_stamps.push_back(recording::microseconds_from_ros_time(imu.stamp));
            // IMU messages have their own decoder and must not reach the JSON parser below.
            continue;
        }
        const json j = json::parse(m.data.begin(), m.data.end());
        if (m.channel->topic == "/camera_0/frame_info") {
            content.frames.push_back({j["ext_info"]["depth_frame_id"].get<long long>(),
                                      j["streams"]["depth"]["sensor_timestamp"].get<long long>()});
        } else if (j.value("record", "") == "pallet") {
            // Zeroed first, so a field that is not set from the recording holds 0 and not an
            // indeterminate value.
            TqPalletOutput p{};
            p.ret = j["pallet"]["ret"].get<int32_t>();
            p.x = j["pallet"]["x"].get<float>();
            p.y = j["pallet"]["y"].get<float>();
            p.yaw = j["pallet"]["yaw"].get<float>();
            content.pallet_lines.push_back(format_pallet_line(p));
            char line[256];
            // Must match app_mode_callback's output to the character, including six decimals (0.5
            // becomes 0.500000) and the line end, which parse_output puts back on the lines it
            // collects.
            std::snprintf(line, sizeof line, "palletdata ret:%d x:%f, y:%f yaw:%f\n", p.ret,
                          static_cast<double>(p.x), static_cast<double>(p.y),
                          static_cast<double>(p.yaw));
            content.pallet_printf.push_back(line);
        } else if (j.value("record", "") == "obstacle") {
            TqObstacleOutput o{};
            const std::vector<uint8_t> record = from_base64(j["record_base64"].get<std::string>());
            EXPECT_EQ(record.size(), sizeof o);
            // The size check above does not stop the function, so the smaller of the two sizes
            // bounds the copy and a record of the wrong length cannot overrun `o`.
            std::memcpy(&o, record.data(), std::min(record.size(), sizeof o));
            const json& ob = j["obstacle"];
            const std::vector<uint8_t> points = from_base64(ob["points_base64"].get<std::string>());
            const std::vector<uint8_t> boxes = from_base64(ob["boxes_base64"].get<std::string>());
            // The division rounds down, and the copies below take their size from these vectors,
            // so a trailing partial element is left out. Copying into typed vectors also gives the
            // elements proper alignment.
            std::vector<TqObstaclePoint> p(points.size() / sizeof(TqObstaclePoint));
            std::vector<TqObstacleBox> b(boxes.size() / sizeof(TqObstacleBox));
            std::memcpy(p.data(), points.data(), p.size() * sizeof(TqObstaclePoint));
            std::memcpy(b.data(), boxes.data(), b.size() * sizeof(TqObstacleBox));
            // The pointers inside the recorded struct are addresses from the process that recorded
            // it and mean nothing here, so both are replaced before the struct is formatted. The
            // null flags are restored separately, because a null pointer and an empty array are
            // different inputs to the formatter. `p` and `b` live only to the end of this block,
            // which is why the text is made now and the struct is not kept.
            o.cloud_data = ob["cloud_data_null"].get<bool>() ? nullptr : p.data();
            o.obstacle_data = ob["obstacle_data_null"].get<bool>() ? nullptr : b.data();
            content.obstacle_texts.push_back(
                format_obstacle_output(&o, TQ_ALGORITHM_MODE_OBSTACLE));
        }
    }
    // The loop ends both at the end of the file and on a read error; only the error text tells
    // them apart.
    EXPECT_TRUE(reader.error().empty()) << reader.error();
    return content;
}

// Records the virtual rig (160x120, the given camera settings) for `seconds`.
fs::path record_rig(const fs::path& into, const std::string& settings, const char* seconds) {
    // `settings` is pasted in as JSON text and so must be a complete object, such as {} or
    // {"1065": 2}. The same camera text is used twice below, giving a rig of two equal cameras.
    const std::string camera = R"({"depth": {"width": 160, "height": 120}, "amp": {"width": 160,
        "height": 120}, "rgb": {"width": 160, "height": 120, "type": 0, "channels": 3},
        "settings": )" + settings +
                               "}";
    e2e::run_options options;
    options.strict = false;
    options.args = {"--all", "--seconds", seconds, "--output", "rec.mcap"};
    e2e::program_session recorder("camera_recorder",
                                  R"({"cameras": [)" + camera + "," + camera + "]}", options);
    // With its input held open the recorder has to end by its own --seconds limit, not because
    // standard input closed.
    const e2e::run_result r = recorder.finish(120s, /*keep_input_open=*/true);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Copied while the session still exists, so the caller's file does not depend on what becomes
    // of the session's work directory.
    fs::copy_file(recorder.work_dir() / "rec.mcap", into, fs::copy_options::overwrite_existing);
    return into;
}

// The actual side of the comparison, with the same element types and units as recording_content so
// that the lists can be compared entry by entry.
struct printed {
    std::vector<recorded_frame_info> frames;
    std::vector<std::string> results;
    std::vector<long long> imu_stamps;
};

// The frame ids and depth timestamps a program printed, in order, in either
// of the two styles the programs use, and its pallet lines.
printed parse_output(const std::string& out) {
    printed p;
    for (const std::string& line : e2e::lines_of(out)) {
        // Gives the number after `label` if the line starts with it, otherwise nothing. stoll
        // skips leading blanks and stops at the first character that is not part of the number,
        // but throws if there is no number at all.
        auto value = [&](const char* label) -> std::optional<long long> {
            const std::size_t n = std::strlen(label);
            if (line.rfind(label, 0) != 0) {
                return std::nullopt;
            }
            return std::stoll(line.substr(n));
        };
        if (auto t = value("depth_sensor_time:")) {
            // A timestamp line opens a new frame and the id line after it completes that frame.
            p.frames.push_back({0, *t});
        } else if (auto t2 = value("depth sensor_timestamp: ")) {
            p.frames.push_back({0, *t2});
        } else if (auto id = value("depth_frame_id:")) {
            // Relies on a timestamp line having come first: back() on an empty vector is
            // undefined. A program printing the id before the time would need a different pairing
            // here.
            p.frames.back().depth_id = *id;
        } else if (auto id2 = value("depth frame_id:")) {
            p.frames.back().depth_id = *id2;
        }
        if (auto t = value("Timestamp: ")) {
            p.imu_stamps.push_back(*t);
        }
        // Searched for anywhere in the line, since other text may stand before it on the same
        // line; only the part from the label on is kept.
        const std::size_t at = line.find("palletdata ret:");
        if (at != std::string::npos) {
            p.results.push_back(line.substr(at) + "\n");
        }
    }
    return p;
}

struct faithfulness_case {
    const char* program;
    const char* settings;  // the cameras' settings while recording (the program's mode)
    const char* quit;      // null: SIGINT
    bool frames;           // prints frame ids and timestamps
    bool pallet;           // prints pallet results
    // 0 in the rows without pallet results, where it is not read.
    int pallet_style;      // 1: format_pallet_line, 2: app_mode_callback's printf
    bool obstacles;        // prints obstacle results
    bool imu;              // prints IMU timestamps
};

void PrintTo(const faithfulness_case& c, std::ostream* out) {
    *out << c.program;
}

// Each program is a test of its own, so the programs' recordings and replays
// run side by side.
class ReplayFaithfulness : public testing::TestWithParam<faithfulness_case> {};

TEST_P(ReplayFaithfulness, ProgramsPrintTheRecordedFramesAndResults) {
    const faithfulness_case& c = GetParam();
    // The program name and the process id keep tests running side by side out of each other's
    // directories.
    const fs::path dir = fs::temp_directory_path() / ("replay_faithful_" + std::string(c.program) +
                                                      "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path rec = record_rig(dir / (std::string(c.program) + ".mcap"), c.settings, "2");
    const recording_content expected = read_recording(rec);
    // Guards against an empty success: with nothing recorded, the comparisons below would find two
    // empty lists equal.
    ASSERT_GT(expected.frames.size(), 10u);
    // Looping is off because the printed frames must equal the recorded ones in number; a second
    // pass would add frames that have no counterpart in `expected`.
    e2e::program_session session(c.program, "", replay_options(rec, {{"VCAM_REPLAY_LOOP", "0"}}));
    // Unpaced and not looping: every recorded frame is delivered, then none.
    // Running: it fetched its first frame (imu_stream fetches none: its first sample).
    ASSERT_TRUE(c.imu ? session.wait_for_output("Timestamp: ", 60s)
                      : session.wait_for_call("DcGetPtrValue", 60s, 1));
    // configured_capture and multi_camera_monitor have none of the output flags set, so after
    // their first fetch this pause is all the replay time they get before the quit input.
    std::this_thread::sleep_for(500ms);
    // Each wait below holds back the quit input until the expected output is there; quitting
    // earlier would cut off the tail and look like skipped frames.
    if (c.frames) {
        ASSERT_TRUE(session.wait_for_output(
            c.program == std::string("frame_poll") ? "depth_frame_id:" : "depth frame_id:", 60s,
            static_cast<int>(expected.frames.size())))
            << session.output_so_far();
    }
    if (c.pallet) {
        ASSERT_TRUE(session.wait_for_output("palletdata", 60s,
                                            static_cast<int>(expected.pallet_lines.size())));
    }
    if (c.obstacles) {
        ASSERT_TRUE(session.wait_for_output(" obstacle io result:", 60s,
                                            static_cast<int>(expected.frames.size())));
    }
    if (c.imu) {
        // The same 200 is the lower bound in the IMU comparison below; change both together.
        ASSERT_TRUE(session.wait_for_output("Timestamp: ", 60s, 200));
    }
    if (c.quit == nullptr) {
        ::kill(session.pid(), SIGINT);
    } else {
        session.send(c.quit);
    }
    const e2e::run_result r = session.finish(60s);
    EXPECT_TRUE(r.exit_code == 0 || (c.quit == nullptr && r.exit_code == -SIGINT)) << r.err;
    EXPECT_TRUE(vcam_lines(r.err).empty()) << r.err;
    const printed got = parse_output(r.out);
    // These texts stay in the table row when the block that would set them does not apply to the
    // program.
    std::string ids_equal = "n/a (prints none)", results_equal = "n/a (prints none)";
    std::size_t compared = 0;
    if (c.frames) {
        compared = got.frames.size();
        // Equal sizes are checked first, and the loop runs only while `equal` holds, so indexing
        // `expected` stays in range.
        bool equal = got.frames.size() == expected.frames.size();
        for (std::size_t i = 0; equal && i < got.frames.size(); ++i) {
            equal = got.frames[i].depth_id == expected.frames[i].depth_id &&
                    got.frames[i].depth_time == expected.frames[i].depth_time;
        }
        EXPECT_TRUE(equal) << "printed " << got.frames.size() << " frames, recorded "
                           << expected.frames.size();
        ids_equal = equal ? "yes" : "NO";
    }
    if (c.pallet) {
        const std::vector<std::string>& want =
            c.pallet_style == 1 ? expected.pallet_lines : expected.pallet_printf;
        EXPECT_EQ(got.results, want);
        results_equal = got.results == want ? "yes" : "NO";
        // app_mode_callback prints both frames and results; its row shows the larger count, so 50
        // frames and 40 results give 50.
        compared = std::max(compared, got.results.size());
    }
    if (c.obstacles) {
        // Each recorded result's text, in order (the key thread's lines may fall between).
        std::size_t at = 0, found = 0;
        for (const std::string& text : expected.obstacle_texts) {
            // Each search starts behind the previous match, so the texts must appear in recorded
            // order, and two identical results need two separate occurrences. The first one
            // missing ends the search and leaves `found` short of the total.
            const std::size_t next = r.out.find(text, at);
            if (next == std::string::npos) {
                break;
            }
            at = next + text.size();
            ++found;
        }
        EXPECT_EQ(found, expected.obstacle_texts.size());
        results_equal = found == expected.obstacle_texts.size() ? "yes" : "NO";
        compared = found;
    }
    if (c.imu) {
        // Only a leading part of the samples is required, because the program may be told to quit
        // before it has printed them all. The upper limit also keeps the index within `expected`.
        bool equal =
            got.imu_stamps.size() >= 200 && got.imu_stamps.size() <= expected.imu_stamps.size();
        for (std::size_t i = 0; equal && i < got.imu_stamps.size(); ++i) {
            equal = got.imu_stamps[i] == expected.imu_stamps[i];
        }
        EXPECT_TRUE(equal) << got.imu_stamps.size() << " of " << expected.imu_stamps.size();
        ids_equal = equal ? "yes (IMU samples)" : "NO";
        compared = got.imu_stamps.size();
    }
    // Reached even after a mismatch, since a failed EXPECT does not leave the function; the table
    // row below is then printed with its NO.
    fs::remove_all(dir);
    // This program's row of the faithfulness table.
    std::printf(
        "\n| program | frames compared | ids/timestamps equal | results equal |\n"
        "| %s | %zu | %s | %s |\n",
        c.program, compared, ids_equal.c_str(), results_equal.c_str());
}

// device_log is the one program of nine_programs without a row here. ValuesIn copies the elements,
// so the temporary vector may go away.
INSTANTIATE_TEST_SUITE_P(
    EveryProgram, ReplayFaithfulness,
    testing::ValuesIn(std::vector<faithfulness_case>{
        {"frame_poll", "{}", "q", true, false, 0, false, false},
        {"configured_capture", "{}", "q", false, false, 0, false, false},
        {"frame_callback_pcd", "{}", "q", true, false, 0, false, false},
        {"app_mode_callback", R"({"1065": 2})", "q", true, true, 2, false, false},
        {"obstacle_avoidance", R"({"1065": 4})", "q", false, false, 0, true, false},
        {"pallet_detection", R"({"1065": 2})", nullptr, false, true, 1, false, false},
        {"multi_camera_monitor", "{}", "q", false, false, 0, false, false},
        {"imu_stream", "{}", "q\n", false, false, 0, false, true},
    }),
    [](const auto& info) { return std::string(info.param.program); });

// ---------------------------------------------------------------------------
// Bad files.

void write_bytes(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a program opens it. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that cannot be opened gives an
    // empty string, which the size check in the caller catches.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplayBadFiles, OneMessageNamingTheFileThenEveryCallFails) {
    const fs::path dir = fs::temp_directory_path() / ("replay_bad_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string good = read_bytes(rig_recording);
    // Also needed by the loop below: size_t is unsigned, so good.size() - 1024 would wrap to a
    // huge limit for a smaller file.
    ASSERT_GT(good.size(), 4096u);
    std::string corrupt = good;
    // A byte changed every 4 KiB past the header: inside chunks, whose CRCs fail.
    for (std::size_t i = 1024; i < good.size() - 1024; i += 4096) {
        // XOR with a nonzero constant changes every value (0x00 becomes 0x5a, 0x5a becomes 0x00),
        // so no chosen byte is left as it was. The offsets are 1024, 5120, 9216 and so on.
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    }
    write_bytes(dir / "corrupt.mcap", corrupt);
    // Twelve bytes keep the 8-byte MCAP magic and break off inside the first record, so this file
    // gets past a check of the magic alone; foreign.mcap does not.
    write_bytes(dir / "cut.mcap", good.substr(0, 12));
    write_bytes(dir / "foreign.mcap", "{\"cameras\": []}\n");
    {
        // A valid MCAP file without a camera recording in it.
        recording::mcap_writer writer;
        ASSERT_TRUE(writer.open((dir / "other.mcap").string(), true, {}));
        const uint16_t schema = writer.add_schema("x", "jsonschema", {});
        const uint16_t channel = writer.add_channel(schema, "/other", "json");
        const std::string text = "{}";
        ASSERT_TRUE(writer.write_message(
            channel, 1, 1, 1, std::span(reinterpret_cast<const uint8_t*>(text.data()), 2)));
        ASSERT_TRUE(writer.finish());
    }
    struct bad_case {
        const char* file;
        // Text the message must contain. For the missing, cut and corrupt files it is just the
        // file name; the last two cases also pin down the explanation given.
        const char* reason;
    } cases[] = {
        {"missing.mcap", "missing.mcap"},         {"cut.mcap", "cut.mcap"},
        {"corrupt.mcap", "corrupt.mcap"},         {"foreign.mcap", "not an MCAP file"},
        {"other.mcap", "not a camera recording"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.file);
        const e2e::run_result r =
            e2e::run_program("frame_poll", "", "q", replay_options(dir / c.file), 30s);
        EXPECT_FALSE(r.timed_out);
        const std::vector<std::string> lines = vcam_lines(r.err);
        // Must be an ASSERT, as lines[0] is read right after it.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("cannot replay \"" + (dir / c.file).string() + "\""),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("every call fails with TQ_E_FAILED (-1)"), std::string::npos);
        // Passes for no call or one call and fails for more: with three calls, 3 is compared with
        // 1. The program must give up after the first failure and not ask again.
        EXPECT_EQ(e2e::count_calls(r.calls, "DcGetDeviceList"),
                  e2e::count_calls(r.calls, "DcGetDeviceList") > 0 ? 1 : 0);
        // The two functions left out are the version query and the error text lookup; every other
        // logged call has to show -1.
        for (const std::string& call : r.calls) {
            if (call.find("DcGetApiVersion") == std::string::npos &&
                call.find("DcGetErrorString") == std::string::npos) {
                EXPECT_NE(call.find("-> -1"), std::string::npos) << call;
            }
        }
    }
    fs::remove_all(dir);
}

TEST(ReplayBadFiles, ChannelsOfANewerRecorderAreSkippedWithOneNote) {
    const fs::path dir = fs::temp_directory_path() / ("replay_newer_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The rig recording's messages copied, plus a channel this version does not know.
    {
        recording::mcap_reader reader;
        ASSERT_TRUE(reader.open(rig_recording.string()));
        recording::mcap_writer writer;
        ASSERT_TRUE(writer.open((dir / "newer.mcap").string(), true, {}));
        // Maps from the ids in the source file to those the writer hands out. They cannot be
        // assumed equal, since the extra schema and channel are registered first.
        std::map<uint16_t, uint16_t> schemas, channels;
        const uint16_t extra_schema = writer.add_schema("tq.Future", "jsonschema", {});
        const uint16_t extra = writer.add_channel(extra_schema, "/camera_0/thermal", "json");
        recording::message_view m;
        uint64_t n = 0;
        while (reader.next(m)) {
            const recording::channel_info& ch = *m.channel;
            // A channel is registered when its first message turns up. Its schema has to come
            // before it, because the channel refers to the schema's new id; channels with a common
            // schema share one entry.
            if (!channels.count(ch.id)) {
                if (!schemas.count(ch.schema_id)) {
                    schemas[ch.schema_id] =
                        writer.add_schema(ch.schema->name, ch.schema->encoding, ch.schema->data);
                }
                channels[ch.id] =
                    writer.add_channel(schemas[ch.schema_id], ch.topic, ch.message_encoding);
            }
            // Sequence numbers and times are carried over unchanged, so the copy replays on the
            // same timeline as the source.
            ASSERT_TRUE(writer.write_message(channels[ch.id], m.sequence, m.log_time,
                                             m.publish_time, m.data));
            // An unknown message follows the 10th, 20th, 30th message and so on, with the log time
            // of the one before it, which leaves the time order intact. With many of them in the
            // file, the single note expected below shows it is given per channel and not per
            // message.
            if (++n % 10 == 0) {
                const std::string text = "{\"t\": 1}";
                ASSERT_TRUE(writer.write_message(
                    extra, 0, m.log_time, m.log_time,
                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
            }
        }
        ASSERT_TRUE(writer.finish());
    }
    e2e::program_session session("frame_poll", "", replay_options(dir / "newer.mcap"));
    ASSERT_TRUE(session.wait_for_output("depth_frame_id:", 60s, 20));
    session.send("q");
    const e2e::run_result r = session.finish(60s);
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> lines = vcam_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("/camera_0/thermal"), std::string::npos) << lines[0];
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Scripted faults on real data.

TEST(ReplayFaults, AScenarioLayersFrameStatesReconnectsAndErrorsOverTheRecording) {
    // The recording is named inside the scenario here, not through VCAM_REPLAY. The result list
    // gives eight successes and then -8, so the ninth request fails; the disconnect is set after
    // frame 5.
    const std::string scenario = R"({"replay": ")" + rig_recording.string() + R"(",
        "cameras": [ { "frames": [ {}, {"state": -28}, {"state": -29} ],
                       "events": [ {"after_frames": 5, "disconnect_ms": 300} ],
                       "results": { "DcSetCmd:5001": [0, 0, 0, 0, 0, 0, 0, 0, -8] } } ] })";
    e2e::run_options options;
    options.env = {{"VCAM_REPLAY_RATE", "0"}};
    e2e::program_session session("frame_poll", scenario, options);
    // Twenty frames lie beyond both the disconnect after frame 5 and the failing ninth request, so
    // both have happened by the time 'q' is sent.
    ASSERT_TRUE(session.wait_for_output("depth_frame_id:", 60s, 20)) << session.output_so_far();
    session.send("q");
    const e2e::run_result r = session.finish(60s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(vcam_lines(r.err).empty()) << r.err;
    // Recorded ids and timestamps, with the scripted states on frames 2 and 3.
    const recording_content recorded = read_recording(rig_recording);
    const printed got = parse_output(r.out);
    ASSERT_GE(got.frames.size(), 3u);
    // The first three frames come before the disconnect, so printed and recorded frames still line
    // up index by index.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got.frames[i].depth_id, recorded.frames[i].depth_id);
        EXPECT_EQ(got.frames[i].depth_time, recorded.frames[i].depth_time);
    }
    EXPECT_NE(r.out.find("frame id not match\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found multi machine signal\n"), std::string::npos) << r.out;
    // The number of requests refused while the camera is away depends on timing, so one is enough;
    // the scripted -8 must occur exactly once.
    EXPECT_GT(e2e::count_calls(r.calls, "DcSetCmd 4097 5001 -> -5"), 0) << "the reconnect";
    EXPECT_EQ(e2e::count_calls(r.calls, "DcSetCmd 4097 5001 -> -8"), 1) << "the scripted error";
}

}  // namespace
