// camera_viewer's stream and snapshot requests, read by a program instead of a
// browser: what every client is sent, and that depth arrives losslessly. Tests
// of the default rig's pictures serve it; the others serve the small rig.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "scene_oracle.h"
#include "viewer_checks.h"
#include "viewer_client.h"
#include "wire_format.h"

namespace {

using namespace viewer_test;
using json = nlohmann::json;

// What a client saw of each camera.
struct camera_seen {
    std::set<int> statuses;
    std::map<channel, int> frames;
    // Kept whole, header included, so that a test can parse the header again and inflate what
    // follows it.
    std::string depth;  // the last depth message
    // Null until the first algorithm message; a later one replaces it.
    json algorithm;
    int imu_samples = 0;
};

struct stream_seen {
    json hello;
    std::array<camera_seen, 2> cameras;
};

// Reads until `enough` says so or the deadline passes.
template <typename Enough>
bool read_stream(stream_client& client, stream_seen& seen, Enough enough,
                 std::chrono::seconds timeout = 20s) {
    // The deadline is only looked at between messages, and one read may wait 5 s, so a call can
    // outlast its timeout by about that much.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string message;
    bool binary = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.read(message, binary, 5s)) {
            return false;
        }
        if (binary) {
            frame_header header;
            EXPECT_TRUE(read_frame_header(message, header));
            // Guards the array index: a header naming a camera beyond the two is skipped, not
            // stored.
            if (header.camera < seen.cameras.size()) {
                camera_seen& camera = seen.cameras[header.camera];
                ++camera.frames[header.stream];
                if (header.stream == channel::depth) {
                    camera.depth = message;
                }
            }
        } else {
            const json value = json::parse(message);
            const std::string type = value.at("type");
            if (type == "hello") {
                seen.hello = value;
            } else if (value.contains("camera") && value["camera"] < 2) {
                camera_seen& camera = seen.cameras[value["camera"].get<int>()];
                if (type == "status") {
                    camera.statuses.insert(value["status"].get<int>());
                } else if (type == "imu") {
                    camera.imu_samples += int(value["samples"].size());
                } else if (type == "algorithm") {
                    camera.algorithm = value;
                }
            }
        }
        // Asked after every message, so the reading stops with the message that completes the
        // condition and later ones stay unread for the next call.
        if (enough(seen)) {
            return true;
        }
    }
    return false;
}

// Waits until both cameras have shown everything, then decodes the last depth message of each and
// compares known wall pixels with the scene's own distances. Only after that is the viewer
// stopped, because the list of library calls comes with the finished run.
TEST(viewer_stream, carries_every_channel_of_both_cameras_with_depth_in_millimetres) {
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(viewer.session);
    stream_client client;
    ASSERT_TRUE(client.connect(viewer.host, viewer.port));
    stream_seen seen;
    // True once each camera has sent three frames on each of the four channels, 20 IMU samples and
    // both statuses 1 and 2, and the greeting has come. The count() test has to precede at(),
    // which throws for a channel not seen yet.
    const auto all_seen = [](const stream_seen& s) {
        for (const camera_seen& camera : s.cameras) {
            for (channel c : {channel::depth, channel::amplitude, channel::rgb, channel::points}) {
                if (camera.frames.count(c) == 0 || camera.frames.at(c) < 3) {
                    return false;
                }
            }
            if (camera.imu_samples < 20 || camera.statuses.count(1) == 0 ||
                camera.statuses.count(2) == 0) {
                return false;
            }
        }
        return !s.hello.is_null();
    };
    ASSERT_TRUE(read_stream(client, seen, all_seen)) << viewer.session->output_so_far();

    ASSERT_EQ(seen.hello["cameras"].size(), 2u);
    EXPECT_EQ(seen.hello["cameras"][0]["id"], "VC-7A01");
    EXPECT_EQ(seen.hello["cameras"][1]["ip"], "192.168.100.82");
    for (int camera = 0; camera < 2; ++camera) {
        frame_header header;
        const std::string& depth = seen.cameras[camera].depth;
        ASSERT_TRUE(read_frame_header(depth, header));
        ASSERT_EQ(header.encoding, payload_encoding::deflate);
        ASSERT_EQ(header.width, 640);
        ASSERT_EQ(header.height, 480);
        ASSERT_EQ(header.value_bytes, 2);
        std::string values;
        // The payload begins right behind the fixed-size header; 640 x 480 values of 2 bytes make
        // 614400 bytes once inflated.
        ASSERT_TRUE(inflate_bytes(std::string_view(depth).substr(frame_header_bytes),
                                  640u * 480u * 2u, values));
        for (const static_pixel pixel : wall_pixels) {
            const int expected = static_depth_mm(camera, pixel);
            ASSERT_GT(expected, 0) << "the pixel must show the same wall at every time";
            uint16_t value = 0;
            // Rows are stored one after the other: row 1, column 2 is value 642, at byte 1284.
            // Copying the two bytes avoids reading a uint16_t through a char pointer.
            std::memcpy(&value, values.data() + 2 * (pixel.row * 640 + pixel.col), 2);
            EXPECT_EQ(value, expected) << "camera " << camera << " col " << pixel.col;
        }
    }
    const e2e::run_result result = viewer.session->finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Every camera stopped and closed, the callbacks gone before.
    for (const char* handle : {"4097", "4098"}) {
        EXPECT_TRUE(e2e::has_ordered_calls(
            result.calls,
            {std::string("DcUnregisterImuDataCallback ") + handle,
             std::string("DcUnregisterCameraStatusCallback ") + handle,
             std::string("DcStopStream ") + handle, std::string("DcCloseDevice ") + handle}))
            << handle;
    }
    // The error output is searched too, since a message of the strict library there must fail the
    // test even when the exit code is 0.
    EXPECT_EQ(result.err.find("vcam: strict"), std::string::npos) << result.err;
}

