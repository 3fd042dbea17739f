// What a frame becomes in a recording: hostile descriptors and counts are
// recorded without reading past the library's data, and the frame info and
// algorithm result hold every field a replay gives back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "camera_recording.h"
#include "mcap_reader.h"
#include "ros_messages.h"
#include "scratch_dir.h"

namespace {

using namespace recording;

struct frame_fixture {
    std::vector<uint16_t> depth = std::vector<uint16_t>(4 * 3, 0);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(4 * 3 * 3, 0);
    TqFrameExtInfo ext{11, 12, 13, 0};
    TqFrameData frame{};

    frame_fixture() {
        for (std::size_t i = 0; i < depth.size(); ++i) {
            depth[i] = static_cast<uint16_t>(1000 + i);
        }
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = static_cast<uint8_t>(i);
        }
        frame.frame_state = TQ_E_FRAME_ID_NOT_MATCH;
        frame.handle = 4097;
        frame.depth_data = {TQ_ELEMENT_16U, 4, 3, 1, depth.data(), 123456, {}};
        frame.rgb_data = {TQ_ELEMENT_8U, 4, 3, 3, rgb.data(), 123457, {}};
        frame.amp_data = {TQ_ELEMENT_16U, 4, 3, 1, nullptr, 0, {}};
        frame.ext_info = &ext;
    }
};

struct shape_case {
    std::string name;
    int32_t width, height, channels, frame_type;
    bool recorded;
};

void PrintTo(const shape_case& c, std::ostream* os) {
    *os << c.name;
}

class CopyFrameShapes : public ::testing::TestWithParam<shape_case> {};

