/*
 * Converts frames between memory and the bytes of a WebSocket message, and parses the
 * acknowledgements that come back. The header is written and read field by field at fixed offsets,
 * so append_frame_header and read_frame_header must change together. encode_deflated builds a
 * whole message by compressing the payload behind a gap and then filling the gap with the header.
 * The functions share no state and report bad input by returning false or, for decimate_xyz, an
 * empty result.
 */
#include "wire_format.h"

#include <zlib.h>

#include <bit>
#include <charconv>
#include <cstring>

namespace {

template <typename T>
void put(std::string& out, T value) {
    static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Copies with memcpy, so the offset need not be aligned for T. The range is not checked here: the
// caller makes sure that offset + sizeof(T) lies inside the view.
template <typename T>
T get(std::string_view in, std::size_t offset) {
    T value;
    std::memcpy(&value, in.data() + offset, sizeof(T));
    return value;
}

}  // namespace

// Writing field by field keeps struct padding off the wire. The sizes add up to 12 bytes before
// the frame id, 16 before the sensor time stamp, 32 before the skip counts and 48 at the end. The
// reserve includes the payload, so a caller can append it without another allocation.
void append_frame_header(const frame_header& header, std::string& out) {
    out.reserve(out.size() + frame_header_bytes + header.payload_bytes);
    put<uint8_t>(out, static_cast<uint8_t>(header.stream));
    put<uint8_t>(out, header.camera);
    put<uint8_t>(out, static_cast<uint8_t>(header.encoding));
    put<uint8_t>(out, header.value_bytes);
    put<uint16_t>(out, header.width);
    put<uint16_t>(out, header.height);
    put<uint8_t>(out, header.values_per_pixel);
    out.append(3, '\0');
    put<int32_t>(out, header.frame_id);
    put<int64_t>(out, header.sensor_timestamp);
    put<int64_t>(out, header.delivered_unix_us);
    put<uint32_t>(out, header.camera_skipped);
    put<uint32_t>(out, header.viewer_skipped);
    put<uint32_t>(out, header.payload_bytes);
    put<uint32_t>(out, 0);
}

// The first size check also keeps the last subtraction from wrapping: a 148-byte message passes
// only with payload_bytes 100. The fields are already overwritten when that last comparison fails,
// and the channel and encoding bytes are cast without a range check.
bool read_frame_header(std::string_view message, frame_header& header) {
    if (message.size() < frame_header_bytes) {
        return false;
    }
    header.stream = static_cast<channel>(get<uint8_t>(message, 0));
    header.camera = get<uint8_t>(message, 1);
    header.encoding = static_cast<payload_encoding>(get<uint8_t>(message, 2));
    header.value_bytes = get<uint8_t>(message, 3);
    header.width = get<uint16_t>(message, 4);
    header.height = get<uint16_t>(message, 6);
    header.values_per_pixel = get<uint8_t>(message, 8);
    header.frame_id = get<int32_t>(message, 12);
    header.sensor_timestamp = get<int64_t>(message, 16);
    header.delivered_unix_us = get<int64_t>(message, 24);
    header.camera_skipped = get<uint32_t>(message, 32);
    header.viewer_skipped = get<uint32_t>(message, 36);
    header.payload_bytes = get<uint32_t>(message, 40);
    return message.size() - frame_header_bytes == header.payload_bytes;
}

bool encode_deflated(frame_header header, const void* data, std::size_t size, std::string& out) {
    // Half the 32-bit range leaves room for compressBound, which is slightly larger than the
    // input, so the compressed length fits payload_bytes.
    if (size > UINT32_MAX / 2) {
        return false;
    }
    // Goes in as the room available and comes back as the length written, which is why the header
    // can only be completed after compression.
    uLongf compressed_size = compressBound(static_cast<uLong>(size));
    out.clear();
    out.resize(frame_header_bytes + compressed_size);
    if (compress2(reinterpret_cast<Bytef*>(out.data() + frame_header_bytes), &compressed_size,
                  static_cast<const Bytef*>(data), static_cast<uLong>(size), 1) != Z_OK) {
        return false;
    }
    out.resize(frame_header_bytes + compressed_size);
    header.encoding = payload_encoding::deflate;
    header.payload_bytes = static_cast<uint32_t>(compressed_size);
    std::string head;
    append_frame_header(header, head);
    out.replace(0, frame_header_bytes, head);
    return true;
}

bool inflate_bytes(std::string_view compressed, std::size_t inflated_size, std::string& out) {
    out.assign(inflated_size, '\0');
    uLongf size = static_cast<uLongf>(inflated_size);
    // A stream that inflates to more than expected fails for lack of room; one that inflates to
    // less succeeds in zlib and is caught by the size comparison.
    return uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(compressed.data()),
                      static_cast<uLong>(compressed.size())) == Z_OK &&
           size == inflated_size;
}

void decimate_xyz(const float* xyz, int width, int height, int step, std::vector<float>& points) {
    points.clear();
    if (xyz == nullptr || width <= 0 || height <= 0 || step <= 0) {
        return;
    }
    // Rounds up, because row 0 and column 0 are always taken: width 10 with step 4 gives 13 / 4 =
    // 3 columns, namely 0, 4 and 8. A 640x480 image with step 4 gives 160 * 120 points, or 57600
    // floats.
    points.reserve(std::size_t((width + step - 1) / step) * ((height + step - 1) / step) * 3);
    for (int row = 0; row < height; row += step) {
        const float* line = xyz + std::size_t(row) * width * 3;
        for (int col = 0; col < width; col += step) {
            points.insert(points.end(), line + std::size_t(col) * 3,
                          line + std::size_t(col) * 3 + 3);
        }
    }
}

// "ack 2 0" gives camera 2 and stream 0. from_chars skips no spaces, so a doubled space fails, as
// does anything after the second number. The session uses both numbers to compute an array index,
// so the range check matters; it checks the camera against its own feed count as well. The outputs
// may be changed even when the result is false.
bool parse_ack(std::string_view text, int& camera, int& stream) {
    if (!text.starts_with("ack ")) {
        return false;
    }
    text.remove_prefix(4);
    const char* end = text.data() + text.size();
    auto [after_camera, ec] = std::from_chars(text.data(), end, camera);
    if (ec != std::errc() || after_camera == end || *after_camera != ' ') {
        return false;
    }
    auto [after_stream, ec2] = std::from_chars(after_camera + 1, end, stream);
    return ec2 == std::errc() && after_stream == end && camera >= 0 && camera < 256 &&
           stream >= 0 && stream < channel_count;
}