TEST(viewer_stream, carries_obstacle_and_pallet_results_in_algorithm_modes) {
    // Camera 0 in obstacle mode with a scripted result whose box count is
    // beyond what may be read; camera 1 in pallet mode with the scene's result.
    const std::string scenario = R"({
      "cameras": [
        { "settings": { "1065": 4 }, "then": "repeat",
          "frames": [ { "app_result": { "kind": 19, "obstacle": { "state": 0, "number_box": 4294967295,
              "boxes": [ { "box_2d": [10, 20, 110, 220], "type_name": "carton" } ] } } } ] },
        { "settings": { "1065": 2 } } ] })";
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, scenario);
    ASSERT_TRUE(viewer.session);
    stream_client client;
    ASSERT_TRUE(client.connect(viewer.host, viewer.port));
    stream_seen seen;
    // One wait covers both cameras because their results share the stream and may arrive in either
    // order.
    ASSERT_TRUE(read_stream(client, seen, [](const stream_seen& s) {
        return !s.cameras[0].algorithm.is_null() && !s.cameras[1].algorithm.is_null();
    }));
    const json& obstacle = seen.cameras[0].algorithm;
    EXPECT_EQ(obstacle["kind"], 19);
    EXPECT_EQ(obstacle["state"], 0);
    // The largest 32-bit unsigned value goes through unchanged, so the reported count and the
    // length of the list differ on purpose: 4294967295 against 10. Read as a signed 32-bit number
    // it would turn into -1.
    EXPECT_EQ(obstacle["number_box"], 4294967295u);
    ASSERT_EQ(obstacle["boxes"].size(), 10u);  // never more than 10 entries are read
    EXPECT_EQ(obstacle["boxes"][0]["type_name"], "carton");
    // The scripted box is 10, 20, 110, 220; checking its first and last numbers as x_min and y_max
    // shows that the order of the corners is kept.
    EXPECT_EQ(obstacle["boxes"][0]["x_min"], 10.0);
    EXPECT_EQ(obstacle["boxes"][0]["y_max"], 220.0);
    const json& pallet = seen.cameras[1].algorithm;
    EXPECT_EQ(pallet["kind"], 17);
    for (const char* field : {"ret", "x", "y", "yaw"}) {
        EXPECT_TRUE(pallet.contains(field)) << field;
    }
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

