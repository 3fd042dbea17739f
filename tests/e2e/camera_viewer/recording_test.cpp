// camera_viewer's record button, driven by a program: a recording of every
// camera started, stopped and downloaded, read back with our MCAP reader;
// one recording at a time; the limits; the viewer's end finishing a running
// recording; and the same access checks as every other request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mcap_reader.h"
#include "ros_messages.h"
#include "scene_oracle.h"
#include "viewer_checks.h"
#include "viewer_client.h"

namespace {

using namespace viewer_test;
using json = nlohmann::json;
namespace fs = std::filesystem;

// "recording_YYYYMMDD-HHMMSS.mcap", optionally with "_N" before ".mcap".
bool is_recording_name(const std::string& name) {
    // The length test comes first, so the fixed positions below exist. "recording_" fills 0 to 9,
    // and a first non-digit at exactly 18 means eight digits, then the dash. The same search from
    // 19 must stop at 25, which means six digits.
    const std::string digits = "0123456789";
    if (name.size() < 30 || !name.starts_with("recording_") || !name.ends_with(".mcap") ||
        name.find_first_not_of(digits, 10) != 18 || name[18] != '-' ||
        name.find_first_not_of(digits, 19) != 25) {
        return false;
    }
    // Without a suffix the name has 25 + 5 = 30 characters. With "_2" it has 32, and the first
    // non-digit from 26 on is the dot at 27 = 32 - 5. A size of 31 would be an underscore with no
    // digit after it, hence the "> 31".
    return name.size() == 30 || (name[25] == '_' && name.size() > 31 &&
                                 name.find_first_not_of(digits, 26) == name.size() - 5);
}

// Polls the recording's state until `enough` says so; the last state read.
template <typename Enough>
json wait_for_state(const running_viewer& viewer, Enough enough,
                    std::chrono::seconds timeout = 60s) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    json state;
    while (std::chrono::steady_clock::now() < deadline) {
        // A reply other than 200 is not parsed, since its body need not be JSON; the loop just
        // asks again after the pause.
        const http_reply reply = http_request(viewer, "GET", "/api/recording");
        if (reply.status == 200) {
            state = json::parse(reply.body);
            if (enough(state)) {
                return state;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    // ADD_FAILURE marks the test failed but does not leave it, so the caller carries on with the
    // last state read, which is null if no reply was a 200.
    ADD_FAILURE() << "the recording's state did not come: " << state.dump();
    return state;
}

// Enough of a recording that every stream of both cameras is in it.
bool has_a_second_of_everything(const json& state) {
    // The order matters: the state is const, so operator[] must not meet a missing key, and
    // "frames" is looked at only once "recording" is true. A recording that has already ended
    // never satisfies this, and the wait then runs into its timeout.
    return state.value("recording", false) && state["frames"]["depth"] >= 20 &&
           state["frames"]["amplitude"] >= 20 && state["frames"]["rgb"] >= 20 &&
           state["frames"]["imu"] >= 200;
}

// What our reader finds in a recording: messages per topic, and the depth at
// the wall pixels of each camera's last depth image (of the small rig's size).
struct recording_contents {
    // Stays false when the file cannot be opened, and also when reading stops on an error.
    bool read_to_end = false;
    bool has_summary = false;
    std::string error;
    std::map<std::string, int> messages;
    std::map<int, std::vector<int>> wall_depth;  // camera -> mm per wall pixel
};

// Reads the file in one pass, counting messages by topic and decoding the depth images on the way.
// A file that does not open comes back with its error and everything else empty, so callers check
// read_to_end before they trust the rest.
recording_contents read_recording(const fs::path& path) {
    recording_contents contents;
    recording::mcap_reader reader;
    if (!reader.open(path.string())) {
        contents.error = reader.error();
        return contents;
    }
    contents.has_summary = reader.has_summary();
    recording::message_view message;
    while (reader.next(message)) {
        const std::string& topic = message.channel->topic;
        ++contents.messages[topic];
        for (int camera = 0; camera < 2; ++camera) {
            recording::image_fields image;
            // An image of another size or encoding is skipped without an error. If a camera has no
            // fitting image at all, it gets no entry in wall_depth, and that is what
            // expect_every_channel notices.
            if (topic != "/camera_" + std::to_string(camera) + "/depth" ||
                !recording::decode_image(message.data, image) ||
                image.width != static_cast<uint32_t>(small_rig_size.width) ||
                image.height != static_cast<uint32_t>(small_rig_size.height) ||
                image.encoding != "16UC1") {
                continue;
            }
            std::vector<int>& depth = contents.wall_depth[camera];
            // Clearing for each image leaves just the last one's values, one per wall pixel, in
            // the order of wall_pixels_at.
            depth.clear();
            for (const static_pixel pixel : wall_pixels_at(small_rig_size)) {
                uint16_t value = 0;
                // The step is the length of a row in bytes and a 16UC1 pixel takes two bytes: with
                // a step of 200, row 3 and column 5 start at 3 * 200 + 2 * 5 = 610. Copying with
                // memcpy avoids reading a uint16_t from an address that may not be aligned.
                std::memcpy(&value, image.data.data() + pixel.row * image.step + 2 * pixel.col, 2);
                depth.push_back(value);
            }
        }
    }
    // The loop ends both at the end of the file and on an error; only the reader's error text
    // tells the two apart.
    contents.error = reader.error();
    contents.read_to_end = contents.error.empty();
    return contents;
}

// Every topic a recording of the rig must hold messages of.
void expect_every_channel(const recording_contents& contents) {
    // An ASSERT here returns from this helper only; the calling test is marked failed but
    // continues.
    ASSERT_TRUE(contents.read_to_end) << contents.error;
    EXPECT_TRUE(contents.has_summary);
    // This counts keys of the map, not messages: 1 means the topic occurred at least once.
    EXPECT_EQ(contents.messages.count("/device_list"), 1u);
    for (int camera = 0; camera < 2; ++camera) {
        const std::string prefix = "/camera_" + std::to_string(camera) + "/";
        for (const char* topic :
             {"device_info", "settings", "depth", "amplitude", "rgb", "imu", "frame_info"}) {
            // The map is const, so operator[] is not available and at() would throw for an absent
            // topic; asking count first turns absence into a plain 0 that fails the check.
            EXPECT_GT(
                contents.messages.count(prefix + topic) ? contents.messages.at(prefix + topic) : 0,
                0)
                << prefix << topic;
        }
        // Must be an ASSERT, because at(camera) below throws when the camera has no entry.
        ASSERT_EQ(contents.wall_depth.count(camera), 1u) << camera;
        const std::vector<static_pixel> pixels = wall_pixels_at(small_rig_size);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Both lists come from wall_pixels_at with the same size, so index i means the same
            // pixel in each. The oracle answers -1 for a pixel whose depth changes over time, and
            // the check for a positive value rejects such a pixel instead of comparing with it.
            const int expected = static_depth_mm(camera, pixels[i], small_rig_size);
            ASSERT_GT(expected, 0);
            EXPECT_EQ(contents.wall_depth.at(camera)[i], expected) << "camera " << camera;
        }
    }
}

TEST(viewer_recording, starts_once_stops_and_downloads_a_recording_of_every_camera) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    const fs::path work = viewer.session->work_dir();

    const http_reply started = http_request(viewer, "POST", "/api/recording/start");
    ASSERT_EQ(started.status, 200) << started.body;
    const json start_state = json::parse(started.body);
    EXPECT_TRUE(start_state["recording"]);
    const std::string name = start_state["name"];
    EXPECT_TRUE(is_recording_name(name)) << name;
    // One at a time.
    const http_reply second = http_request(viewer, "POST", "/api/recording/start");
    EXPECT_EQ(second.status, 409) << second.body;
    // Written under a temporary name until it is finished.
    EXPECT_TRUE(fs::exists(work / (name + ".partial")));
    EXPECT_FALSE(fs::exists(work / name));

    // Waiting here is what lets expect_every_channel demand messages on every topic later; a
    // recording stopped at once might lack some.
    wait_for_state(viewer, has_a_second_of_everything);
    // The answer comes once the queue is written out, which on a loaded
    // machine takes a while.
    const http_reply stopped = http_request(viewer, "POST", "/api/recording/stop", {}, 120s);
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    const json finished = json::parse(stopped.body);
    EXPECT_TRUE(finished["ok"]);
    EXPECT_EQ(finished["name"], name);
    EXPECT_EQ(finished["stopped_by"], "request");
    ASSERT_TRUE(fs::exists(work / name));
    EXPECT_FALSE(fs::exists(work / (name + ".partial")));
    EXPECT_EQ(finished["bytes"].get<uint64_t>(), fs::file_size(work / name));

    // The download is the file, byte for byte.
    const http_reply download = http_request(viewer, "GET", finished["url"], {}, 60s);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"" + name + "\"");
    // Compared inside EXPECT_TRUE so that a mismatch prints the size rather than the whole binary
    // content.
    EXPECT_TRUE(download.body == read_file(work / name)) << download.body.size() << " bytes";
    expect_every_channel(read_recording(work / name));

