// What a camera delivers, as MCAP messages: the topic layout, owned copies of
// the library's records, and the conversion of each into its messages. The
// layout, schemas and units are documented in docs/recording.md.
//
// Every topic of a camera starts with "/camera_<i>/", where i is the camera's
// position in the library's device list.
#pragma once

#include <TqCameraApi.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcap_writer.h"

namespace recording {

// The streams a recording can hold.
enum class stream : unsigned {
    depth = 1,
    amplitude = 2,
    rgb = 4,
    points = 8,
    imu = 16,
};
using stream_set = unsigned;
inline constexpr stream_set all_streams = 31;
// What a recording holds unless asked otherwise: the images and the IMU
// samples (point clouds follow from depth and are large).
inline constexpr stream_set default_streams = 1 | 2 | 4 | 16;
inline bool has_stream(stream_set set, stream s) {
    return (set & static_cast<unsigned>(s)) != 0;
}

// "/camera_<list_index>/<name>"; the global topic is "/device_list".
std::string camera_topic(int list_index, std::string_view name);
inline constexpr std::string_view device_list_topic = "/device_list";

// Copy limits: a descriptor or count beyond these is recorded without its
// data (the frame info says so), never read.
inline constexpr int64_t max_image_bytes = 256ll << 20;
inline constexpr uint32_t max_obstacle_points = 65536;
inline constexpr uint32_t max_obstacle_boxes = 1024;
inline constexpr uint32_t max_cloud_points = 16u << 20;

// One image stream of a frame, owned.
struct recorded_stream {
    TqStreamFrame descriptor{};  // as delivered; frame_data kept only as "present"
    bool present = false;        // frame_data was not null
    bool pixels_recorded = false;
    std::vector<uint8_t> pixels;  // rows packed, as delivered
};

// The application result a frame carries, owned.
struct recorded_app_result {
    int32_t kind = 0;
    bool present = false;  // app_result was not null
    // Which record the pointer addressed: decided by the kind (17, 19),
    // else by the algorithm mode (2, 4).
    enum class record_type { none, pallet, obstacle } type = record_type::none;
    TqPalletOutput pallet{};
    TqObstacleOutput obstacle{};  // pointers cleared
    bool points_null = true, boxes_null = true;
    std::vector<TqObstaclePoint> points;  // min(number_3d, limit) entries when state is 0
    std::vector<TqObstacleBox> boxes;     // min(number_box, limit)
};

// Everything a program reads from one frame, owned.
struct recorded_frame {
    int32_t frame_state = 0;
    uint64_t handle = 0;
    std::array<recorded_stream, 3> streams;  // depth, amplitude, rgb
    bool ext_info_present = false;
    int32_t frame_ids[3] = {0, 0, 0};  // depth, amplitude, rgb
    recorded_app_result app_result;
    // The point cloud, when asked for: the fetch's result, then the points.
    bool cloud_fetched = false;
    int32_t cloud_result = 0;
    bool cloud_present = false;
    uint32_t cloud_point_count = 0;
    std::vector<TqCloudPoint> cloud_points;
};

// Copies `frame` (and `cloud`, fetched by the caller with `cloud_result`,
// when `cloud_fetched`) into `into`, reusing its buffers. Pixels are copied
// for the streams in `streams`; `algorithm_mode` tells which record an
// application result of another kind addresses.
void copy_frame(const TqFrameData& frame, stream_set streams, int32_t algorithm_mode,
                bool cloud_fetched, int32_t cloud_result, const TqPointCloud* cloud,
                recorded_frame& into);

// Bytes the copy of `frame` (and `cloud`) will take, from its descriptors: an
// estimate that decides before any copy whether the frame fits a queue.
std::size_t frame_copy_bytes(const TqFrameData& frame, stream_set streams,
                             const TqPointCloud* cloud);

// One setting as read from the library.
struct setting_reading {
    enum class kind { integer, floating, boolean, text } type = kind::integer;
    int32_t id = 0;
    int32_t result = 0;
    std::array<uint8_t, 32> record{};  // TqIntValue / TqFloatValue bytes
    bool bool_value = false;
    std::optional<std::string> text;  // a text read; nullopt when the pointer stayed null
};

struct recording_schemas {
    uint16_t image, imu, point_cloud;
    uint16_t device_list, device_info, settings, frame_info, algorithm_result, status;
};
recording_schemas add_recording_schemas(mcap_writer& writer);

struct camera_channels {
    int list_index = 0;
    // 0xFFFF for a stream not recorded.
    uint16_t depth = 0xFFFF, amplitude = 0xFFFF, rgb = 0xFFFF, points = 0xFFFF, imu = 0xFFFF;
    uint16_t device_info = 0, settings = 0, frame_info = 0, algorithm_result = 0, status = 0;
};
camera_channels add_camera_channels(mcap_writer& writer, const recording_schemas& schemas,
                                    int list_index, stream_set streams);
uint16_t add_device_list_channel(mcap_writer& writer, const recording_schemas& schemas);

// Writers of each kind of message. Log times are nanoseconds; false once the
// writer has failed. `scratch` is reused for the encoded message.
bool write_device_list(mcap_writer& writer, uint16_t channel, uint64_t log_time,
                       std::string_view api_version, int32_t list_result, const TqDeviceInfo* list,
                       int32_t count, const std::vector<int>& recorded_indexes);
bool write_device_info(mcap_writer& writer, const camera_channels& channels, uint64_t log_time,
                       uint64_t handle, const TqDeviceInfo& info);
bool write_settings(mcap_writer& writer, const camera_channels& channels, uint64_t log_time,
                    const std::vector<setting_reading>& settings);
// The frame's image, point-cloud, frame-info and algorithm-result messages,
// all with `log_time` and `sequence` (the camera's frame count from 1).
bool write_frame(mcap_writer& writer, const camera_channels& channels, const recorded_frame& frame,
                 uint64_t log_time, uint32_t sequence, std::vector<uint8_t>& scratch);
bool write_imu_sample(mcap_writer& writer, const camera_channels& channels, const TqImuData& sample,
                      uint64_t log_time, uint32_t sequence, std::vector<uint8_t>& scratch);
bool write_status(mcap_writer& writer, const camera_channels& channels,
                  const TqCameraStatus& status, uint64_t log_time, uint32_t sequence);

// The ROS image encoding of a stream: "bgr8" for 8-bit 3-channel colour,
// else "<bits><U|S|F>C<channels>" ("16UC1", "8UC1", "32FC1").
std::string image_encoding(int32_t frame_type, int32_t channels, bool colour);
// Bytes per element of an element type code (its low 3 bits).
int element_size(int32_t frame_type);

}  // namespace recording
