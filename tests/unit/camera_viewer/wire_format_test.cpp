#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wire_format.h"

namespace {

frame_header sample_header() {
    frame_header header;
    header.stream = channel::amplitude;
    header.camera = 7;
    header.value_bytes = 2;
    header.width = 640;
    header.height = 480;
    header.values_per_pixel = 1;
    header.frame_id = -1;  // no ext_info
    header.sensor_timestamp = -5;
    header.delivered_unix_us = 1'700'000'000'123'456;
    header.camera_skipped = 3;
    header.viewer_skipped = 0xffffffffu;
    return header;
}

TEST(frame_header, every_field_sits_at_its_offset) {
    frame_header header = sample_header();
    header.payload_bytes = 2;
    std::string message;
    append_frame_header(header, message);
    ASSERT_EQ(message.size(), frame_header_bytes);
    message += "xy";
    const auto at = [&](std::size_t offset, auto value) {
        decltype(value) read;
        std::memcpy(&read, message.data() + offset, sizeof read);
        return read == value;
    };
    // The page reads these offsets (decode.js); they must not move.
    EXPECT_TRUE(at(0, uint8_t{1}));
    EXPECT_TRUE(at(1, uint8_t{7}));
    EXPECT_TRUE(at(3, uint8_t{2}));
    EXPECT_TRUE(at(4, uint16_t{640}));
    EXPECT_TRUE(at(6, uint16_t{480}));
    EXPECT_TRUE(at(8, uint8_t{1}));
    EXPECT_TRUE(at(12, int32_t{-1}));
    EXPECT_TRUE(at(16, int64_t{-5}));
    EXPECT_TRUE(at(24, int64_t{1'700'000'000'123'456}));
    EXPECT_TRUE(at(32, uint32_t{3}));
    EXPECT_TRUE(at(36, uint32_t{0xffffffffu}));
    EXPECT_TRUE(at(40, uint32_t{2}));

    frame_header read;
    ASSERT_TRUE(read_frame_header(message, read));
    EXPECT_EQ(read.delivered_unix_us, header.delivered_unix_us);
    EXPECT_EQ(read.frame_id, -1);
    EXPECT_FALSE(read_frame_header(message.substr(0, message.size() - 1), read));
    EXPECT_FALSE(read_frame_header(message.substr(0, 20), read));
}

TEST(deflated_values, come_back_exactly) {
    // Fixed seed: noisy values, the worst case for the compressor.
    std::mt19937 random(42);
    std::vector<uint16_t> depth(640 * 480);
    for (uint16_t& value : depth) {
        value = static_cast<uint16_t>(random());
    }
    depth[0] = 0;
    depth.back() = 65535;
    std::string message;
    ASSERT_TRUE(encode_deflated(sample_header(), depth.data(), depth.size() * 2, message));
    frame_header header;
    ASSERT_TRUE(read_frame_header(message, header));
    EXPECT_EQ(header.encoding, payload_encoding::deflate);
    std::string inflated;
    ASSERT_TRUE(inflate_bytes(std::string_view(message).substr(frame_header_bytes),
                              depth.size() * 2, inflated));
    EXPECT_EQ(std::memcmp(inflated.data(), depth.data(), inflated.size()), 0);
}

TEST(decimated_points, take_every_step_th_pixel_of_every_step_th_row) {
    const int width = 10;
    const int height = 5;
    std::vector<float> xyz(std::size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            float* p = &xyz[(std::size_t(row) * width + col) * 3];
            p[0] = float(col);
            p[1] = float(row);
            p[2] = 1000.0f + float(row * width + col);
        }
    }
    std::vector<float> points;
    decimate_xyz(xyz.data(), width, height, 4, points);
    // Columns 0, 4, 8 of rows 0 and 4: the grid the header announces.
    const std::vector<float> expected = {0, 0, 1000, 4, 0, 1004, 8, 0, 1008,
                                         0, 4, 1040, 4, 4, 1044, 8, 4, 1048};
    EXPECT_EQ(points, expected);
    decimate_xyz(nullptr, width, height, 4, points);
    EXPECT_TRUE(points.empty());
}

}  // namespace

namespace {

TEST(acknowledgements, name_a_camera_and_a_channel_and_nothing_else) {
    int camera = -1;
    int stream = -1;
    ASSERT_TRUE(parse_ack("ack 1 3", camera, stream));
    EXPECT_EQ(camera, 1);
    EXPECT_EQ(stream, 3);
    for (const char* text : {"ack 1 6", "ack -1 0", "ack 1", "ack 1 2 3", "ack 1  2", "ACK 1 2",
                             "ack 1 2\n", "ack 256 0", "", "ack x 1"}) {
        EXPECT_FALSE(parse_ack(text, camera, stream)) << text;
    }
}

}  // namespace
