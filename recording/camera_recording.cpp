#include "camera_recording.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "ros_messages.h"

namespace recording {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* stream_names[3] = {"depth", "amplitude", "rgb"};
constexpr stream image_streams[3] = {stream::depth, stream::amplitude, stream::rgb};

std::string base64(const void* data, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < size) {
        const uint32_t v = (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A text field read up to its NUL or its width.
template <std::size_t Width>
std::string field_string(const char (&field)[Width]) {
    return std::string(field, strnlen(field, Width));
}

// JSON texts must be UTF-8: bytes that are not become U+FFFD in the
// readable text; the record's raw bytes keep them exactly.
bool write_json(mcap_writer& writer, uint16_t channel, uint64_t log_time, uint32_t sequence,
                const json& value) {
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return writer.write_message(
        channel, sequence, log_time, log_time,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

json device_json(const TqDeviceInfo& info) {
    return json{{"handle", info.handle},
                {"id", field_string(info.id)},
                {"ip", field_string(info.ip)},
                {"sn", field_string(info.sn)},
                {"firmware_ver", field_string(info.firmware_ver)},
                {"img_algor_ver", field_string(info.img_algor_ver)},
                {"name", field_string(info.name)},
                {"record_base64", base64(&info, sizeof info)}};
}

uint64_t sensor_time_ns(int64_t microseconds) {
    return microseconds <= 0 ? 0 : static_cast<uint64_t>(microseconds) * 1000;
}

std::span<const uint8_t> bytes_of(const std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// jsonschema texts of the JSON channels.
constexpr std::string_view device_list_schema = R"json({
  "type": "object",
  "description": "The library's device list when the recording started",
  "properties": {
    "api_version": {"type": "string"},
    "result": {"type": "integer", "description": "result of the device list call"},
    "count": {"type": "integer", "description": "count the library reported"},
    "devices": {"type": "array", "items": {"$ref": "#/$defs/device"}},
    "recorded": {"type": "array", "items": {"type": "integer"}, "description": "list positions recorded, as in /camera_<i>/"}
  },
  "$defs": {"device": {"type": "object", "properties": {
    "handle": {"type": "integer"}, "id": {"type": "string"}, "ip": {"type": "string"},
    "sn": {"type": "string"}, "firmware_ver": {"type": "string"},
    "img_algor_ver": {"type": "string"}, "name": {"type": "string"},
    "record_base64": {"type": "string", "description": "the 496-byte record as delivered"}}}}
})json";

constexpr std::string_view device_info_schema = R"json({
  "type": "object",
  "description": "The device record that opening the camera filled",
  "properties": {
    "list_index": {"type": "integer"}, "handle": {"type": "integer"},
    "id": {"type": "string"}, "ip": {"type": "string"}, "sn": {"type": "string"},
    "firmware_ver": {"type": "string"}, "img_algor_ver": {"type": "string"},
    "name": {"type": "string"},
    "record_base64": {"type": "string", "description": "the 496-byte record as delivered"}
  }
})json";

constexpr std::string_view settings_schema = R"json({
  "type": "object",
  "description": "Every integer, float, boolean and text setting read when the recording started",
  "properties": {
    "settings": {"type": "array", "items": {"type": "object", "properties": {
      "id": {"type": "integer"},
      "kind": {"enum": ["int", "float", "bool", "text"]},
      "result": {"type": "integer", "description": "result code of the read"},
      "value": {"description": "current value; null when the read failed or a text pointer stayed null"},
      "record_base64": {"type": "string", "description": "the 32-byte value record of int and float reads (current value at offset 4; the rest is the library's)"}}}}
  }
})json";

