// camera_viewer in a real browser: Debian's chromium, headless, driven by
// puppeteer-core (browser_check.mjs), against the virtual camera's rig (the
// small one: chromium draws its point clouds in software, which at the default
// rig's 640 x 480 made this the costliest test of the suite): every view, a
// snapshot and a recording downloaded through the page's buttons.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "frame_hash.h"
#include "mcap_reader.h"
#include "scene_oracle.h"
#include "viewer_checks.h"
#include "viewer_client.h"

namespace {

using namespace viewer_test;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The hash of a 16-bit PGM's values as the library held them (little-endian);
// 0 for a file that is not a 16-bit PGM of the small rig's size.
uint64_t pgm_values_hash(const std::string& file) {
    const std::string header = "P5\n" + std::to_string(small_rig_size.width) + " " +
                               std::to_string(small_rig_size.height) + "\n65535\n";
    const std::size_t pixels = static_cast<std::size_t>(small_rig_size.width) *
                               static_cast<std::size_t>(small_rig_size.height);
    if (!file.starts_with(header) || file.size() != header.size() + pixels * 2u) {
        return 0;
    }
    std::string values = file.substr(header.size());
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        std::swap(values[i], values[i + 1]);  // PGM stores the high byte first
    }
    return frame_hash(values.data(), values.size());
}

// The frame tap's hashes: "handle frame_id depth amp rgb" per frame.
std::map<std::pair<uint64_t, int>, std::array<std::string, 3>> read_tap(const fs::path& path) {
    std::map<std::pair<uint64_t, int>, std::array<std::string, 3>> frames;
    std::ifstream in(path);
    uint64_t handle = 0;
    int frame_id = 0;
    std::array<std::string, 3> hashes;
    while (in >> handle >> frame_id >> hashes[0] >> hashes[1] >> hashes[2]) {
        frames[{handle, frame_id}] = hashes;
    }
    return frames;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

TEST(viewer_browser, shows_every_view_and_downloads_the_delivered_frame) {
    e2e::run_options options;
    options.strict = false;  // the browser's pace, not the strict library's copying, is tested
    options.env["LD_PRELOAD"] = FRAME_TAP_LIBRARY;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The tap is preloaded before the sanitizer's run time; that order is fine here.
    options.env["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    // A relative path: the viewer runs in the session's working directory.
    options.env["FRAME_TAP_LOG"] = "frame_tap.log";
    running_viewer viewer =
        start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario(), options);
    ASSERT_TRUE(viewer.session);
    const fs::path work = viewer.session->work_dir();
    const fs::path downloads = work / "downloads";
    fs::create_directories(downloads);
    const fs::path screenshot = work / "camera_viewer.png";

    std::vector<std::string> command = {"node", VIEWER_TEST_DIR "/browser_check.mjs", viewer.url,
                                        downloads.string(), screenshot.string()};
    const std::vector<static_pixel> pixels = wall_pixels_at(small_rig_size);
    for (const static_pixel pixel : pixels) {
        command.push_back(std::to_string(pixel.col) + "," + std::to_string(pixel.row));
    }
    const command_result browser = run_command(command, std::chrono::seconds(170));
    ASSERT_FALSE(browser.timed_out) << browser.err;
    ASSERT_EQ(browser.exit_code, 0) << browser.err;
    const json seen = json::parse(browser.out);
    ASSERT_TRUE(seen["errors"].empty()) << seen["errors"].dump(2) << browser.err;
    EXPECT_EQ(seen["pageStatus"], 200);

    // Every view of both cameras drew frames.
    ASSERT_EQ(seen["stats"].size(), 2u);
    for (const json& views : seen["stats"]) {
        for (const char* view : {"depth", "amplitude", "rgb", "points"}) {
            EXPECT_GE(views[view]["drawn"].get<int>(), 5) << view;
            EXPECT_GT(views[view]["lastFrameId"].get<int>(), 0) << view;
        }
    }
    for (int camera = 0; camera < 2; ++camera) {
        // The depth under known pixels is the scene's, in millimetres.
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const int expected = static_depth_mm(camera, pixels[i], small_rig_size);
            ASSERT_GT(expected, 0);
            EXPECT_EQ(seen["depth"][camera][i], expected) << "camera " << camera;
        }
        // The point cloud was drawn, the timeline starts with the open event,
        // and the IMU plot got samples.
        EXPECT_GT(seen["cloudPixels"][camera].get<int>(), 2000) << camera;
        const std::string timeline = seen["timelines"][camera];
        EXPECT_NE(timeline.find("Opened but not streamed (1)"), std::string::npos) << timeline;
        EXPECT_NE(timeline.find("Turned on and started stream (2)"), std::string::npos);
        EXPECT_GT(seen["imuSamples"][camera].get<int>(), 20);
    }

    // Stop the viewer, so the tap has written every frame it saw.
    const e2e::run_result result = viewer.session->finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;

    // The downloaded snapshot holds exactly what the library delivered.
    const int frame_id = seen["snapshot"]["frame_id"];
    const std::string prefix = "VC-7A01_" + std::to_string(frame_id) + "_";
    const auto tap = read_tap(work / "frame_tap.log");
    const auto delivered = tap.find({4097, frame_id});
    ASSERT_NE(delivered, tap.end()) << "frame " << frame_id << " not seen by the tap";
    EXPECT_EQ(hex(pgm_values_hash(read_file(downloads / (prefix + "depth.pgm")))),
              delivered->second[0]);
    EXPECT_EQ(hex(pgm_values_hash(read_file(downloads / (prefix + "amp.pgm")))),
              delivered->second[1]);
    const cv::Mat rgb =
        cv::imread((downloads / (prefix + "rgb.png")).string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    EXPECT_EQ(hex(frame_hash(rgb.data, rgb.total() * rgb.elemSize())), delivered->second[2]);
    EXPECT_TRUE(read_file(downloads / (prefix + "xyz.pcd")).starts_with("# .PCD v0.7"));

    // The record button's download is the recording the viewer wrote, whole.
    const std::string recording_name = seen["recording"]["name"];
    EXPECT_EQ(seen["recordButton"], "Stop recording");
    EXPECT_NE(seen["recordStatus"].get<std::string>().find(recording_name), std::string::npos)
        << seen["recordStatus"];
    const std::string downloaded = read_file(downloads / recording_name);
    // More than a few frames: 1 MB at the default rig's size, a sixteenth at
    // the small rig's (a second of every stream is about eight times that).
    EXPECT_GT(downloaded.size(), 1000000u / 16u);
    EXPECT_TRUE(downloaded == read_file(work / recording_name)) << downloaded.size() << " bytes";
    recording::mcap_reader reader;
    ASSERT_TRUE(reader.open((downloads / recording_name).string())) << reader.error();
    EXPECT_TRUE(reader.has_summary());
    EXPECT_TRUE(reader.find_channel("/camera_1/rgb") != nullptr);

    // The page as a user sees it, for the README.
    std::error_code ec;
    fs::copy_file(screenshot, fs::path(PROJECT_BINARY_DIR) / "camera_viewer_screenshot.png",
                  fs::copy_options::overwrite_existing, ec);
}

}  // namespace