// A descriptor whose size cannot be real is recorded as present, without its
// pixels; nothing is read from the buffer then.
TEST_P(CopyFrameShapes, RecordsPixelsOnlyForUsableShapes) {
    const shape_case& c = GetParam();
    frame_fixture f;
    f.frame.depth_data.width = c.width;
    f.frame.depth_data.height = c.height;
    f.frame.depth_data.channels = c.channels;
    f.frame.depth_data.frame_type = c.frame_type;
    recorded_frame copy;
    copy_frame(f.frame, all_streams, 0, false, 0, nullptr, copy);
    EXPECT_TRUE(copy.streams[0].present);
    EXPECT_EQ(copy.streams[0].pixels_recorded, c.recorded);
    if (c.recorded) {
        EXPECT_EQ(
            copy.streams[0].pixels.size(),
            static_cast<std::size_t>(c.width * c.height * c.channels * element_size(c.frame_type)));
        EXPECT_EQ(0, std::memcmp(copy.streams[0].pixels.data(), f.depth.data(),
                                 copy.streams[0].pixels.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, CopyFrameShapes,
    ::testing::Values(shape_case{"as_delivered", 4, 3, 1, TQ_ELEMENT_16U, true},
                      shape_case{"type_10_is_16_bit", 4, 3, 1, 10, true},
                      shape_case{"eight_bit_half", 4, 3, 2, TQ_ELEMENT_8U, true},
                      shape_case{"negative_width", -4, 3, 1, TQ_ELEMENT_16U, false},
                      shape_case{"zero_height", 4, 0, 1, TQ_ELEMENT_16U, false},
                      shape_case{"zero_channels", 4, 3, 0, TQ_ELEMENT_16U, false},
                      shape_case{"over_the_limit", 65536, 65536, 4, TQ_ELEMENT_32F, false},
                      shape_case{"channels_out_of_range", 4, 3, 1000, TQ_ELEMENT_8U, false}),
    [](const auto& info) { return info.param.name; });

// Counts beyond the copy limits (a top bit set) are recorded as given, with
// at most the limit of entries read; failed results read no array.
TEST(CopyFrame, ObstacleArraysAreBoundedAndFollowTheState) {
    frame_fixture f;
    std::vector<TqObstaclePoint> points(recording::max_obstacle_points);
    std::vector<TqObstacleBox> boxes(2);
    std::strcpy(boxes[1].type_name, "carton");
    TqObstacleOutput output{};
    output.number_3d = 0xFFFFFFFFu;
    output.cloud_data = points.data();
    output.number_box = 2;
    output.obstacle_data = boxes.data();
    f.frame.app_result_kind = 0;  // the kind is not set: the mode decides
    f.frame.app_result = &output;
    recorded_frame copy;
    copy_frame(f.frame, all_streams, TQ_ALGORITHM_MODE_OBSTACLE, false, 0, nullptr, copy);
    EXPECT_EQ(copy.app_result.type, recorded_app_result::record_type::obstacle);
    EXPECT_EQ(copy.app_result.points.size(), recording::max_obstacle_points);
    ASSERT_EQ(copy.app_result.boxes.size(), 2u);
    EXPECT_STREQ(copy.app_result.boxes[1].type_name, "carton");
    EXPECT_EQ(copy.app_result.obstacle.number_3d, 0xFFFFFFFFu);

    output.state = 1;
    copy_frame(f.frame, all_streams, TQ_ALGORITHM_MODE_OBSTACLE, false, 0, nullptr, copy);
    EXPECT_TRUE(copy.app_result.points.empty());
    EXPECT_TRUE(copy.app_result.boxes.empty());

    // Without kind or mode nobody knows the record: nothing is read from it.
    copy_frame(f.frame, all_streams, 0, false, 0, nullptr, copy);
    EXPECT_TRUE(copy.app_result.present);
    EXPECT_EQ(copy.app_result.type, recorded_app_result::record_type::none);
}

// One frame through the writer and our reader: images as ROS messages with
// the sensor time as stamp, and the frame info with every descriptor field.
TEST(WriteFrame, FrameInfoAndImagesCarryEverythingAReplayNeeds) {
    scratch_dir dir;
    frame_fixture f;
    TqPalletOutput pallet{-1, 1.5f, -0.25f, 0.125f};
    f.frame.app_result_kind = TQ_APP_RESULT_PALLET;
    f.frame.app_result = &pallet;
    recorded_frame copy;
    copy_frame(f.frame, all_streams, 0, false, 0, nullptr, copy);
    {
        mcap_writer writer;
        ASSERT_TRUE(writer.open(dir.file("frame.mcap"), false, writer_options{}));
        const recording_schemas schemas = add_recording_schemas(writer);
        const camera_channels channels = add_camera_channels(writer, schemas, 1, all_streams);
        std::vector<uint8_t> scratch;
        ASSERT_TRUE(write_frame(writer, channels, copy, 5'000'000'000, 42, scratch));
        ASSERT_TRUE(writer.finish());
    }
    mcap_reader reader;
    ASSERT_TRUE(reader.open(dir.file("frame.mcap")));
    message_view m;
    std::map<std::string, std::vector<uint8_t>> by_topic;
    while (reader.next(m)) {
        EXPECT_EQ(m.log_time, 5'000'000'000u);
        EXPECT_EQ(m.sequence, 42u);
        by_topic[m.channel->topic].assign(m.data.begin(), m.data.end());
    }
    // No amplitude message: the stream was absent; no points: not fetched.
    EXPECT_EQ(by_topic.count("/camera_1/amplitude"), 0u);
    EXPECT_EQ(by_topic.count("/camera_1/points"), 0u);

    image_fields depth;
    ASSERT_TRUE(decode_image(by_topic.at("/camera_1/depth"), depth));
    EXPECT_EQ(depth.encoding, "16UC1");
    EXPECT_EQ(depth.step, 8u);
    EXPECT_EQ(depth.frame_id, "camera_1_depth");
    EXPECT_EQ(microseconds_from_ros_time(depth.stamp), 123456);
    EXPECT_EQ(0, std::memcmp(depth.data.data(), f.depth.data(), depth.data.size()));
    image_fields rgb;
    ASSERT_TRUE(decode_image(by_topic.at("/camera_1/rgb"), rgb));
    EXPECT_EQ(rgb.encoding, "bgr8");
    EXPECT_EQ(rgb.step, 12u);

    const auto& info_bytes = by_topic.at("/camera_1/frame_info");
    const auto info = nlohmann::json::parse(info_bytes.begin(), info_bytes.end());
    EXPECT_EQ(info["frame"], 42);
    EXPECT_EQ(info["frame_state"], TQ_E_FRAME_ID_NOT_MATCH);
    EXPECT_EQ(info["handle"], 4097);
    EXPECT_EQ(info["streams"]["depth"]["sensor_timestamp"], 123456);
    EXPECT_EQ(info["streams"]["amplitude"]["present"], false);
    EXPECT_EQ(info["streams"]["rgb"]["channels"], 3);
    EXPECT_EQ(info["ext_info"]["rgb_frame_id"], 13);
    EXPECT_EQ(info["app_result_kind"], TQ_APP_RESULT_PALLET);

    const auto& result_bytes = by_topic.at("/camera_1/algorithm_result");
    const auto result = nlohmann::json::parse(result_bytes.begin(), result_bytes.end());
    EXPECT_EQ(result["record"], "pallet");
    EXPECT_EQ(result["pallet"]["ret"], -1);
    EXPECT_EQ(result["pallet"]["yaw"], 0.125);
    EXPECT_EQ(result["record_base64"], "/////wAAwD8AAIC+AAAAPg==");
}

}  // namespace
