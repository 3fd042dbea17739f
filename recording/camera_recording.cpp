// Writing camera messages (camera_recording.h): the owned copy of a frame,
// the schemas and channels, and each message written through its encoder.
// Threads as camera_recording.h says.
#include "camera_recording.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace recording {

namespace {

// The order matches the descriptor arrays below and recorded_frame::streams: index 0 is depth, 1
// amplitude, 2 rgb. Changing it in one place alone would pair pixels with the wrong stream.
constexpr stream image_streams[3] = {stream::depth, stream::amplitude, stream::rgb};

// Turns the sensor's microseconds into the nanoseconds of MCAP times: 1500 becomes 1500000. Zero
// and negative times give 0, since a negative value cast to unsigned would become a huge time.
uint64_t sensor_time_ns(int64_t microseconds) {
    return microseconds <= 0 ? 0 : static_cast<uint64_t>(microseconds) * 1000;
}

// A view without a copy: the text must outlive every use of the returned span.
std::span<const uint8_t> bytes_of(const std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A JSON message, with the same time as log and publish time.
bool write_json(mcap_writer& writer, uint16_t channel, uint64_t log_time, uint32_t sequence,
                const std::string& text) {
    return writer.write_message(channel, sequence, log_time, log_time, bytes_of(text));
}

uint16_t add_schema(mcap_writer& writer, message_kind kind) {
    const message_schema schema = schema_of(kind);
    return writer.add_schema(schema.name, schema.encoding, bytes_of(schema.text));
}

}  // namespace

std::size_t frame_copy_bytes(const TqFrameData& frame, stream_set streams,
                             const TqPointCloud* cloud) {
    // Starts from the fixed size of the record and adds the pixels and cloud points. The arrays of
    // an algorithm result are not counted.
    std::size_t bytes = sizeof(recorded_frame);
    const TqStreamFrame* descriptors[3] = {&frame.depth_data, &frame.amp_data, &frame.rgb_data};
    const stream kinds[3] = {stream::depth, stream::amplitude, stream::rgb};
    for (int i = 0; i < 3; ++i) {
        const TqStreamFrame& s = *descriptors[i];
        if (s.frame_data != nullptr && has_stream(streams, kinds[i]) && s.width > 0 &&
            s.height > 0 && s.channels > 0) {
            // An image over the limit counts as the full 256 MiB, although copy_frame leaves its
            // pixels out, so the estimate can be higher than the real copy.
            bytes += static_cast<std::size_t>(std::min<int64_t>(
                int64_t{s.width} * s.height * s.channels * element_size(s.frame_type),
                max_image_bytes));
        }
    }
    // A cloud over the limit adds nothing, in line with copy_frame, which does not copy its
    // points.
    if (cloud != nullptr && cloud->point_count <= max_cloud_points) {
        bytes += std::size_t{cloud->point_count} * sizeof(TqCloudPoint);
    }
    return bytes;
}

// `into` may hold an earlier frame, so each part is reset or overwritten even when this frame
// lacks it. The vectors are cleared rather than replaced, which keeps their capacity for the next
// frame.
void copy_frame(const TqFrameData& frame, stream_set streams, int32_t algorithm_mode,
                bool cloud_fetched, int32_t cloud_result, const TqPointCloud* cloud,
                recorded_frame& into) {
    into.frame_state = frame.frame_state;
    into.handle = frame.handle;
    const TqStreamFrame* descriptors[3] = {&frame.depth_data, &frame.amp_data, &frame.rgb_data};
    for (int i = 0; i < 3; ++i) {
        recorded_stream& kept = into.streams[i];
        kept.descriptor = *descriptors[i];
        // The library's pointer must not survive in the owned copy, which can outlive the frame.
        // Whether there was one is kept in `present`.
        kept.descriptor.frame_data = nullptr;
        kept.present = descriptors[i]->frame_data != nullptr;
        kept.pixels_recorded = false;
        kept.pixels.clear();
        const TqStreamFrame& s = *descriptors[i];
        // A stream that is not selected still keeps its descriptor and `present`; only
        // pixels_recorded stays false. The frame info can therefore describe an image whose pixels
        // were not recorded.
        if (!kept.present || !has_stream(streams, image_streams[i]) || s.width <= 0 ||
            s.height <= 0 || s.channels <= 0 || s.channels > 512) {
            continue;
        }
        // Widening the width first makes the whole product 64-bit. An image of 40000 x 30000 with
        // one channel of 2 bytes gives 2400000000, more than a 32-bit int holds, and is then left
        // out as larger than 268435456.
        const int64_t bytes = int64_t{s.width} * s.height * s.channels * element_size(s.frame_type);
        if (bytes > max_image_bytes) {
            continue;
        }
        const auto* pixels = static_cast<const uint8_t*>(s.frame_data);
        kept.pixels.assign(pixels, pixels + bytes);
        kept.pixels_recorded = true;
    }

    into.ext_info_present = frame.ext_info != nullptr;
    if (frame.ext_info != nullptr) {
        // Only the three ids are known to exist in the library's record.
        into.frame_ids[0] = frame.ext_info->depth_frame_id;
        into.frame_ids[1] = frame.ext_info->amp_frame_id;
        into.frame_ids[2] = frame.ext_info->rgb_frame_id;
    } else {
        // Clears the ids of an earlier frame; ext_info_present tells these zeros from real ids.
        into.frame_ids[0] = into.frame_ids[1] = into.frame_ids[2] = 0;
    }

    recorded_app_result& result = into.app_result;
    result.kind = frame.app_result_kind;
    result.present = frame.app_result != nullptr;
    result.points.clear();
    result.boxes.clear();
    result.points_null = result.boxes_null = true;
    // The type stays none when there is no result, or when neither its kind nor the mode names a
    // known record. In the second case `present` is still true.
    result.type = recorded_app_result::record_type::none;
    if (result.present) {
        // The result's own kind decides first and the algorithm mode only fills in for other
        // kinds. An obstacle result under pallet mode fails this test and is taken as an obstacle
        // below; a result of any other kind under pallet mode is read as a pallet record. The
        // choice matters because app_result is untyped and is read as the chosen struct.
        if (result.kind == TQ_APP_RESULT_PALLET ||
            (result.kind != TQ_APP_RESULT_OBSTACLE && algorithm_mode == TQ_ALGORITHM_MODE_PALLET)) {
            result.type = recorded_app_result::record_type::pallet;
            std::memcpy(&result.pallet, frame.app_result, sizeof(TqPalletOutput));
        } else if (result.kind == TQ_APP_RESULT_OBSTACLE ||
                   algorithm_mode == TQ_ALGORITHM_MODE_OBSTACLE) {
            result.type = recorded_app_result::record_type::obstacle;
            const auto* output = static_cast<const TqObstacleOutput*>(frame.app_result);
            result.obstacle = *output;
            // The struct copy above also copied the library's array pointers. They are cleared
            // here, and the two flags keep whether each was null, read from `output` because the
            // copy no longer knows.
            result.obstacle.cloud_data = nullptr;
            result.obstacle.obstacle_data = nullptr;
            result.points_null = output->cloud_data == nullptr;
            result.boxes_null = output->obstacle_data == nullptr;
            // The arrays are valid only when the algorithm succeeded.
            if (output->state == 0) {
                if (output->cloud_data != nullptr) {
                    // Only the copied array is cut; the count in result.obstacle stays as
                    // reported. With number_3d at 70000, 65536 points are kept beside a count of
                    // 70000.
                    const uint32_t count = std::min(output->number_3d, max_obstacle_points);
                    result.points.assign(output->cloud_data, output->cloud_data + count);
                }
                if (output->obstacle_data != nullptr) {
                    const uint32_t count = std::min(output->number_box, max_obstacle_boxes);
                    result.boxes.assign(output->obstacle_data, output->obstacle_data + count);
                }
            }
        }
    }

    into.cloud_fetched = cloud_fetched;
    into.cloud_result = cloud_result;
    into.cloud_present = cloud != nullptr;
    // The count is kept even when the points are not copied, so a cloud of 20000000 points leaves
    // that number beside an empty vector.
    into.cloud_point_count = cloud != nullptr ? cloud->point_count : 0;
    into.cloud_points.clear();
    // The limit itself is allowed: a cloud of exactly 16777216 points is still copied.
    if (cloud != nullptr && cloud->points != nullptr && cloud->point_count <= max_cloud_points) {
        into.cloud_points.assign(cloud->points, cloud->points + cloud->point_count);
    }
}

// Registers each schema once for the whole file. This must come before the channels are added, as
// they refer to the ids returned here.
recording_schemas add_recording_schemas(mcap_writer& writer) {
    recording_schemas schemas{};
    // One image schema serves depth, amplitude and rgb alike; depth merely stands for the three.
    schemas.image = add_schema(writer, message_kind::depth);
    schemas.imu = add_schema(writer, message_kind::imu);
    schemas.point_cloud = add_schema(writer, message_kind::points);
    schemas.device_list = add_schema(writer, message_kind::device_list);
    schemas.device_info = add_schema(writer, message_kind::device_info);
    schemas.settings = add_schema(writer, message_kind::settings);
    schemas.frame_info = add_schema(writer, message_kind::frame_info);
    schemas.algorithm_result = add_schema(writer, message_kind::algorithm_result);
    schemas.status = add_schema(writer, message_kind::status);
    return schemas;
}

// The device list has a single channel for the whole recording, outside the topics of the cameras.
uint16_t add_device_list_channel(mcap_writer& writer, const recording_schemas& schemas) {
    return writer.add_channel(schemas.device_list, device_list_topic, "json");
}

camera_channels add_camera_channels(mcap_writer& writer, const recording_schemas& schemas,
                                    int list_index, stream_set streams) {
    camera_channels channels;
    channels.list_index = list_index;
    // Puts each name under the camera's own prefix, such as "/camera_2/" for list index 2. The
    // reader finds a message's kind from its topic alone, so a name changed here must also be
    // known to kind_of_topic.
    auto add = [&](uint16_t schema, std::string_view name, std::string_view encoding) {
        return writer.add_channel(schema, camera_topic(list_index, name), encoding);
    };
    channels.device_info = add(schemas.device_info, "device_info", "json");
    channels.settings = add(schemas.settings, "settings", "json");
    channels.status = add(schemas.status, "status", "json");
    channels.frame_info = add(schemas.frame_info, "frame_info", "json");
    channels.algorithm_result = add(schemas.algorithm_result, "algorithm_result", "json");
    // The JSON channels above exist for every camera, but a stream's channel is added only when
    // selected. Otherwise its id stays 0xFFFF, which write_frame and write_imu_sample take as the
    // sign to skip it.
    if (has_stream(streams, stream::depth)) {
        channels.depth = add(schemas.image, "depth", "cdr");
    }
    if (has_stream(streams, stream::amplitude)) {
        channels.amplitude = add(schemas.image, "amplitude", "cdr");
    }
    if (has_stream(streams, stream::rgb)) {
        channels.rgb = add(schemas.image, "rgb", "cdr");
    }
    if (has_stream(streams, stream::points)) {
        channels.points = add(schemas.point_cloud, "points", "cdr");
    }
    if (has_stream(streams, stream::imu)) {
        channels.imu = add(schemas.imu, "imu", "cdr");
    }
    return channels;
}

bool write_device_list(mcap_writer& writer, uint16_t channel, uint64_t log_time,
                       std::string_view api_version, int32_t list_result, const TqDeviceInfo* list,
                       int32_t count, const std::vector<int>& recorded_indexes) {
    // The sequence is 0 here and in the two writers below, as these messages do not belong to a
    // counted frame.
    return write_json(writer, channel, log_time, 0,
                      encode_device_list(api_version, list_result, list, count, recorded_indexes));
}

bool write_device_info(mcap_writer& writer, const camera_channels& channels, uint64_t log_time,
                       uint64_t handle, const TqDeviceInfo& info) {
    return write_json(writer, channels.device_info, log_time, 0,
                      encode_device_info(channels.list_index, handle, info));
}

bool write_settings(mcap_writer& writer, const camera_channels& channels, uint64_t log_time,
                    const std::vector<setting_reading>& settings) {
    return write_json(writer, channels.settings, log_time, 0, encode_settings(settings));
}

// The order of writing is part of the format: all messages share one log time, and the reader
// returns equal times in file order. A failure returns at once, leaving the messages already
// written in the file.
bool write_frame(mcap_writer& writer, const camera_channels& channels, const recorded_frame& frame,
                 uint64_t log_time, uint32_t sequence, std::vector<uint8_t>& scratch) {
    const uint16_t image_channels[3] = {channels.depth, channels.amplitude, channels.rgb};
    for (int i = 0; i < 3; ++i) {
        const recorded_stream& s = frame.streams[i];
        // Both tests are needed: pixels may be missing though the channel exists, and the frame
        // may have been copied with more streams than this recording has channels for.
        if (!s.pixels_recorded || image_channels[i] == 0xFFFF) {
            continue;
        }
        // Each encoding replaces the contents of `scratch`, so the previous message must have been
        // written by then.
        encode_image_message(s, channels.list_index, image_kinds[i], scratch);
        if (!writer.write_message(image_channels[i], sequence, log_time,
                                  sensor_time_ns(s.descriptor.sensor_timestamp), scratch)) {
            return false;
        }
    }
    if (frame.cloud_fetched && cloud_recordable(frame) && channels.points != 0xFFFF) {
        encode_points_message(frame, channels.list_index, scratch);
        if (!writer.write_message(channels.points, sequence, log_time,
                                  sensor_time_ns(frame.streams[0].descriptor.sensor_timestamp),
                                  scratch)) {
            return false;
        }
    }
    // Written for each frame, even one without any recorded image, so the frame and its
    // descriptors still appear in the file.
    if (!write_json(writer, channels.frame_info, log_time, sequence,
                    encode_frame_info(frame, sequence))) {
        return false;
    }
    // A frame without an algorithm result is complete at this point, so this counts as success.
    if (!has_algorithm_result(frame.app_result)) {
        return true;
    }
    return write_json(writer, channels.algorithm_result, log_time, sequence,
                      encode_algorithm_result(frame.app_result, sequence));
}

bool write_imu_sample(mcap_writer& writer, const camera_channels& channels, const TqImuData& sample,
                      uint64_t log_time, uint32_t sequence, std::vector<uint8_t>& scratch) {
    // Skipping a stream that is not recorded is success; false is kept for a failed writer.
    if (channels.imu == 0xFFFF) {
        return true;
    }
    encode_imu_message(sample, channels.list_index, scratch);
    // The log time comes from the caller and the publish time from the sensor, as for images. The
    // JSON messages carry the log time in both.
    return writer.write_message(channels.imu, sequence, log_time, sensor_time_ns(sample.timestamp),
                                scratch);
}

bool write_status(mcap_writer& writer, const camera_channels& channels,
                  const TqCameraStatus& status, uint64_t log_time, uint32_t sequence) {
    return write_json(writer, channels.status, log_time, sequence, encode_status(status));
}

}  // namespace recording