    // Nothing else is served, and stopping twice is refused.
    expect_refusals(viewer, {{"POST", "/api/recording/stop", 409},
                             {"GET", "/api/recording/file/2", 404},
                             {"GET", "/api/recording/file/0", 404},
                             {"GET", "/api/recording/file/1/../../../etc/passwd", 404},
                             {"GET", "/api/recording/file/%31", 404},
                             {"GET", "/api/recording/file/" + name, 404},
                             {"GET", "/api/recording/start", 405},
                             {"POST", "/api/recording", 405},
                             {"POST", "/api/recording/file/1", 405},
                             {"POST", "/api/recording/other", 404}});
    // A second recording gets a name of its own.
    const http_reply again = http_request(viewer, "POST", "/api/recording/start");
    ASSERT_EQ(again.status, 200) << again.body;
    // The first file is still in the work directory, so a repeated name would put it at risk.
    EXPECT_NE(json::parse(again.body)["name"], name);
    ASSERT_EQ(http_request(viewer, "POST", "/api/recording/stop", {}, 120s).status, 200);
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

// Each case its own test: under a sanitizer one run takes a minute.
struct limit_case {
    // Becomes the end of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> args;
    const char* stopped_by;
};
// googletest finds this by argument type and prints the name instead of the struct's raw bytes.
void PrintTo(const limit_case& c, std::ostream* out) {
    *out << c.name;
}
class viewer_recording_limit : public testing::TestWithParam<limit_case> {};

TEST_P(viewer_recording_limit, ends_the_recording_by_itself_with_a_whole_file) {
    const limit_case& limit = GetParam();
    std::vector<std::string> args = {"--listen", "127.0.0.1:0"};
    args.insert(args.end(), limit.args.begin(), limit.args.end());
    running_viewer viewer = start_viewer(args, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    ASSERT_EQ(http_request(viewer, "POST", "/api/recording/start").status, 200);
    // Both flags default to true, so a state lacking either counts as not yet finished. No stop
    // request is sent: the wait ends only when the limit has closed the recording and "last"
    // describes it.
    const json state = wait_for_state(viewer, [](const json& s) {
        return !s.value("recording", true) && !s.value("finishing", true) && s["last"].is_object();
    });
    const json& last = state["last"];
    EXPECT_EQ(last["stopped_by"], limit.stopped_by);
    EXPECT_TRUE(last["ok"]);
    const fs::path file = viewer.session->work_dir() / last["name"].get<std::string>();
    ASSERT_TRUE(fs::exists(file));
    const recording_contents contents = read_recording(file);
    // Wholeness is checked but not the topics, since a limit may strike before every stream has
    // delivered.
    EXPECT_TRUE(contents.read_to_end) << contents.error;
    EXPECT_TRUE(contents.has_summary);
    EXPECT_EQ(http_request(viewer, "GET", last["url"], {}, 60s).status, 200);
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

const limit_case limit_cases[] = {
    {"time", {"--record-max-seconds", "2"}, "time limit"},
    {"size", {"--record-max-mb", "1"}, "size limit"},
};
INSTANTIATE_TEST_SUITE_P(limits, viewer_recording_limit, testing::ValuesIn(limit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct stop_case {
    const char* name;
    // 0 can serve as the marker because kill with signal 0 delivers nothing.
    int signal;  // 0: q and Enter
};
void PrintTo(const stop_case& c, std::ostream* out) {
    *out << c.name;
}
class viewer_recording_end : public testing::TestWithParam<stop_case> {};

TEST_P(viewer_recording_end, finishes_a_running_recording) {
    const stop_case& way = GetParam();
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    const http_reply started = http_request(viewer, "POST", "/api/recording/start");
    ASSERT_EQ(started.status, 200);
    const std::string name = json::parse(started.body)["name"];
    wait_for_state(viewer, has_a_second_of_everything);
    if (way.signal != 0) {
        ::kill(viewer.session->pid(), way.signal);
    } else {
        viewer.session->send("q\n");
    }
    // The process has to be gone before its output is searched and the file opened, as the
    // recording is completed during its shutdown.
    const e2e::run_result result = viewer.session->finish(120s, true);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("camera_viewer: recording saved: " + name), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("stopped by viewer stopping"), std::string::npos);
    expect_every_channel(read_recording(viewer.session->work_dir() / name));
    EXPECT_FALSE(fs::exists(viewer.session->work_dir() / (name + ".partial")));
}

const stop_case stop_cases[] = {{"q", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
INSTANTIATE_TEST_SUITE_P(ways, viewer_recording_end, testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Asked for pieces, the record button writes numbered pieces, each a whole
// file with the recording's head that downloads by its own address; together
// they hold every camera's frames in order, each frame once.
TEST(viewer_recording, in_pieces_writes_whole_numbered_files_that_download_one_by_one) {
    // The small rig: pieces of a megabyte come in a fraction of a second and
    // the queue never holds much.
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    const fs::path work = viewer.session->work_dir();
    // These must not start anything: only one recording can run, so the valid start that follows
    // would then get 409 instead of 200.
    expect_refusals(viewer, {{"POST", "/api/recording/start?split_seconds=0", 400},
                             {"POST", "/api/recording/start?split_mb=big", 400},
                             {"POST", "/api/recording/start?split_seconds=", 400}});
    const http_reply started = http_request(viewer, "POST", "/api/recording/start?split_mb=1");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string name = json::parse(started.body)["name"];
    // Once piece 3 has begun, stopping yields at least the three pieces asserted below.
    wait_for_state(viewer, [](const json& state) { return state.value("piece", 0) >= 3; });
    const http_reply stopped = http_request(viewer, "POST", "/api/recording/stop", {}, 120s);
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    const json finished = json::parse(stopped.body);
    EXPECT_EQ(finished["name"], name);
    const json& pieces = finished["pieces"];
    ASSERT_GE(pieces.size(), 3u) << finished.dump();
    // Drops the five characters of ".mcap", so that the piece number can go between stem and
    // ending.
    const std::string stem = name.substr(0, name.size() - 5);
    std::map<int, std::vector<uint32_t>> frames;  // camera -> sequences, piece after piece
    uint64_t bytes = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        char piece_name[64];
        // Pieces count from 1 and are padded to four digits: i = 0 gives the stem followed by
        // "_0001.mcap".
        std::snprintf(piece_name, sizeof piece_name, "%s_%04zu.mcap", stem.c_str(), i + 1);
        EXPECT_EQ(pieces[i]["name"], piece_name);
        EXPECT_EQ(pieces[i]["url"], "/api/recording/file/" +
                                        std::to_string(finished["id"].get<int>()) + "/" +
                                        std::to_string(i + 1));
        const fs::path file = work / piece_name;
        ASSERT_TRUE(fs::exists(file));
        EXPECT_FALSE(fs::exists(work / (std::string(piece_name) + ".partial")));
        bytes += fs::file_size(file);
        const http_reply download = http_request(viewer, "GET", pieces[i]["url"], {}, 60s);
        ASSERT_EQ(download.status, 200);
        EXPECT_TRUE(download.body == read_file(file)) << piece_name;
        recording::mcap_reader reader;
        ASSERT_TRUE(reader.open(file.string())) << reader.error();
        EXPECT_TRUE(reader.has_summary()) << piece_name;
        EXPECT_NE(reader.find_channel("/device_list"), nullptr) << piece_name;
        recording::message_view message;
        int heads = 0;
        while (reader.next(message)) {
            const std::string& topic = message.channel->topic;
            // One device list plus device_info and settings for each of two cameras makes 1 + 2 *
            // 2 = 5. The exact count also catches a head written twice into a piece.
            heads += topic == "/device_list" || topic.ends_with("/device_info") ||
                     topic.ends_with("/settings");
            if (topic.ends_with("/frame_info")) {
                // "/camera_" is eight characters long, so index 8 holds the camera's digit; this
                // works for single-digit cameras.
                frames[topic[8] - '0'].push_back(message.sequence);
            }
        }
        EXPECT_EQ(reader.error(), "");
        EXPECT_EQ(heads, 5) << piece_name << ": the device list and two cameras' records";
    }
    EXPECT_EQ(finished["bytes"].get<uint64_t>(), bytes);
    // In pieces, the recording's plain name is only a label and no file carries it.
    EXPECT_FALSE(fs::exists(work / name));
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& [camera, sequences] : frames) {
        for (std::size_t i = 1; i < sequences.size(); ++i) {
            // The lists run on across pieces, so a frame repeated or out of order at a boundary
            // fails here as well. Gaps in the sequence are accepted.
            ASSERT_GT(sequences[i], sequences[i - 1]) << "camera " << camera << " at " << i;
        }
    }
    const std::string id = std::to_string(finished["id"].get<int>());
    expect_refusals(
        viewer,
        {{"GET", "/api/recording/file/" + id + "/0", 404},
         {"GET", "/api/recording/file/" + id + "/" + std::to_string(pieces.size() + 1), 404},
         {"GET", "/api/recording/file/" + id + "/1/2", 404}});
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

TEST(viewer_recording, needs_the_token_and_the_pages_own_origin_as_every_request) {
    running_viewer viewer = start_viewer({"--listen", "127.0.0.2:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    ASSERT_FALSE(viewer.token.empty());
    const std::string cookie = "Cookie: camera_viewer_token=" + viewer.token;
    const std::string wrong(64, '0');
    const struct {
        const char* name;
        const char* method;
        const char* target;
        std::vector<std::string> headers;
    } refused[] = {
        {"start without token", "POST", "/api/recording/start", {}},
        {"start with a wrong token",
         "POST",
         "/api/recording/start",
         {"Cookie: camera_viewer_token=" + wrong}},
        {"state without token", "GET", "/api/recording", {}},
        {"download without token", "GET", "/api/recording/file/1", {}},
        {"start from another site",
         "POST",
         "/api/recording/start",
         {cookie, "Origin: http://attacker.example"}},
    };
    for (const auto& request : refused) {
        // The last row carries the valid cookie, so its 403 can only come from the foreign Origin.
        EXPECT_EQ(http_request(viewer, request.method, request.target, request.headers).status, 403)
            << request.name;
    }
    const http_reply state = http_request(viewer, "GET", "/api/recording", {cookie});
    ASSERT_EQ(state.status, 200);
    EXPECT_FALSE(json::parse(state.body)["recording"]) << "a refused request started one";

    // With the token it records, and the download needs the token too.
    ASSERT_EQ(http_request(viewer, "POST", "/api/recording/start", {cookie}).status, 200);
    const http_reply stopped = http_request(viewer, "POST", "/api/recording/stop", {cookie}, 120s);
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    const std::string url = json::parse(stopped.body)["url"];
    // The same address is fetched without and then with the cookie, so the cookie alone makes the
    // difference.
    EXPECT_EQ(http_request(viewer, "GET", url).status, 403);
    EXPECT_EQ(http_request(viewer, "GET", url, {cookie}, 60s).status, 200);
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

}  // namespace