constexpr std::string_view frame_info_schema = R"json({
  "type": "object",
  "description": "What a frame record holds beyond the pixels; one per frame, same log time and sequence as the frame's images",
  "properties": {
    "frame": {"type": "integer", "description": "the camera's frame count in this recording, from 1 (the MCAP sequence)"},
    "frame_state": {"type": "integer"},
    "handle": {"type": "integer"},
    "streams": {"type": "object", "properties": {
      "depth": {"$ref": "#/$defs/stream"}, "amplitude": {"$ref": "#/$defs/stream"}, "rgb": {"$ref": "#/$defs/stream"}}},
    "ext_info": {"type": ["object", "null"], "properties": {
      "depth_frame_id": {"type": "integer"}, "amp_frame_id": {"type": "integer"}, "rgb_frame_id": {"type": "integer"}}},
    "app_result_kind": {"type": "integer"},
    "app_result_present": {"type": "boolean"},
    "point_cloud": {"type": ["object", "null"], "properties": {
      "result": {"type": "integer"}, "present": {"type": "boolean"},
      "point_count": {"type": "integer"}, "points_recorded": {"type": "boolean"}}}
  },
  "$defs": {"stream": {"type": "object", "properties": {
    "present": {"type": "boolean", "description": "frame_data was not null"},
    "frame_type": {"type": "integer", "description": "element type code as delivered"},
    "width": {"type": "integer"}, "height": {"type": "integer"}, "channels": {"type": "integer"},
    "sensor_timestamp": {"type": "integer", "description": "as delivered (the virtual camera: microseconds)"},
    "pixels_recorded": {"type": "boolean"}}}}
})json";

constexpr std::string_view algorithm_result_schema = R"json({
  "type": "object",
  "description": "The application result a frame carried",
  "properties": {
    "frame": {"type": "integer"},
    "kind": {"type": "integer", "description": "app_result_kind: 17 pallet, 19 obstacle"},
    "present": {"type": "boolean"},
    "record": {"enum": ["pallet", "obstacle", "unknown"]},
    "pallet": {"type": "object", "properties": {
      "ret": {"type": "integer"}, "x": {"type": "number"}, "y": {"type": "number"}, "yaw": {"type": "number"}}},
    "obstacle": {"type": "object", "properties": {
      "state": {"type": "integer"},
      "ground_plane": {"type": "array", "items": {"type": ["number", "null"]}},
      "number_3d": {"type": "integer"}, "cloud_data_null": {"type": "boolean"},
      "number_box": {"type": "integer"}, "obstacle_data_null": {"type": "boolean"},
      "points": {"type": "array", "items": {"type": "array", "description": "x, y, z, r, g, b"}},
      "boxes": {"type": "array", "items": {"type": "object", "properties": {
        "width": {"type": "number"}, "height": {"type": "number"}, "depth": {"type": "number"},
        "center": {"type": "array"}, "type_idx": {"type": "integer"}, "prev_id": {"type": "integer"},
        "box_2d": {"type": "array", "description": "x_min, y_min, x_max, y_max"},
        "type_name_len": {"type": "integer"}, "type_name": {"type": "string"}}}},
      "points_base64": {"type": "string", "description": "the 16-byte point records as delivered"},
      "boxes_base64": {"type": "string", "description": "the 1688-byte box records as delivered"}}},
    "record_base64": {"type": "string", "description": "the result record as delivered (16 bytes pallet, 48 obstacle)"}
  }
})json";

constexpr std::string_view status_schema = R"json({
  "type": "object",
  "description": "A camera status event",
  "properties": {
    "status": {"type": "integer", "description": "0 closed, 1 opened, 2 streaming, 3 reconnecting, 4 reconnected"},
    "timestamp": {"type": "integer", "description": "as delivered (the virtual camera: milliseconds since 1970)"}
  }
})json";

// A float as the shortest decimal that reads back as the same float (0.1f
// is written 0.1, not 0.100000001490116); non-finite floats have no JSON
// number and are written as null (the base64 records keep them).
json number(float value) {
    if (!std::isfinite(value)) {
        return json(nullptr);
    }
    // to_chars and from_chars ignore the locale.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double widened = value;
    std::from_chars(text, end, widened);
    return json(widened);
}

}  // namespace

std::string camera_topic(int list_index, std::string_view name) {
    return "/camera_" + std::to_string(list_index) + "/" + std::string(name);
}

int element_size(int32_t frame_type) {
    static constexpr int sizes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
    return sizes[frame_type & 7];
}