// Counts the depth frames of camera 0 in three phases: two arrive unasked, none during 3 s of
// silence from the client, and one after a single acknowledgement. The ids collected in depth_ids
// carry over from phase to phase, so the order of the steps matters.
TEST(viewer_stream, sends_a_channel_two_frames_ahead_of_the_acknowledgements_and_then_the_newest) {
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    stream_client client;
    // Switched off before connecting, so that no frame is acknowledged on the client's own
    // account; that would let further frames through and spoil the count.
    client.set_auto_ack(false);
    ASSERT_TRUE(client.connect(viewer.host, viewer.port));
    // Without acknowledgements: two depth frames of camera 0, then nothing
    // more of that channel however long the client waits (the IMU batches
    // that keep coming are not frames).
    std::vector<int> depth_ids;
    std::string message;
    bool binary = false;
    // Reads until `done` or the deadline; IMU batches keep arriving every
    // 50 ms, so a read never waits long.
    const auto read_until = [&](auto done, std::chrono::milliseconds how_long) {
        const auto until = std::chrono::steady_clock::now() + how_long;
        // done() is asked before the read, so once the condition holds no further message is taken
        // from the connection.
        while (!done() && std::chrono::steady_clock::now() < until &&
               client.read(message, binary, 10s)) {
            frame_header header;
            if (binary && read_frame_header(message, header) && header.camera == 0 &&
                header.stream == channel::depth) {
                depth_ids.push_back(header.frame_id);
            }
        }
    };
    read_until([&] { return depth_ids.size() >= 2; }, 20s);
    ASSERT_EQ(depth_ids.size(), 2u);
    // The condition never holds, so this reads for the full 3 s. It has to keep reading: a third
    // frame would otherwise sit unnoticed in the connection.
    read_until([] { return false; }, 3s);
    ASSERT_EQ(depth_ids.size(), 2u) << "a third frame came without an acknowledgement";
    // One acknowledgement lets one more through: the newest frame, not the
    // next one after those sent.
    ASSERT_TRUE(client.write_text("ack 0 0"));
    read_until([&] { return depth_ids.size() >= 3; }, 10s);
    ASSERT_EQ(depth_ids.size(), 3u);
    // At 30 frames a second about 90 ids pass in 3 s. A viewer that queued frames would send the
    // id right after depth_ids[1], so a gap of more than 10 tells the two apart even on a slow
    // machine.
    EXPECT_GT(depth_ids[2], depth_ids[1] + 10) << "3 s of frames lie between them";
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

// Each way of stopping gets a viewer of its own, since it ends the one it is tried on. All four
// must lead to the same result: exit code 0, the closing message, and for each camera a stopped
// stream before a closed device.
TEST(viewer_end, q_end_of_input_sigint_and_sigterm_each_stop_and_close_every_camera) {
    const struct {
        const char* name;
        int signal;  // 0: standard input
        // Null means that the input is closed without a word. The empty strings of the signal rows
        // are not sent, because the signal is looked at first.
        const char* input;
    } ways[] = {
        {"q and Enter", 0, "x\nq\n"},
        {"end of input", 0, nullptr},
        {"SIGINT", SIGINT, ""},
        {"SIGTERM", SIGTERM, ""},
    };
    for (const auto& way : ways) {
        running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario());
        ASSERT_TRUE(viewer.session) << way.name;
        stream_client client;
        // The client stays connected while the viewer stops, so the shutdown has to cope with an
        // open stream.
        ASSERT_TRUE(client.connect(viewer.host, viewer.port));
        // Stays true for q and for the signals, so that the end of the input cannot be what
        // stopped the viewer in those cases.
        bool keep_input_open = true;
        if (way.signal != 0) {
            ::kill(viewer.session->pid(), way.signal);
        } else if (way.input != nullptr) {
            viewer.session->send(way.input);
        } else {
            keep_input_open = false;
        }
        const e2e::run_result result = viewer.session->finish(20s, keep_input_open);
        EXPECT_EQ(result.exit_code, 0) << way.name << "\n" << result.err;
        EXPECT_NE(result.out.find("camera_viewer: stopped"), std::string::npos) << way.name;
        // The order is checked for each camera by itself; nothing is asked about the order between
        // the two.
        for (const char* handle : {"4097", "4098"}) {
            EXPECT_TRUE(e2e::has_ordered_calls(
                result.calls,
                {std::string("DcStopStream ") + handle, std::string("DcCloseDevice ") + handle}))
                << way.name << " " << handle;
        }
    }
}

