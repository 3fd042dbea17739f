// Writing what a camera delivers as MCAP messages: the streams a recording
// holds, owned copies of the library's records (camera_records.h), and the
// writers of each kind of message. The messages' bytes come from their
// encoders in camera_messages.h, beside their decoders; the layout, schemas
// and units are documented in docs/recording.md. Reading is camera_reader.h.
//
// Every topic of a camera starts with "/camera_<i>/", where i is the camera's
// position in the library's device list (camera_topics.h).
//
// copy_frame and frame_copy_bytes run on whichever thread holds the frame (a
// frame callback); the writers on the thread that owns the mcap_writer.
#pragma once

#include <TqCameraApi.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "camera_messages.h"
#include "camera_records.h"
#include "camera_topics.h"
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
inline constexpr stream_set stream_bit(stream s) {
    return static_cast<stream_set>(s);
}
inline constexpr stream_set all_streams = stream_bit(stream::depth) |
                                          stream_bit(stream::amplitude) | stream_bit(stream::rgb) |
                                          stream_bit(stream::points) | stream_bit(stream::imu);
// What a recording holds unless asked otherwise: the images and the IMU
// samples (point clouds follow from depth and are large).
inline constexpr stream_set default_streams = stream_bit(stream::depth) |
                                              stream_bit(stream::amplitude) |
                                              stream_bit(stream::rgb) | stream_bit(stream::imu);
inline bool has_stream(stream_set set, stream s) {
    return (set & stream_bit(s)) != 0;
}

// Copy limits: a descriptor or count beyond these is recorded without its
// data (the frame info says so), never read.
inline constexpr int64_t max_image_bytes = 256ll << 20;
inline constexpr uint32_t max_obstacle_points = 65536;
inline constexpr uint32_t max_obstacle_boxes = 1024;
inline constexpr uint32_t max_cloud_points = 16u << 20;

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

}  // namespace recording
