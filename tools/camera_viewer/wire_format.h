// What the viewer sends to the browser over its WebSocket.
//
// Binary messages carry one stream of one frame: a 48-byte little-endian header
// and the payload. Depth and amplitude go as zlib-deflated 16-bit values, so
// the page reads real millimetres (the browser inflates them with its
// DecompressionStream); RGB as JPEG; the point cloud as float32 x, y, z of
// every 4th pixel of every 4th row. Text messages are JSON (camera list, status
// events, IMU samples, algorithm results).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The streams of one camera as the browser receives them. Each client keeps at
// most one unsent message per camera and channel.
enum class channel : uint8_t {
    depth = 0,
    amplitude = 1,
    rgb = 2,
    points = 3,
    algorithm = 4,
    imu = 5,
};
inline constexpr int channel_count = 6;

enum class payload_encoding : uint8_t {
    raw = 0,      // the values as they are, little-endian
    deflate = 1,  // zlib stream (RFC 1950) of the raw values
    jpeg = 2,     // JPEG file
};

// The header is described here once. The page reads it in web/decode.js
// (HEADER_BYTES and readFrame), and a unit test (wire_format_test.cpp) reads
// that file and checks its size and every field's offset and type against
// what append_frame_header writes: a change here fails until decode.js follows.
inline constexpr std::size_t frame_header_bytes = 48;

// The header fields, in wire order:
//   0 u8 channel, 1 u8 camera index, 2 u8 encoding, 3 u8 bytes per value,
//   4 u16 width, 6 u16 height, 8 u8 values per pixel, 9..11 zero,
//   12 i32 frame id (-1 without ext_info), 16 i64 sensor time stamp,
//   24 i64 wall-clock time the library delivered the frame (microseconds
//   since 1970), 32 u32 frames the camera skipped (gaps in its frame ids, since
//   start), 36 u32 frames the viewer skipped before encoding (since start),
//   40 u32 payload bytes, 44 u32 zero.
struct frame_header {
    channel stream = channel::depth;
    uint8_t camera = 0;
    payload_encoding encoding = payload_encoding::raw;
    uint8_t value_bytes = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t values_per_pixel = 0;
    int32_t frame_id = -1;
    int64_t sensor_timestamp = 0;
    int64_t delivered_unix_us = 0;
    uint32_t camera_skipped = 0;
    uint32_t viewer_skipped = 0;
    uint32_t payload_bytes = 0;
};

// The client's acknowledgement of one frame it has drawn or dropped:
// "ack CAMERA CHANNEL" (decimal numbers). False for anything else.
bool parse_ack(std::string_view text, int& camera, int& stream);

// A message as it is sent: encoded once, shared by every client.
struct wire_message {
    std::string bytes;
    bool binary = false;
};
using shared_message = std::shared_ptr<const wire_message>;

// Appends the header (with `header.payload_bytes` as given) to `out`.
void append_frame_header(const frame_header& header, std::string& out);

// Reads a header from the start of `message`; false when it is too short or
// its payload length does not match the message.
bool read_frame_header(std::string_view message, frame_header& header);

// Header plus the zlib stream of `size` bytes at `data` (level 1: depth of a
// 640x480 frame deflates in about 1.5 ms). `header.encoding` and
// `payload_bytes` are set here. False when zlib fails.
bool encode_deflated(frame_header header, const void* data, std::size_t size, std::string& out);

// Inflates a zlib stream whose inflated size is known (for the tests and
// tools that read the stream as the page does).
bool inflate_bytes(std::string_view compressed, std::size_t inflated_size, std::string& out);

// The points of a decimated XYZ image: every `step`-th pixel of every
// `step`-th row of a width x height image of 3 floats per pixel.
inline constexpr int point_step = 4;
void decimate_xyz(const float* xyz, int width, int height, int step, std::vector<float>& points);
