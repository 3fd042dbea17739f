// What both tools serve at /metrics and /healthz: the text format's lines
// and escapes, the page's families, and the rule that says a camera has
// stopped delivering.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "camera_metrics.h"
#include "metrics_page.h"
#include "metrics_text.h"

namespace {

// Time stamps and limits in these tests are in nanoseconds, so 43 * ms is 43,000,000.
constexpr int64_t ms = 1'000'000;

TEST(MetricsText, EscapesLabelValuesAndHelpAndWritesNumbersInFull) {
    EXPECT_EQ(escape_label_value("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
    metrics_text page;
    page.family("x_total", metrics_text::kind::counter, "help with \\ and\nline");
    // The largest 64-bit count, 2^64 - 1. A double cannot hold it exactly, so the full digits
    // appear only if the value stays an integer all the way to the text.
    page.sample({{"ip", "1.2.3.4"}, {"name", "q\"uote"}}, uint64_t{18446744073709551615u});
    page.family("y", metrics_text::kind::gauge, "a gauge");
    // An empty label list must leave out the braces altogether: the line is "y -1", not "y{} -1".
    page.sample({}, int64_t{-1});
    page.sample({{"k", "v"}}, 0.25);
    EXPECT_EQ(page.text(),
              "# HELP x_total help with \\\\ and\\nline\n"
              "# TYPE x_total counter\n"
              "x_total{ip=\"1.2.3.4\",name=\"q\\\"uote\"} 18446744073709551615\n"
              "# HELP y a gauge\n"
              "# TYPE y gauge\n"
              "y -1\n"
              "y{k=\"v\"} 0.25\n");
}

// Builds a frame in which only the null or non-null pixel pointers tell which streams are present;
// sizes stay zero. The buffer is static so the pointers stay valid after the return.
TqFrameData frame_with(bool depth, bool amplitude, bool rgb) {
    static uint16_t pixels[4];
    TqFrameData frame{};
    frame.depth_data.frame_data = depth ? pixels : nullptr;
    frame.amp_data.frame_data = amplitude ? pixels : nullptr;
    frame.rgb_data.frame_data = rgb ? pixels : nullptr;
    return frame;
}

// Every line of the page: a HELP and TYPE line per family before its
// samples, each family once, and the counts as counted.
TEST(MetricsPage, HoldsEveryFamilyOnceWithTheCounts) {
    camera_metrics first(0, "192.168.100.81", 0);
    // This camera gets no events, so its last status must read -1. The quotes in its address check
    // that labels are escaped on the page too.
    camera_metrics second(3, "10.0.0.\"3\"", 0);
    // The flag after the frame counts towards the points stream: false here and true in the next
    // call gives 1 delivered, while depth reaches 2 and amplitude 1.
    first.frame_delivered(frame_with(true, true, false), false, 10 * ms);
    first.frame_delivered(frame_with(true, false, false), true, 43 * ms);
    first.frame_dropped(frame_with(true, false, false), true);
    first.imu_delivered();
    first.status_event(2);
    recording::queue_item imu;
    imu.type = recording::queue_item::kind::imu;
    first.item_written(imu);
    recording_figures figures;
    figures.recording = true;
    figures.piece = 4;
    // Larger than 32 bits can hold, so a narrowed byte count would show.
    figures.file_bytes = 123456789012;
    figures.queue_bytes = 5;
    figures.queue_capacity_bytes = 268435456;
    const std::string page = metrics_page("camera_recorder", {&first, &second}, figures, 50 * ms);

    std::map<std::string, int> help, type;
    std::map<std::string, std::string> values;
    std::istringstream lines(page);
    std::string line;
    std::string family;
    // Groups are the name, the optional label block and the value. The label block ends at the
    // first closing brace, so label values here must not contain one.
    const std::regex sample(R"(^([a-z_]+)(\{[^}]*\})? (\S+)$)");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (line.starts_with("# HELP ")) {
            // The prefix "# HELP " is 7 characters long; the name runs from there to the next
            // space.
            family = line.substr(7, line.find(' ', 7) - 7);
            ++help[family];
        } else if (line.starts_with("# TYPE ")) {
            ++type[line.substr(7, line.find(' ', 7) - 7)];
        } else {
            // An assert rather than an expect, because the groups used below mean nothing without
            // a match.
            ASSERT_TRUE(std::regex_match(line, match, sample)) << line;
            EXPECT_EQ(match[1], family) << "a sample outside its family: " << line;
            values[std::string(match[1]) + std::string(match[2])] = match[3];
        }
    }
    for (const auto& [name, count] : help) {
        EXPECT_EQ(count, 1) << name;
        // A family without a TYPE line gets 0 from the map lookup and fails here.
        EXPECT_EQ(type[name], 1) << name;
        if (name.ends_with("_total")) {
            EXPECT_NE(page.find("# TYPE " + name + " counter"), std::string::npos) << name;
        }
    }
    // Ends inside the open quote of the stream label; each lookup adds the stream name and the
    // closing quote and brace. A missing sample reads as an empty string and fails the comparison.
    const std::string camera0 = R"({camera="0",ip="192.168.100.81",stream=")";
    EXPECT_EQ(values["camera_frames_delivered_total" + camera0 + "depth\"}"], "2");
    EXPECT_EQ(values["camera_frames_delivered_total" + camera0 + "amplitude\"}"], "1");
    EXPECT_EQ(values["camera_frames_delivered_total" + camera0 + "rgb\"}"], "0");
    EXPECT_EQ(values["camera_frames_delivered_total" + camera0 + "points\"}"], "1");
    EXPECT_EQ(values["camera_frames_delivered_total" + camera0 + "imu\"}"], "1");
    EXPECT_EQ(values["camera_frames_dropped_total" + camera0 + "points\"}"], "1");
    EXPECT_EQ(values["recording_stream_bytes_total" + camera0 + "imu\"}"],
              std::to_string(sizeof(TqImuData)));
    EXPECT_EQ(values[R"(camera_last_status{camera="0",ip="192.168.100.81"})"], "2");
    EXPECT_EQ(values[R"(camera_last_status{camera="3",ip="10.0.0.\"3\""})"], "-1");
    // The page is made at 50 ms and the last delivered frame came at 43 ms. The drop in between
    // does not count as a frame.
    EXPECT_EQ(values[R"(camera_seconds_since_last_frame{camera="0",ip="192.168.100.81"})"],
              "0.007");
    EXPECT_EQ(values[R"(recording_piece{tool="camera_recorder"})"], "4");
    EXPECT_EQ(values[R"(recording_file_bytes_total{tool="camera_recorder"})"], "123456789012");
    EXPECT_EQ(values[R"(recording_queue_capacity_bytes{tool="camera_recorder"})"], "268435456");
}

// Delivering while the last frame is no older than five of the camera's own
// intervals (never less than half a second); a camera that never delivered
// gets a grace after the start.
TEST(CameraHealth, StopsDeliveringAfterAFewOfItsFrameIntervals) {
    camera_metrics camera(0, "ip", 0);
    // The camera started at 0, and the grace includes its last nanosecond.
    EXPECT_TRUE(camera.delivering(first_frame_grace_ns));
    EXPECT_FALSE(camera.delivering(first_frame_grace_ns + 1));
    const TqFrameData frame = frame_with(true, false, false);
    int64_t now = 4000 * ms;
    for (int i = 0; i < 50; ++i) {  // 10 frames/s
        now += 100 * ms;
        camera.frame_delivered(frame, false, now);
    }
    // Five intervals of 100 ms equal the half-second minimum, so this rate alone cannot tell the
    // two rules apart; the slower rate below does.
    EXPECT_TRUE(camera.delivering(now + 450 * ms));
    EXPECT_FALSE(camera.delivering(now + 550 * ms));
    // At 2 frames/s five intervals are 2.5 s.
    for (int i = 0; i < 60; ++i) {
        // The same camera slows down, so its limit has to follow the new interval: with the
        // earlier 500 ms limit, the check at 2400 ms would fail.
        now += 500 * ms;
        camera.frame_delivered(frame, false, now);
    }
    EXPECT_TRUE(camera.delivering(now + 2400 * ms));
    EXPECT_FALSE(camera.delivering(now + 2600 * ms));

    const health_answer stalled = health_check({&camera}, now + 3000 * ms);
    EXPECT_FALSE(stalled.healthy);
    EXPECT_EQ(stalled.text, "camera 0 (ip): stopped delivering, last frame 3.000 s ago\n");
    // Asked again for the moment of the last frame, the same camera is healthy: the stalled answer
    // before it left nothing behind.
    EXPECT_TRUE(health_check({&camera}, now).healthy);
    // With no cameras at all the answer is unhealthy.
    EXPECT_FALSE(health_check({}, now).healthy);
}

}  // namespace