// Started as a service is (standard input /dev/null, as a service manager,
// `nohup` or `cmd </dev/null &` give it), the viewer does not read its input,
// says so, and serves until SIGTERM.
TEST(viewer_end, without_a_terminal_serves_until_sigterm) {
    {
        const char* name = "/dev/null";
        e2e::run_options options;
        options.input = e2e::input_kind::null_device;
        running_viewer viewer =
            start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario(), options);
        ASSERT_TRUE(viewer.session) << name;
        EXPECT_NE(viewer.session->output_so_far().find(
                      "camera_viewer: SIGINT or SIGTERM to stop (standard input is not a "
                      "terminal and is not read)\n"),
                  std::string::npos)
            << name;
        // Well after its input ended it still streams both cameras.
        stream_client client;
        ASSERT_TRUE(client.connect(viewer.host, viewer.port)) << name;
        stream_seen seen;
        // At 30 frames a second, 45 depth frames take about 1.5 s. A viewer that took the end of
        // /dev/null for a request to stop would not get that far on both cameras.
        EXPECT_TRUE(read_stream(client, seen, [](const stream_seen& s) {
            return s.cameras[0].frames.count(channel::depth) &&
                   s.cameras[0].frames.at(channel::depth) >= 45 &&
                   s.cameras[1].frames.count(channel::depth) &&
                   s.cameras[1].frames.at(channel::depth) >= 45;
        })) << name;
        ::kill(viewer.session->pid(), SIGTERM);
        const e2e::run_result result = viewer.session->finish(20s, true);
        EXPECT_FALSE(result.timed_out) << name;
        EXPECT_EQ(result.exit_code, 0) << name << "\n" << result.err;
        EXPECT_NE(result.out.find("camera_viewer: stopped"), std::string::npos) << name;
    }
}

// "name{labels}" -> value of every sample of a /metrics page.
std::map<std::string, double> metric_samples(const std::string& page) {
    std::map<std::string, double> samples;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            // Split at the last space, because a label's value may contain spaces itself. A line
            // such as recording_active{tool="camera_viewer"} 0 gives everything before the space
            // as the key and 0 as the value. This relies on samples without a timestamp behind the
            // value, and std::stod throws if no number follows.
            const std::size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
    return samples;
}

