/*
 * Checks the binary frame message from both sides: the bytes append_frame_header writes, what
 * read_frame_header accepts, and the offsets at which decode.js reads. The header tests start from
 * sample_header, change a few fields, serialise, append a payload of the announced length and
 * compare. The page's offsets come out of the decode.js source text through regular expressions,
 * so VIEWER_WEB_DIR must name the directory holding that file. The remaining tests cover the
 * deflated payload, the thinning of point data and the text of acknowledgements.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "wire_format.h"

namespace {

// The values are picked so that a wrong width or sign shows: 640 and 480 need more than one byte,
// two fields are negative, and viewer_skipped is the largest 32-bit value. Callers set
// payload_bytes themselves to match what they append.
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
    // The type of the expected value decides how many bytes are compared, so each check below
    // covers both offset and width. Copying with memcpy avoids reading through a misaligned
    // pointer.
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
    // One byte less than the announced payload is refused, and so is a message cut at byte 20,
    // inside sensor_timestamp.
    EXPECT_FALSE(read_frame_header(message.substr(0, message.size() - 1), read));
    EXPECT_FALSE(read_frame_header(message.substr(0, 20), read));
}

// The page's reader of the header, as web/decode.js writes it: the header
// size and each field's accessor and offset, taken from its source.
struct page_field {
    std::string accessor;  // "Uint8", "Uint16", "Int32", "Uint32", "BigInt64"
    std::size_t offset = 0;
};

// A file that cannot be opened gives an empty string, which the caller has to check for.
std::string page_decoder_source() {
    std::ifstream in(std::string(VIEWER_WEB_DIR) + "/decode.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A field of the header written by append_frame_header, read the way the page
// reads it (little-endian), widened to 64 bits.
int64_t read_as_page_does(const std::string& message, const page_field& field) {
    const char* at = message.data() + field.offset;
    // The argument only supplies the type; its zero is overwritten. Widening keeps the meaning:
    // bytes ff ff ff ff become -1 as int32_t but 4294967295 as uint32_t.
    const auto read = [at](auto value) {
        std::memcpy(&value, at, sizeof value);
        return static_cast<int64_t>(value);
    };
    if (field.accessor == "Uint8") {
        return read(uint8_t{});
    }
    if (field.accessor == "Uint16") {
        return read(uint16_t{});
    }
    if (field.accessor == "Int32") {
        return read(int32_t{});
    }
    if (field.accessor == "Uint32") {
        return read(uint32_t{});
    }
    if (field.accessor == "BigInt64") {
        return read(int64_t{});
    }
    // An accessor without a branch above fails the test here; the 0 only lets the function return.
    ADD_FAILURE() << "decode.js reads with getter " << field.accessor;
    return 0;
}

// wire_format.h is the one description of the header; the page's decoder must
// read every field where the viewer writes it, and agree on its size.
TEST(frame_header, the_page_reads_every_field_where_the_viewer_writes_it) {
    const std::string source = page_decoder_source();
    ASSERT_FALSE(source.empty()) << "cannot read " << VIEWER_WEB_DIR << "/decode.js";
    std::smatch size;
    ASSERT_TRUE(std::regex_search(source, size, std::regex(R"(const HEADER_BYTES = (\d+);)")));
    EXPECT_EQ(std::stoul(size[1]), frame_header_bytes);

    std::map<std::string, page_field> fields;
    // Matches both "width: view.getUint16(4" and "frameId: Number(view.getBigInt64(12"; the groups
    // are the field's name, its accessor and its offset. A field written in another form in
    // decode.js is not found and fails the test below.
    const std::regex getter(R"((\w+): (?:Number\()?view\.get(\w+)\((\d+))");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), getter);
         it != std::sregex_iterator(); ++it) {
        fields[(*it)[1]] = {(*it)[2], std::stoul((*it)[3])};
    }

    frame_header header = sample_header();
    header.encoding = payload_encoding::deflate;
    header.frame_id = -123456;
    // Needs more than 32 bits, so a page that read only four bytes here would get another number.
    header.sensor_timestamp = -5'000'000'000'123;
    header.payload_bytes = 3;
    std::string message;
    append_frame_header(header, message);
    message += "abc";
    const std::map<std::string, int64_t> written = {
        {"channel", static_cast<int64_t>(header.stream)},
        {"camera", header.camera},
        {"encoding", static_cast<int64_t>(header.encoding)},
        {"valueBytes", header.value_bytes},
        {"width", header.width},
        {"height", header.height},
        {"valuesPerPixel", header.values_per_pixel},
        {"frameId", header.frame_id},
        {"sensorTimestamp", header.sensor_timestamp},
        {"deliveredUnixUs", header.delivered_unix_us},
        {"cameraSkipped", header.camera_skipped},
        {"viewerSkipped", header.viewer_skipped},
        {"payloadBytes", header.payload_bytes},
    };
    for (const auto& [name, value] : written) {
        const auto field = fields.find(name);
        ASSERT_NE(field, fields.end()) << "decode.js does not read " << name;
        EXPECT_EQ(read_as_page_does(message, field->second), value) << name;
    }
    // Every written name was found above, so equal counts leave no room for an extra field in the
    // page.
    EXPECT_EQ(fields.size(), written.size()) << "decode.js reads a field the viewer does not write";
}

TEST(deflated_values, come_back_exactly) {
    // Fixed seed: noisy values, the worst case for the compressor.
    std::mt19937 random(42);
    std::vector<uint16_t> depth(640 * 480);
    for (uint16_t& value : depth) {
        value = static_cast<uint16_t>(random());
    }
    // Pins both ends of the 16-bit range, at the first and the last value, whatever the generator
    // produced.
    depth[0] = 0;
    depth.back() = 65535;
    std::string message;
    // The length is in bytes: 307200 values of two bytes make 614400, the same size inflate_bytes
    // is given below.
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
            // The z value numbers the pixels, so each output point tells where it came from: row
            // 4, column 8 gives 1000 + 48 = 1048.
            p[2] = 1000.0f + float(row * width + col);
        }
    }
    std::vector<float> points;
    decimate_xyz(xyz.data(), width, height, 4, points);
    // Columns 0, 4, 8 of rows 0 and 4: the grid the header announces.
    const std::vector<float> expected = {0, 0, 1000, 4, 0, 1004, 8, 0, 1008,
                                         0, 4, 1040, 4, 4, 1044, 8, 4, 1048};
    EXPECT_EQ(points, expected);
    // points still holds the six points of the call above, so this also shows that a null input
    // clears old output.
    decimate_xyz(nullptr, width, height, 4, points);
    EXPECT_TRUE(points.empty());
}

}  // namespace

namespace {

TEST(acknowledgements, name_a_camera_and_a_channel_and_nothing_else) {
    int camera = -1;
    // Both start at -1, so the values checked below must have been written by parse_ack.
    int stream = -1;
    ASSERT_TRUE(parse_ack("ack 1 3", camera, stream));
    EXPECT_EQ(camera, 1);
    EXPECT_EQ(stream, 3);
    // Besides missing, extra or non-numeric parts, this covers ranges (channel 6, camera 256, a
    // negative camera) and strict spelling: upper case, a double space and a trailing newline are
    // all refused.
    for (const char* text : {"ack 1 6", "ack -1 0", "ack 1", "ack 1 2 3", "ack 1  2", "ACK 1 2",
                             "ack 1 2\n", "ack 256 0", "", "ack x 1"}) {
        EXPECT_FALSE(parse_ack(text, camera, stream)) << text;
    }
}

}  // namespace
