// The camera messages of a recording, both ways: each message's encoder
// beside its decoder, so that a change of the format is made in one place.
// The JSON messages (device list, device record, settings, frame info,
// algorithm result, status) are written and read here, with their jsonschema
// texts; the CDR ones (images, point cloud, IMU) go through ros_messages.h,
// and here between those fields and the library's records. Fields, units and
// examples are in docs/recording.md.
//
// Decoding is lenient: a recording may come from another version or another
// writer, so a member that is missing or of an unexpected type takes its
// default and the rest of the message still counts; only a message that is
// not one of its kind at all (not a JSON object, not well-formed CDR) fails.
// Every record given back in base64 is taken only when it has its exact size.
//
// Plain functions of their arguments: any thread.
#pragma once

#include <TqCameraApi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera_records.h"
#include "camera_topics.h"

namespace recording {

// One camera of the device list, or the record that opening it filled. A
// text the message lacks is absent; a handle of 0 means none was recorded.
struct recorded_device {
    uint64_t handle = 0;
    std::optional<std::string> id, ip, sn, firmware_ver, img_algor_ver, name;
    std::optional<TqDeviceInfo> record;  // the 496 bytes as delivered
};

// "/device_list": the library's list when the recording started.
struct device_list_message {
    std::string api_version;
    int32_t result = 0;                    // of the list call
    int32_t count = 0;                     // as the library reported it
    std::vector<recorded_device> devices;  // in list order
    // The list positions recorded (the <i> of the camera topics); absent in a
    // message that has no such list.
    std::optional<std::vector<int>> recorded;
};

// "/camera_<i>/device_info".
struct device_info_message {
    int list_index = -1;
    recorded_device device;
};

// One entry of "/camera_<i>/settings": a setting read when the recording started.
struct recorded_setting {
    enum class kind { integer, floating, boolean, text, unknown } type = kind::unknown;
    int32_t id = 0;
    int32_t result = -1;     // the read's result code; -1 when the entry has none
    bool has_value = false;  // the entry holds a value of its kind (not after a failed read)
    int32_t integer = 0;
    float floating = 0.0f;
    bool boolean = false;
    std::optional<std::string> text;  // nullopt with has_value: the text pointer stayed null
    std::optional<std::array<uint8_t, 32>> record;  // integers and floats: the value record
};

struct settings_message {
    std::vector<recorded_setting> settings;  // in the recorded order
};

// "/camera_<i>/frame_info": everything of a frame but its pixels and its
// points, which come in the frame's image and points messages (same log time
// and sequence). The streams' `pixels_recorded` and `points_recorded` say
// what the writer wrote of them; a reader checks what actually came.
struct frame_info_message {
    recorded_frame frame;  // pixels and cloud_points empty
    bool points_recorded = false;
};

// "/camera_<i>/status".
struct status_message {
    int32_t status = -1;  // TqCameraStatusCode; -1 when the message has none
    uint64_t timestamp = 0;
};

// "/camera_<i>/points": the frame's 28-byte TqCloudPoint records exactly as
// delivered. A view into the message, at any byte alignment: copy_points
// gives them as records.
struct recorded_points {
    std::span<const uint8_t> bytes;  // a whole number of records
    std::size_t count() const { return bytes.size() / sizeof(TqCloudPoint); }
};
void copy_points(const recorded_points& points, std::vector<TqCloudPoint>& out);

// ---------------------------------------------------------------------------
// Decoders: false for a message that is not of the kind at all (see the top).

bool decode_device_list(std::span<const uint8_t> message, device_list_message& out);
bool decode_device_info(std::span<const uint8_t> message, device_info_message& out);
bool decode_settings(std::span<const uint8_t> message, settings_message& out);
bool decode_frame_info(std::span<const uint8_t> message, frame_info_message& out);
// `out.kind` and `out.present` as this message repeats them; the frame info
// of the same frame holds them too.
bool decode_algorithm_result(std::span<const uint8_t> message, recorded_app_result& out);
bool decode_status(std::span<const uint8_t> message, status_message& out);
// The IMU message as the library's record: acceleration, angular velocity
// and the timestamp in microseconds (the other bytes zero).
bool decode_imu_sample(std::span<const uint8_t> message, TqImuData& out);
// False also for a cloud whose points are not the library's records.
bool decode_points(std::span<const uint8_t> message, recorded_points& out);
// Images: decode_image of ros_messages.h (pixels as a view into the message).

// ---------------------------------------------------------------------------
// Encoders: the message's bytes. JSON texts must be UTF-8: bytes that are not
// become U+FFFD in the readable texts, and the records' base64 keeps them.

std::string encode_device_list(std::string_view api_version, int32_t list_result,
                               const TqDeviceInfo* list, int32_t count,
                               const std::vector<int>& recorded_indexes);
std::string encode_device_info(int list_index, uint64_t handle, const TqDeviceInfo& info);
std::string encode_settings(const std::vector<setting_reading>& settings);
// `sequence` is the camera's frame count in the recording (the MCAP sequence).
std::string encode_frame_info(const recorded_frame& frame, uint32_t sequence);
// Whether a frame has an algorithm-result message: it carried a result, or a
// result kind other than 0.
bool has_algorithm_result(const recorded_app_result& result);
std::string encode_algorithm_result(const recorded_app_result& result, uint32_t sequence);
std::string encode_status(const TqCameraStatus& status);
// The CDR messages of camera `list_index`, into `out` (replaced). A stream's
// image needs its pixels; the points message needs the whole cloud.
void encode_image_message(const recorded_stream& stream, int list_index, message_kind kind,
                          std::vector<uint8_t>& out);
void encode_points_message(const recorded_frame& frame, int list_index, std::vector<uint8_t>& out);
void encode_imu_message(const TqImuData& sample, int list_index, std::vector<uint8_t>& out);

// Whether the points message can be written: the cloud came whole.
bool cloud_recordable(const recorded_frame& frame);

// ---------------------------------------------------------------------------
// Schemas: the name, encoding and text of the schema each kind is written
// with ("ros2msg" for the CDR kinds, "jsonschema" for the JSON ones).
struct message_schema {
    std::string_view name;
    std::string_view encoding;
    std::string_view text;
};
message_schema schema_of(message_kind kind);
// The message encoding of a kind's channels: "cdr" or "json".
std::string_view message_encoding_of(message_kind kind);

// The ROS image encoding of a stream: "bgr8" for 8-bit 3-channel colour,
// else "<bits><U|S|F>C<channels>" ("16UC1", "8UC1", "32FC1").
std::string image_encoding(int32_t frame_type, int32_t channels, bool colour);
// Bytes per element of an element type code (its low 3 bits).
int element_size(int32_t frame_type);

}  // namespace recording