// GET /metrics (the Prometheus text format) and GET /healthz, behind the
// same token as every other request when the viewer listens off loopback.
TEST(viewer_health, serves_metrics_and_healthz_behind_the_access_rules) {
    // The whole 127.x.x.x range reaches the local machine on Linux, but at this address the viewer
    // hands out a token, so the access rules can be tested without a real network interface.
    running_viewer viewer = start_viewer({"--listen", "127.0.0.2:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    ASSERT_FALSE(viewer.token.empty());
    const std::string cookie = "Cookie: camera_viewer_token=" + viewer.token;
    // Refused both without the token and with a valid token sent from a foreign origin: the cookie
    // alone is not enough.
    for (const char* path : {"/metrics", "/healthz"}) {
        EXPECT_EQ(http_request(viewer, "GET", path).status, 403) << path;
        EXPECT_EQ(
            http_request(viewer, "GET", path, {cookie, "Origin: http://attacker.example"}).status,
            403)
            << path;
    }
    // Samples are looked up by their full text, so the names, order and quoting of the labels must
    // match the page exactly.
    const std::string depth1 =
        R"(camera_frames_delivered_total{camera="1",ip="192.168.100.82",stream="depth"})";
    const http_reply first = http_request(viewer, "GET", "/metrics", {cookie});
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::map<std::string, double> before = metric_samples(first.body);
    ASSERT_EQ(before.count(depth1), 1u) << first.body;
    EXPECT_EQ(before.at(R"(recording_active{tool="camera_viewer"})"), 0);
    // The counters go on rising while frames come, and never go back.
    std::map<std::string, double> after;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        // The page is fetched at least once and then again until 15 more depth frames are counted,
        // about half a second's worth at 30 a second. If the sample is missing, operator[] gives 0
        // and the loop tries on until the deadline.
        after = metric_samples(http_request(viewer, "GET", "/metrics", {cookie}).body);
    } while (after[depth1] < before.at(depth1) + 15 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GE(after[depth1], before.at(depth1) + 15);
    for (const auto& [name, value] : before) {
        // Only counters, which end in _total by Prometheus convention, must not fall; other
        // samples may go either way. A counter that vanished from the later page reads as 0 and
        // fails here if it had been above that.
        if (name.find("_total") != std::string::npos) {
            EXPECT_GE(after[name], value) << name;
        }
    }
    const http_reply health = http_request(viewer, "GET", "/healthz", {cookie});
    EXPECT_EQ(health.status, 200) << health.body;
    EXPECT_NE(health.body.find("camera 1 (192.168.100.82): delivering"), std::string::npos)
        << health.body;
    // Sent with the cookie, so that the answer is about the method and not the 403 of a request
    // without a token.
    EXPECT_EQ(http_request(viewer, "POST", "/metrics", {cookie}).status, 405);
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

// Takes a snapshot of camera 1, fetches files through the links in its listing, then takes a
// second one and expects an old link to be gone. The requests that must be refused come last.
TEST(viewer_snapshot, lists_four_files_of_one_frame_and_serves_only_the_newest) {
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(viewer.session);
    const http_reply first = http_request(viewer, "POST", "/api/snapshot?camera=1");
    ASSERT_EQ(first.status, 200) << first.body;
    const json listing = json::parse(first.body);
    EXPECT_EQ(listing["camera"], 1);
    const int frame_id = listing["frame_id"];
    std::vector<std::string> names;
    for (const json& file : listing["files"]) {
        // Kept in the order of the listing, which is part of the check: the links below are picked
        // by position, 0 for the depth image and 3 for the point cloud.
        names.push_back(file["name"]);
    }
    const std::string prefix = "VC-7A02_" + std::to_string(frame_id) + "_";
    EXPECT_EQ(names, (std::vector<std::string>{prefix + "depth.pgm", prefix + "amp.pgm",
                                               prefix + "rgb.png", prefix + "xyz.pcd"}));
    const http_reply depth = http_request(viewer, "GET", listing["files"][0]["url"]);
    ASSERT_EQ(depth.status, 200);
    EXPECT_TRUE(depth.body.starts_with("P5\n640 480\n65535\n")) << depth.body.substr(0, 20);
    // The header takes 17 bytes: 3 for "P5", 8 for "640 480" and 6 for "65535", each with its line
    // end. With 614400 bytes of values the file has 614417.
    EXPECT_EQ(depth.body.size(), 17u + 640u * 480u * 2u);
    EXPECT_EQ(depth.header("content-disposition"),
              "attachment; filename=\"" + prefix + "depth.pgm\"");
    const http_reply pcd = http_request(viewer, "GET", listing["files"][3]["url"]);
    EXPECT_TRUE(pcd.body.starts_with("# .PCD v0.7")) << pcd.body.substr(0, 40);

    // A newer snapshot of the camera replaces the old one's files.
    ASSERT_EQ(http_request(viewer, "POST", "/api/snapshot?camera=1").status, 200);
    EXPECT_EQ(http_request(viewer, "GET", listing["files"][0]["url"]).status, 404);

    // A camera that is missing, malformed or out of range gives 400; 2 is one past the last index,
    // and 0x1 must not pass as a number. The GET names a valid camera, so its 405 comes from the
    // method alone. Paths that lead to no file or service give 404.
    expect_refusals(viewer, {{"POST", "/api/snapshot?camera=2", 400},
                             {"POST", "/api/snapshot?camera=-1", 400},
                             {"POST", "/api/snapshot?camera=0x1", 400},
                             {"POST", "/api/snapshot", 400},
                             {"GET", "/api/snapshot?camera=0", 405},
                             {"GET", "/api/snapshot/1/999/0", 404},
                             {"GET", "/api/snapshot/1/1/99", 404},
                             {"GET", "/api/snapshot/a/b/c", 404},
                             {"GET", "/api/nothing", 404}});
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

}  // namespace