std::string image_encoding(int32_t frame_type, int32_t channels, bool colour) {
    const int depth = frame_type & 7;
    if (colour && depth == TQ_ELEMENT_8U && channels == 3) {
        return "bgr8";
    }
    static constexpr const char* depths[8] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
    return std::string(depths[depth]) + "C" + std::to_string(channels);
}

std::size_t frame_copy_bytes(const TqFrameData& frame, stream_set streams,
                             const TqPointCloud* cloud) {
    std::size_t bytes = sizeof(recorded_frame);
    const TqStreamFrame* descriptors[3] = {&frame.depth_data, &frame.amp_data, &frame.rgb_data};
    const stream kinds[3] = {stream::depth, stream::amplitude, stream::rgb};
    for (int i = 0; i < 3; ++i) {
        const TqStreamFrame& s = *descriptors[i];
        if (s.frame_data != nullptr && has_stream(streams, kinds[i]) && s.width > 0 &&
            s.height > 0 && s.channels > 0) {
            bytes += static_cast<std::size_t>(std::min<int64_t>(
                int64_t{s.width} * s.height * s.channels * element_size(s.frame_type),
                max_image_bytes));
        }
    }
    if (cloud != nullptr && cloud->point_count <= max_cloud_points) {
        bytes += std::size_t{cloud->point_count} * sizeof(TqCloudPoint);
    }
    return bytes;
}

void copy_frame(const TqFrameData& frame, stream_set streams, int32_t algorithm_mode,
                bool cloud_fetched, int32_t cloud_result, const TqPointCloud* cloud,
                recorded_frame& into) {
    into.frame_state = frame.frame_state;
    into.handle = frame.handle;
    const TqStreamFrame* descriptors[3] = {&frame.depth_data, &frame.amp_data, &frame.rgb_data};
    for (int i = 0; i < 3; ++i) {
        recorded_stream& kept = into.streams[i];
        kept.descriptor = *descriptors[i];
        kept.descriptor.frame_data = nullptr;
        kept.present = descriptors[i]->frame_data != nullptr;
        kept.pixels_recorded = false;
        kept.pixels.clear();
        const TqStreamFrame& s = *descriptors[i];
        if (!kept.present || !has_stream(streams, image_streams[i]) || s.width <= 0 ||
            s.height <= 0 || s.channels <= 0 || s.channels > 512) {
            continue;
        }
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
        into.frame_ids[0] = into.frame_ids[1] = into.frame_ids[2] = 0;
    }

    recorded_app_result& result = into.app_result;
    result.kind = frame.app_result_kind;
    result.present = frame.app_result != nullptr;
    result.points.clear();
    result.boxes.clear();
    result.points_null = result.boxes_null = true;
    result.type = recorded_app_result::record_type::none;
    if (result.present) {
        if (result.kind == TQ_APP_RESULT_PALLET ||
            (result.kind != TQ_APP_RESULT_OBSTACLE && algorithm_mode == TQ_ALGORITHM_MODE_PALLET)) {
            result.type = recorded_app_result::record_type::pallet;
            std::memcpy(&result.pallet, frame.app_result, sizeof(TqPalletOutput));
        } else if (result.kind == TQ_APP_RESULT_OBSTACLE ||
                   algorithm_mode == TQ_ALGORITHM_MODE_OBSTACLE) {
            result.type = recorded_app_result::record_type::obstacle;
            const auto* output = static_cast<const TqObstacleOutput*>(frame.app_result);
            result.obstacle = *output;
            result.obstacle.cloud_data = nullptr;
            result.obstacle.obstacle_data = nullptr;
            result.points_null = output->cloud_data == nullptr;
            result.boxes_null = output->obstacle_data == nullptr;
            // The arrays are valid only when the algorithm succeeded.
            if (output->state == 0) {
                if (output->cloud_data != nullptr) {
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
    into.cloud_point_count = cloud != nullptr ? cloud->point_count : 0;
    into.cloud_points.clear();
    if (cloud != nullptr && cloud->points != nullptr && cloud->point_count <= max_cloud_points) {
        into.cloud_points.assign(cloud->points, cloud->points + cloud->point_count);
    }
}

recording_schemas add_recording_schemas(mcap_writer& writer) {
    recording_schemas schemas{};
    schemas.image = writer.add_schema(image_schema_name, "ros2msg", bytes_of(image_schema_text()));
    schemas.imu = writer.add_schema(imu_schema_name, "ros2msg", bytes_of(imu_schema_text()));
    schemas.point_cloud =
        writer.add_schema(point_cloud_schema_name, "ros2msg", bytes_of(point_cloud_schema_text()));
    schemas.device_list =
        writer.add_schema("tq.DeviceList", "jsonschema", bytes_of(device_list_schema));
    schemas.device_info =
        writer.add_schema("tq.DeviceInfo", "jsonschema", bytes_of(device_info_schema));
    schemas.settings = writer.add_schema("tq.Settings", "jsonschema", bytes_of(settings_schema));
    schemas.frame_info =
        writer.add_schema("tq.FrameInfo", "jsonschema", bytes_of(frame_info_schema));
    schemas.algorithm_result =
        writer.add_schema("tq.AlgorithmResult", "jsonschema", bytes_of(algorithm_result_schema));
    schemas.status = writer.add_schema("tq.CameraStatus", "jsonschema", bytes_of(status_schema));
    return schemas;
}

uint16_t add_device_list_channel(mcap_writer& writer, const recording_schemas& schemas) {
    return writer.add_channel(schemas.device_list, device_list_topic, "json");
}

camera_channels add_camera_channels(mcap_writer& writer, const recording_schemas& schemas,
                                    int list_index, stream_set streams) {
    camera_channels channels;
    channels.list_index = list_index;
    auto add = [&](uint16_t schema, std::string_view name, std::string_view encoding) {
        return writer.add_channel(schema, camera_topic(list_index, name), encoding);
    };
    channels.device_info = add(schemas.device_info, "device_info", "json");
    channels.settings = add(schemas.settings, "settings", "json");
    channels.status = add(schemas.status, "status", "json");
    channels.frame_info = add(schemas.frame_info, "frame_info", "json");
    channels.algorithm_result = add(schemas.algorithm_result, "algorithm_result", "json");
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
    json devices = json::array();
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        devices.push_back(device_json(list[i]));
    }
    const json message{{"api_version", api_version},
                       {"result", list_result},
                       {"count", count},
                       {"devices", devices},
                       {"recorded", recorded_indexes}};
    return write_json(writer, channel, log_time, 0, message);
}

bool write_device_info(mcap_writer& writer, const camera_channels& channels, uint64_t log_time,
                       uint64_t handle, const TqDeviceInfo& info) {
    json message{{"list_index", channels.list_index}};
    message.update(device_json(info));
    message["handle"] = handle;
    return write_json(writer, channels.device_info, log_time, 0, message);
}

bool write_settings(mcap_writer& writer, const camera_channels& channels, uint64_t log_time,
                    const std::vector<setting_reading>& settings) {
    json list = json::array();
    for (const setting_reading& s : settings) {
        json entry{{"id", s.id}, {"result", s.result}};
        const bool read = s.result >= 0;
        switch (s.type) {
            case setting_reading::kind::integer: {
                TqIntValue value;
                std::memcpy(&value, s.record.data(), sizeof value);
                entry["kind"] = "int";
                entry["value"] = read ? json(value.cur_value) : json(nullptr);
                entry["record_base64"] = base64(s.record.data(), s.record.size());
                break;
            }
            case setting_reading::kind::floating: {
                TqFloatValue value;
                std::memcpy(&value, s.record.data(), sizeof value);
                entry["kind"] = "float";
                entry["value"] = read ? number(value.cur_value) : json(nullptr);
                entry["record_base64"] = base64(s.record.data(), s.record.size());
                break;
            }
            case setting_reading::kind::boolean:
                entry["kind"] = "bool";
                entry["value"] = read ? json(s.bool_value) : json(nullptr);
                break;
            case setting_reading::kind::text:
                entry["kind"] = "text";
                entry["value"] = read && s.text ? json(*s.text) : json(nullptr);
                break;
        }
        list.push_back(std::move(entry));
    }
    return write_json(writer, channels.settings, log_time, 0, json{{"settings", list}});
}

bool write_frame(mcap_writer& writer, const camera_channels& channels, const recorded_frame& frame,
                 uint64_t log_time, uint32_t sequence, std::vector<uint8_t>& scratch) {
    const uint16_t image_channels[3] = {channels.depth, channels.amplitude, channels.rgb};
    json streams = json::object();
    for (int i = 0; i < 3; ++i) {
        const recorded_stream& s = frame.streams[i];
        streams[stream_names[i]] = json{{"present", s.present},
                                        {"frame_type", s.descriptor.frame_type},
                                        {"width", s.descriptor.width},
                                        {"height", s.descriptor.height},
                                        {"channels", s.descriptor.channels},
                                        {"sensor_timestamp", s.descriptor.sensor_timestamp},
                                        {"pixels_recorded", s.pixels_recorded}};
        if (!s.pixels_recorded || image_channels[i] == 0xFFFF) {
            continue;
        }
        image_fields image;
        image.stamp = ros_time_from_microseconds(s.descriptor.sensor_timestamp);
        const std::string frame_id =
            "camera_" + std::to_string(channels.list_index) + "_" + stream_names[i];
        image.frame_id = frame_id;
        image.height = static_cast<uint32_t>(s.descriptor.height);
        image.width = static_cast<uint32_t>(s.descriptor.width);
        const std::string encoding =
            image_encoding(s.descriptor.frame_type, s.descriptor.channels, i == 2);
        image.encoding = encoding;
        image.step = static_cast<uint32_t>(s.descriptor.width * s.descriptor.channels *
                                           element_size(s.descriptor.frame_type));
        image.data = s.pixels;
        encode_image(image, scratch);
        if (!writer.write_message(image_channels[i], sequence, log_time,
                                  sensor_time_ns(s.descriptor.sensor_timestamp), scratch)) {
            return false;
        }
    }

    json point_cloud = nullptr;
    if (frame.cloud_fetched) {
        const bool recorded =
            frame.cloud_present && frame.cloud_points.size() == frame.cloud_point_count;
        point_cloud = json{{"result", frame.cloud_result},
                           {"present", frame.cloud_present},
                           {"point_count", frame.cloud_point_count},
                           {"points_recorded", recorded}};
        if (recorded && channels.points != 0xFFFF) {
            point_cloud_fields cloud;
            cloud.stamp = ros_time_from_microseconds(frame.streams[0].descriptor.sensor_timestamp);
            const std::string frame_id = "camera_" + std::to_string(channels.list_index) + "_depth";
            cloud.frame_id = frame_id;
            cloud.height = 1;
            cloud.width = frame.cloud_point_count;
            // The library's 28-byte point records as they are.
            cloud.fields = {{"x", 0, 7, 1},          {"y", 4, 7, 1},     {"z", 8, 7, 1},
                            {"intensity", 12, 6, 1}, {"time", 16, 5, 1}, {"index", 20, 2, 1},
                            {"row", 22, 4, 1},       {"col", 24, 4, 1}};
            cloud.point_step = sizeof(TqCloudPoint);
            cloud.row_step = static_cast<uint32_t>(sizeof(TqCloudPoint) * frame.cloud_point_count);
            cloud.data = std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(frame.cloud_points.data()),
                frame.cloud_points.size() * sizeof(TqCloudPoint));
            encode_point_cloud(cloud, scratch);
            if (!writer.write_message(channels.points, sequence, log_time,
                                      sensor_time_ns(frame.streams[0].descriptor.sensor_timestamp),
                                      scratch)) {
                return false;
            }
        }
    }

    const json info{
        {"frame", sequence},
        {"frame_state", frame.frame_state},
        {"handle", frame.handle},
        {"streams", streams},
        {"ext_info", frame.ext_info_present ? json{{"depth_frame_id", frame.frame_ids[0]},
                                                   {"amp_frame_id", frame.frame_ids[1]},
                                                   {"rgb_frame_id", frame.frame_ids[2]}}
                                            : json(nullptr)},
        {"app_result_kind", frame.app_result.kind},
        {"app_result_present", frame.app_result.present},
        {"point_cloud", point_cloud}};
    if (!write_json(writer, channels.frame_info, log_time, sequence, info)) {
        return false;
    }

    const recorded_app_result& result = frame.app_result;
    if (!result.present && result.kind == 0) {
        return true;
    }
    json message{{"frame", sequence}, {"kind", result.kind}, {"present", result.present}};
    if (result.type == recorded_app_result::record_type::pallet) {
        message["record"] = "pallet";
        message["pallet"] = json{{"ret", result.pallet.ret},
                                 {"x", number(result.pallet.x)},
                                 {"y", number(result.pallet.y)},
                                 {"yaw", number(result.pallet.yaw)}};
        message["record_base64"] = base64(&result.pallet, sizeof result.pallet);
    } else if (result.type == recorded_app_result::record_type::obstacle) {
        const TqObstacleOutput& o = result.obstacle;
        json points = json::array();
        for (const TqObstaclePoint& p : result.points) {
            points.push_back(json::array({number(p.x), number(p.y), number(p.z), p.r, p.g, p.b}));
        }
        json boxes = json::array();
        for (const TqObstacleBox& b : result.boxes) {
            boxes.push_back(
                json{{"width", number(b.width)},
                     {"height", number(b.height)},
                     {"depth", number(b.depth)},
                     {"center",
                      json::array({number(b.center[0]), number(b.center[1]), number(b.center[2])})},
                     {"type_idx", b.type_idx},
                     {"prev_id", b.prev_id},
                     {"box_2d", json::array({number(b.box_2d_x_min), number(b.box_2d_y_min),
                                             number(b.box_2d_x_max), number(b.box_2d_y_max)})},
                     {"type_name_len", b.type_name_len},
                     {"type_name", field_string(b.type_name)}});
        }
        message["record"] = "obstacle";
        message["obstacle"] =
            json{{"state", o.state},
                 {"ground_plane", json::array({number(o.groundPlane.a), number(o.groundPlane.b),
                                               number(o.groundPlane.c), number(o.groundPlane.d)})},
                 {"number_3d", o.number_3d},
                 {"cloud_data_null", result.points_null},
                 {"number_box", o.number_box},
                 {"obstacle_data_null", result.boxes_null},
                 {"points", points},
                 {"boxes", boxes},
                 {"points_base64",
                  base64(result.points.data(), result.points.size() * sizeof(TqObstaclePoint))},
                 {"boxes_base64",
                  base64(result.boxes.data(), result.boxes.size() * sizeof(TqObstacleBox))}};
        message["record_base64"] = base64(&o, sizeof o);
    } else {
        message["record"] = "unknown";
    }
    return write_json(writer, channels.algorithm_result, log_time, sequence, message);
}

bool write_imu_sample(mcap_writer& writer, const camera_channels& channels, const TqImuData& sample,
                      uint64_t log_time, uint32_t sequence, std::vector<uint8_t>& scratch) {
    if (channels.imu == 0xFFFF) {
        return true;
    }
    imu_fields imu;
    imu.stamp = ros_time_from_microseconds(sample.timestamp);
    const std::string frame_id = "camera_" + std::to_string(channels.list_index) + "_imu";
    imu.frame_id = frame_id;
    // No orientation estimate: covariance[0] = -1 says so, as ROS has it.
    imu.orientation = {0, 0, 0, 1};
    imu.orientation_covariance[0] = -1;
    imu.angular_velocity = {sample.gyro_x, sample.gyro_y, sample.gyro_z};
    imu.linear_acceleration = {sample.accel_x, sample.accel_y, sample.accel_z};
    encode_imu(imu, scratch);
    return writer.write_message(channels.imu, sequence, log_time, sensor_time_ns(sample.timestamp),
                                scratch);
}

bool write_status(mcap_writer& writer, const camera_channels& channels,
                  const TqCameraStatus& status, uint64_t log_time, uint32_t sequence) {
    return write_json(writer, channels.status, log_time, sequence,
                      json{{"status", status.status}, {"timestamp", status.timestamp}});
}

}  // namespace recording
