// The camera messages both ways (camera_messages.h): the schemas, the
// encoding helpers and the lenient accessors, then each message's encoder
// beside its decoder. No state: any thread.
#include "camera_messages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "base64.h"
#include "ros_messages.h"

namespace recording {

namespace {

// ---------------------------------------------------------------------------
// Schemas

// jsonschema texts of the JSON messages.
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

// The keys of one device list entry with list_index in front; encode_device_info writes them. The
// schemas here describe the messages to readers. The decoders do not check against them, so a
// changed encoder needs its schema changed by hand.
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

// "value" has no type of its own because it follows "kind". The result code tells why a value is
// null.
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

// Null for ext_info or point_cloud means that part was not there or not fetched, which differs
// from an object that says present: false.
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

// "record" says which of the two objects, pallet or obstacle, is in the message; with "unknown"
// there is neither, and no record_base64.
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

// ---------------------------------------------------------------------------
// Encoding

// Key order as written, so the messages read as documented.
using ordered_json = nlohmann::ordered_json;

// Compact, on one line. The replace handler puts U+FFFD in place of bytes that are not UTF-8; the
// default handler would throw, and one damaged device name would cost the whole message.
std::string text_of_json(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A text field read up to its NUL or its width.
template <std::size_t Width>
std::string field_string(const char (&field)[Width]) {
    return std::string(field, strnlen(field, Width));
}

// The texts are there for people and may have had bytes replaced; record_base64 holds the struct
// byte for byte, and device_of reads both back. Used for the device list and for the device info
// message.
ordered_json device_json(const TqDeviceInfo& info) {
    return ordered_json{{"handle", info.handle},
                        {"id", field_string(info.id)},
                        {"ip", field_string(info.ip)},
                        {"sn", field_string(info.sn)},
                        {"firmware_ver", field_string(info.firmware_ver)},
                        {"img_algor_ver", field_string(info.img_algor_ver)},
                        {"name", field_string(info.name)},
                        {"record_base64", base64_encode(&info, sizeof info)}};
}

// A float as the shortest decimal that reads back as the same float (0.1f
// is written 0.1, not 0.100000001490116); non-finite floats have no JSON
// number and are written as null (the base64 records keep them).
ordered_json number(float value) {
    if (!std::isfinite(value)) {
        return ordered_json(nullptr);
    }
    // to_chars and from_chars ignore the locale.
    char text[32];
    // 32 characters are enough for any float in its shortest form, such as -1.17549435e-38, so
    // to_chars cannot run out of room and its error code is not looked at.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double widened = value;
    std::from_chars(text, end, widened);
    return ordered_json(widened);
}

// List index 2 gives "camera_2_" followed by the kind's name. The image, point and IMU encoders
// all take their frame id from here, so that messages about one sensor name the same frame.
std::string camera_frame_id(int list_index, message_kind kind) {
    return "camera_" + std::to_string(list_index) + "_" + std::string(kind_name(kind));
}

// ---------------------------------------------------------------------------
// Decoding: the lenient accessors. A member that is missing or of another
// type gives the fallback (see the top of camera_messages.h for why).

using json = nlohmann::json;

// With exceptions turned off, broken JSON gives a discarded value. That is not an object, so the
// is_object() test in the decoders catches both broken text and JSON of another shape.
json parse(std::span<const uint8_t> data) {
    return json::parse(data.begin(), data.end(), nullptr, false);
}

// The pointer leads into `object` and is valid only while that value lives unchanged. A value that
// is not an object gives null, so a lookup in a nested member of the wrong type needs no check of
// its own.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Numbers written with a fraction or exponent count as another type: 3.0 gives the fallback.
int64_t int_or(const json& object, std::string_view key, int64_t fallback) {
    const json* v = member(object, key);
    if (v == nullptr || !v->is_number_integer()) {
        return fallback;
    }
    // The parser stores non-negative integers as unsigned. The cast keeps the bits of those above
    // the int64 range, so 2^64 - 1 becomes -1 and a caller that casts back to uint64_t gets its
    // number again.
    return v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
}

// A number that does not fit gives the fallback rather than its low 32 bits: 3000000000 with
// fallback 0 gives 0.
int32_t int32_or(const json& object, std::string_view key, int32_t fallback) {
    const int64_t v = int_or(object, key, fallback);
    return v < INT32_MIN || v > INT32_MAX ? fallback : static_cast<int32_t>(v);
}

// Numbers are not taken for booleans: 1 gives the fallback, not true.
bool bool_or(const json& object, std::string_view key, bool fallback) {
    const json* v = member(object, key);
    return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

// An empty optional means missing or not a string, which callers can tell from a text that is
// there but empty.
std::optional<std::string> text_if(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

// The record of `key` decoded into `record` when it has exactly its size.
template <typename T>
bool record_if(const json& object, std::string_view key, T& record) {
    // A size other than sizeof(T) means a record of another layout, and copying it would fill the
    // wrong fields. `record` is written in the last step, so it keeps its old content on failure.
    // T must be a plain struct or array that may be filled with memcpy.
    const std::optional<std::string> text = text_if(object, key);
    std::vector<uint8_t> bytes;
    if (!text || !base64_decode(*text, bytes) || bytes.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&record, bytes.data(), sizeof(T));
    return true;
}

// The whole records of `key` (a trailing part record is left out).
template <typename T>
void records_if(const json& object, std::string_view key, std::vector<T>& records) {
    records.clear();
    const std::optional<std::string> text = text_if(object, key);
    std::vector<uint8_t> bytes;
    if (!text || !base64_decode(*text, bytes)) {
        return;
    }
    // The division drops the remainder: 40 bytes of 16-byte records give 2 records, and the last 8
    // bytes are ignored.
    records.resize(bytes.size() / sizeof(T));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
}

// Reads one entry of the device list, or a whole device info message, which has the same keys at
// its top level. Texts that are missing stay unset.
recorded_device device_of(const json& entry) {
    recorded_device d;
    // Handles above 2^63 come back with the same bits.
    d.handle = static_cast<uint64_t>(int_or(entry, "handle", 0));
    d.id = text_if(entry, "id");
    d.ip = text_if(entry, "ip");
    d.sn = text_if(entry, "sn");
    d.firmware_ver = text_if(entry, "firmware_ver");
    d.img_algor_ver = text_if(entry, "img_algor_ver");
    d.name = text_if(entry, "name");
    // Decoded into a local first, so that d.record is set only when a complete record was read.
    TqDeviceInfo record{};
    if (record_if(entry, "record_base64", record)) {
        d.record = record;
    }
    return d;
}

// Turns one entry of the settings array back into a setting. An entry that is not an object still
// gives a setting, with id 0 and result -1, so the number and order of the entries are kept.
recorded_setting setting_of(const json& entry) {
    using kind = recorded_setting::kind;
    recorded_setting s;
    s.id = int32_or(entry, "id", 0);
    // Without a result code the reading counts as failed, since encode_settings treats negative
    // codes as failures.
    s.result = int32_or(entry, "result", -1);
    const std::optional<std::string> name = text_if(entry, "kind");
    const json* value = member(entry, "value");
    // The raw bytes are kept apart from the readable value; bool and text entries carry none, so
    // for them record_if fails and s.record stays unset.
    std::array<uint8_t, 32> record{};
    if (record_if(entry, "record_base64", record)) {
        s.record = record;
    }
    // Comparing with an empty optional is false, so a missing or unknown kind passes through the
    // chain and sets neither a type nor a value.
    if (name == "int") {
        s.type = kind::integer;
        s.has_value = value != nullptr && value->is_number_integer();
        s.integer = int32_or(entry, "value", 0);
    } else if (name == "float") {
        s.type = kind::floating;
        // Integers are accepted as well, so a value that was written as 2 instead of 2.0 still
        // counts.
        s.has_value = value != nullptr && value->is_number();
        s.floating = s.has_value ? value->get<float>() : 0.0f;
    } else if (name == "bool") {
        s.type = kind::boolean;
        s.has_value = value != nullptr && value->is_boolean();
        s.boolean = s.has_value && value->get<bool>();
    } else if (name == "text") {
        s.type = kind::text;
        // Null counts as a value for texts. The encoder writes it both for a failed read and for a
        // pointer that stayed null; s.result tells the two apart.
        s.has_value = value != nullptr && (value->is_string() || value->is_null());
        if (value != nullptr && value->is_string()) {
            s.text = value->get<std::string>();
        }
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Both ways, message by message

std::string encode_device_list(std::string_view api_version, int32_t list_result,
                               const TqDeviceInfo* list, int32_t count,
                               const std::vector<int>& recorded_indexes) {
    // Started as an array, so a list without devices is written as [] and not as null.
    ordered_json devices = ordered_json::array();
    // A null list writes no devices, whatever count says. Result and count go into the message as
    // the library gave them, so a failed call can still be seen in the recording.
    for (int32_t i = 0; list != nullptr && i < count; ++i) {
        devices.push_back(device_json(list[i]));
    }
    return text_of_json(ordered_json{{"api_version", api_version},
                                     {"result", list_result},
                                     {"count", count},
                                     {"devices", devices},
                                     {"recorded", recorded_indexes}});
}

// Fails only for a message that is not a JSON object, and then leaves `out` as it was. Whatever
// else is missing or of the wrong type falls back to a default.
bool decode_device_list(std::span<const uint8_t> message, device_list_message& out) {
    const json list = parse(message);
    if (!list.is_object()) {
        return false;
    }
    // Clears what an earlier message left, since the devices are appended below.
    out = device_list_message{};
    out.api_version = text_if(list, "api_version").value_or(std::string());
    out.result = int32_or(list, "result", 0);
    out.count = int32_or(list, "count", 0);
    if (const json* devices = member(list, "devices"); devices != nullptr && devices->is_array()) {
        for (const json& entry : *devices) {
            out.devices.push_back(device_of(entry));
        }
    }
    if (const json* recorded = member(list, "recorded");
        recorded != nullptr && recorded->is_array()) {
        // Set as soon as the array exists, even if it is empty, so that "no camera recorded"
        // differs from a message without the member. Entries that are not integers are left out
        // without failing the message.
        out.recorded.emplace();
        for (const json& i : *recorded) {
            if (i.is_number_integer() && i.get<int64_t>() >= INT_MIN &&
                i.get<int64_t>() <= INT_MAX) {
                out.recorded->push_back(i.get<int>());
            }
        }
    }
    return true;
}

std::string encode_device_info(int list_index, uint64_t handle, const TqDeviceInfo& info) {
    ordered_json message{{"list_index", list_index}};
    message.update(device_json(info));
    // Replaces the handle that device_json took from the record with the one passed in.
    // record_base64 still holds the record's own handle, so the two can differ after decoding.
    message["handle"] = handle;
    return text_of_json(message);
}

// The device fields lie beside list_index at the top level, so the whole message goes to
// device_of. A missing list_index gives -1, which is no list position.
bool decode_device_info(std::span<const uint8_t> message, device_info_message& out) {
    const json info = parse(message);
    if (!info.is_object()) {
        return false;
    }
    out.list_index = int32_or(info, "list_index", -1);
    out.device = device_of(info);
    return true;
}

// Writes one entry for each reading, failed ones included, in the order given.
std::string encode_settings(const std::vector<setting_reading>& settings) {
    ordered_json list = ordered_json::array();
    for (const setting_reading& s : settings) {
        ordered_json entry{{"id", s.id}, {"result", s.result}};
        // Zero and positive result codes count as a successful read; a negative one makes the
        // value null below.
        const bool read = s.result >= 0;
        switch (s.type) {
            case setting_reading::kind::integer: {
                // Copied out with memcpy because the record is held as raw bytes, which must not
                // be read through a pointer to the struct.
                TqIntValue value;
                std::memcpy(&value, s.record.data(), sizeof value);
                entry["kind"] = "int";
                entry["value"] = read ? ordered_json(value.cur_value) : ordered_json(nullptr);
                // The record is written even after a failed read, so the bytes at hand stay
                // available while "value" is null.
                entry["record_base64"] = base64_encode(s.record.data(), s.record.size());
                break;
            }
            case setting_reading::kind::floating: {
                TqFloatValue value;
                std::memcpy(&value, s.record.data(), sizeof value);
                entry["kind"] = "float";
                entry["value"] = read ? number(value.cur_value) : ordered_json(nullptr);
                entry["record_base64"] = base64_encode(s.record.data(), s.record.size());
                break;
            }
            case setting_reading::kind::boolean:
                entry["kind"] = "bool";
                entry["value"] = read ? ordered_json(s.bool_value) : ordered_json(nullptr);
                break;
            case setting_reading::kind::text:
                entry["kind"] = "text";
                // Null has two causes here: the read failed, or it succeeded and gave no text.
                entry["value"] = read && s.text ? ordered_json(*s.text) : ordered_json(nullptr);
                break;
        }
        list.push_back(std::move(entry));
    }
    return text_of_json(ordered_json{{"settings", list}});
}

// Replaces the settings in `out`. A missing or mistyped "settings" member gives an empty list and
// still succeeds.
bool decode_settings(std::span<const uint8_t> message, settings_message& out) {
    const json settings = parse(message);
    if (!settings.is_object()) {
        return false;
    }
    out.settings.clear();
    if (const json* list = member(settings, "settings"); list != nullptr && list->is_array()) {
        for (const json& entry : *list) {
            out.settings.push_back(setting_of(entry));
        }
    }
    return true;
}

// The points can be written only if as many were copied as the library announced: a count of 1000
// with an empty vector gives false. encode_points_message takes its width from the count and its
// data from the vector, so call it only when this is true.
bool cloud_recordable(const recorded_frame& frame) {
    return frame.cloud_present && frame.cloud_points.size() == frame.cloud_point_count;
}

// Describes the frame without its pixels and points; pixels_recorded and points_recorded say
// whether those are to be found in messages of their own.
std::string encode_frame_info(const recorded_frame& frame, uint32_t sequence) {
    ordered_json streams = ordered_json::object();
    for (int i = 0; i < 3; ++i) {
        const recorded_stream& s = frame.streams[i];
        // decode_frame_info looks the streams up under the same kind_name keys, so changing a name
        // breaks the reading of older recordings.
        streams[std::string(kind_name(image_kinds[i]))] =
            ordered_json{{"present", s.present},
                         {"frame_type", s.descriptor.frame_type},
                         {"width", s.descriptor.width},
                         {"height", s.descriptor.height},
                         {"channels", s.descriptor.channels},
                         {"sensor_timestamp", s.descriptor.sensor_timestamp},
                         {"pixels_recorded", s.pixels_recorded}};
    }
    // Stays null when no cloud was fetched. A cloud that was fetched without success is an object
    // with its result code instead.
    ordered_json point_cloud = nullptr;
    if (frame.cloud_fetched) {
        point_cloud = ordered_json{{"result", frame.cloud_result},
                                   {"present", frame.cloud_present},
                                   {"point_count", frame.cloud_point_count},
                                   {"points_recorded", cloud_recordable(frame)}};
    }
    const ordered_json ext_info = frame.ext_info_present
                                      ? ordered_json{{"depth_frame_id", frame.frame_ids[0]},
                                                     {"amp_frame_id", frame.frame_ids[1]},
                                                     {"rgb_frame_id", frame.frame_ids[2]}}
                                      : ordered_json(nullptr);
    // "frame" is for readers of the recording; decode_frame_info does not give it back.
    return text_of_json(ordered_json{{"frame", sequence},
                                     {"frame_state", frame.frame_state},
                                     {"handle", frame.handle},
                                     {"streams", streams},
                                     {"ext_info", ext_info},
                                     {"app_result_kind", frame.app_result.kind},
                                     {"app_result_present", frame.app_result.present},
                                     {"point_cloud", point_cloud}});
}

// The reverse of encode_frame_info, except that pixels, points and the application record are left
// empty: they come from other messages. `out` may be reused from one frame to the next, as the
// fields set here are overwritten or cleared.
bool decode_frame_info(std::span<const uint8_t> message, frame_info_message& out) {
    const json info = parse(message);
    if (!info.is_object()) {
        return false;
    }
    recorded_frame& f = out.frame;
    f.frame_state = int32_or(info, "frame_state", 0);
    f.handle = static_cast<uint64_t>(int_or(info, "handle", 0));
    const json* streams = member(info, "streams");
    // Declared outside the loop because d may refer to it. For a stream that is not described, the
    // lookups below find nothing in it and give their fallbacks.
    const json empty = json::object();
    for (int s = 0; s < 3; ++s) {
        recorded_stream& rs = f.streams[s];
        const json* described =
            streams != nullptr ? member(*streams, kind_name(image_kinds[s])) : nullptr;
        const json& d = described != nullptr ? *described : empty;
        rs.present = bool_or(d, "present", false);
        // Zeroed first, so that descriptor members the message does not carry, such as the pixel
        // pointer, hold nothing from an earlier frame.
        rs.descriptor = TqStreamFrame{};
        rs.descriptor.frame_type = int32_or(d, "frame_type", 0);
        rs.descriptor.width = int32_or(d, "width", 0);
        rs.descriptor.height = int32_or(d, "height", 0);
        rs.descriptor.channels = int32_or(d, "channels", 0);
        rs.descriptor.sensor_timestamp = int_or(d, "sensor_timestamp", 0);
        rs.pixels_recorded = bool_or(d, "pixels_recorded", false);
        // Without this, a reused `out` would show the previous frame's pixels for a stream that
        // has none now.
        rs.pixels.clear();
    }
    const json* ext = member(info, "ext_info");
    // Null and a missing member both mean that the frame had no ids; the ids are then 0 and must
    // be read together with this flag.
    f.ext_info_present = ext != nullptr && ext->is_object();
    f.frame_ids[0] = f.ext_info_present ? int32_or(*ext, "depth_frame_id", 0) : 0;
    f.frame_ids[1] = f.ext_info_present ? int32_or(*ext, "amp_frame_id", 0) : 0;
    f.frame_ids[2] = f.ext_info_present ? int32_or(*ext, "rgb_frame_id", 0) : 0;
    // Just the kind and the present flag are known here; the record itself is filled by
    // decode_algorithm_result.
    f.app_result = recorded_app_result{};
    f.app_result.kind = int32_or(info, "app_result_kind", 0);
    f.app_result.present = bool_or(info, "app_result_present", false);
    const json* cloud = member(info, "point_cloud");
    f.cloud_fetched = cloud != nullptr && cloud->is_object();
    f.cloud_result = f.cloud_fetched ? int32_or(*cloud, "result", 0) : 0;
    f.cloud_present = f.cloud_fetched && bool_or(*cloud, "present", false);
    const int64_t count = f.cloud_fetched ? int_or(*cloud, "point_count", 0) : 0;
    // Read as 64 bits because a uint32_t count can exceed the int32 range. A count outside
    // uint32_t, such as -1 or 5000000000, becomes 0.
    f.cloud_point_count = count < 0 || count > UINT32_MAX ? 0 : static_cast<uint32_t>(count);
    f.cloud_points.clear();
    out.points_recorded = f.cloud_fetched && bool_or(*cloud, "points_recorded", false);
    return true;
}

// A kind without a record counts too, so a frame that announced a result but carried none still
// leaves a trace in the recording.
bool has_algorithm_result(const recorded_app_result& result) {
    return result.present || result.kind != 0;
}

std::string encode_algorithm_result(const recorded_app_result& result, uint32_t sequence) {
    ordered_json message{{"frame", sequence}, {"kind", result.kind}, {"present", result.present}};
    // The type chooses the form, not the kind: a kind whose record was not read ends in the last
    // branch, with the kind and the present flag but no data.
    if (result.type == recorded_app_result::record_type::pallet) {
        message["record"] = "pallet";
        message["pallet"] = ordered_json{{"ret", result.pallet.ret},
                                         {"x", number(result.pallet.x)},
                                         {"y", number(result.pallet.y)},
                                         {"yaw", number(result.pallet.yaw)}};
        message["record_base64"] = base64_encode(&result.pallet, sizeof result.pallet);
    } else if (result.type == recorded_app_result::record_type::obstacle) {
        // Points and boxes are written twice: as readable arrays, where non-finite floats become
        // null, and as base64, from which decode_algorithm_result restores them.
        const TqObstacleOutput& o = result.obstacle;
        ordered_json points = ordered_json::array();
        for (const TqObstaclePoint& p : result.points) {
            points.push_back(
                ordered_json::array({number(p.x), number(p.y), number(p.z), p.r, p.g, p.b}));
        }
        ordered_json boxes = ordered_json::array();
        for (const TqObstacleBox& b : result.boxes) {
            boxes.push_back(ordered_json{
                {"width", number(b.width)},
                {"height", number(b.height)},
                {"depth", number(b.depth)},
                {"center", ordered_json::array(
                               {number(b.center[0]), number(b.center[1]), number(b.center[2])})},
                {"type_idx", b.type_idx},
                {"prev_id", b.prev_id},
                {"box_2d", ordered_json::array({number(b.box_2d_x_min), number(b.box_2d_y_min),
                                                number(b.box_2d_x_max), number(b.box_2d_y_max)})},
                {"type_name_len", b.type_name_len},
                {"type_name", field_string(b.type_name)}});
        }
        message["record"] = "obstacle";
        message["obstacle"] = ordered_json{
            {"state", o.state},
            {"ground_plane",
             ordered_json::array({number(o.groundPlane.a), number(o.groundPlane.b),
                                  number(o.groundPlane.c), number(o.groundPlane.d)})},
            {"number_3d", o.number_3d},
            {"cloud_data_null", result.points_null},
            {"number_box", o.number_box},
            {"obstacle_data_null", result.boxes_null},
            {"points", points},
            {"boxes", boxes},
            {"points_base64",
             base64_encode(result.points.data(), result.points.size() * sizeof(TqObstaclePoint))},
            {"boxes_base64",
             base64_encode(result.boxes.data(), result.boxes.size() * sizeof(TqObstacleBox))}};
        // The bytes include the two pointers of the record, which mean nothing outside the
        // recording process; the decoder sets them to null.
        message["record_base64"] = base64_encode(&o, sizeof o);
    } else {
        message["record"] = "unknown";
    }
    return text_of_json(message);
}

// The readable numbers and texts repeat the records; the records' exact
// bytes are what is given back.
bool decode_algorithm_result(std::span<const uint8_t> message, recorded_app_result& out) {
    const json result = parse(message);
    if (!result.is_object()) {
        return false;
    }
    out = recorded_app_result{};
    out.kind = int32_or(result, "kind", 0);
    out.present = bool_or(result, "present", false);
    const std::optional<std::string> record = text_if(result, "record");
    // Both the name and a record of exactly the right size are needed. If either fails, out.type
    // keeps its default while kind and present are still filled in, and the call succeeds.
    if (record == "pallet" && record_if(result, "record_base64", out.pallet)) {
        out.type = recorded_app_result::record_type::pallet;
    } else if (record == "obstacle" && record_if(result, "record_base64", out.obstacle)) {
        out.type = recorded_app_result::record_type::obstacle;
        const json* o = member(result, "obstacle");
        const json empty = json::object();
        const json& obstacle = o != nullptr ? *o : empty;
        // When a flag is missing the array counts as null, so that an incomplete message does not
        // claim an array the library never gave.
        out.points_null = bool_or(obstacle, "cloud_data_null", true);
        out.boxes_null = bool_or(obstacle, "obstacle_data_null", true);
        // Restored from the base64 members; the readable arrays are not looked at. Missing or
        // broken base64 leaves the vector empty.
        records_if(obstacle, "points_base64", out.points);
        records_if(obstacle, "boxes_base64", out.boxes);
        // The recorded pointers addressed the library's memory, not ours.
        out.obstacle.cloud_data = nullptr;
        out.obstacle.obstacle_data = nullptr;
    }
    return true;
}

std::string encode_status(const TqCameraStatus& status) {
    return text_of_json(ordered_json{{"status", status.status}, {"timestamp", status.timestamp}});
}

bool decode_status(std::span<const uint8_t> message, status_message& out) {
    const json status = parse(message);
    if (!status.is_object()) {
        return false;
    }
    // -1 stands for a missing status, as the schema lists the codes 0 to 4.
    out.status = int32_or(status, "status", -1);
    // Timestamps above the int64 range come through int_or with their bits kept, and the cast
    // restores them.
    out.timestamp = static_cast<uint64_t>(int_or(status, "timestamp", 0));
    return true;
}

// The descriptor must describe the pixels that are passed on: height, width and step are taken
// from it and not compared with the size of the pixel data.
void encode_image_message(const recorded_stream& stream, int list_index, message_kind kind,
                          std::vector<uint8_t>& out) {
    const TqStreamFrame& d = stream.descriptor;
    image_fields image;
    image.stamp = ros_time_from_microseconds(d.sensor_timestamp);
    const std::string frame_id = camera_frame_id(list_index, kind);
    image.frame_id = frame_id;
    image.height = static_cast<uint32_t>(d.height);
    image.width = static_cast<uint32_t>(d.width);
    const std::string encoding =
        image_encoding(d.frame_type, d.channels, kind == message_kind::rgb);
    image.encoding = encoding;
    // Bytes in one row, with no padding at its end: 640 pixels of 1 channel with 2-byte elements
    // give 1280.
    image.step = static_cast<uint32_t>(d.width * d.channels * element_size(d.frame_type));
    image.data = stream.pixels;
    encode_image(image, out);
}

void encode_points_message(const recorded_frame& frame, int list_index, std::vector<uint8_t>& out) {
    point_cloud_fields cloud;
    // The cloud takes the timestamp and the frame id of the depth image, so a viewer can match the
    // two.
    cloud.stamp = ros_time_from_microseconds(frame.streams[0].descriptor.sensor_timestamp);
    const std::string frame_id = camera_frame_id(list_index, message_kind::depth);
    cloud.frame_id = frame_id;
    // Height 1 with the point count as width is how ROS writes a cloud without rows and columns;
    // the sensor position of a point is in its row and col fields.
    cloud.height = 1;
    cloud.width = frame.cloud_point_count;
    // The library's 28-byte point records as they are.
    cloud.fields = {{"x", 0, 7, 1},          {"y", 4, 7, 1},     {"z", 8, 7, 1},
                    {"intensity", 12, 6, 1}, {"time", 16, 5, 1}, {"index", 20, 2, 1},
                    {"row", 22, 4, 1},       {"col", 24, 4, 1}};
    // 28 bytes, although the last field, col, ends at byte 26: the struct's padding is sent along,
    // so the points need no repacking.
    cloud.point_step = sizeof(TqCloudPoint);
    cloud.row_step = static_cast<uint32_t>(sizeof(TqCloudPoint) * frame.cloud_point_count);
    // A view of the frame's own points, so nothing is copied until encode_point_cloud runs.
    cloud.data =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame.cloud_points.data()),
                                 frame.cloud_points.size() * sizeof(TqCloudPoint));
    encode_point_cloud(cloud, out);
}

bool decode_points(std::span<const uint8_t> message, recorded_points& out) {
    point_cloud_fields cloud;
    // The step must match and the data must be whole records: 56 bytes are 2 points, 60 bytes are
    // refused.
    if (!decode_point_cloud(message, cloud) || cloud.point_step != sizeof(TqCloudPoint) ||
        cloud.data.size() % sizeof(TqCloudPoint) != 0) {
        return false;
    }
    // A view and not a copy: the message has to stay in memory until copy_points has been called.
    out.bytes = cloud.data;
    return true;
}

void copy_points(const recorded_points& points, std::vector<TqCloudPoint>& out) {
    out.resize(points.count());
    // memcpy because the bytes may start at any address in the message, while a TqCloudPoint must
    // be aligned.
    std::memcpy(out.data(), points.bytes.data(), out.size() * sizeof(TqCloudPoint));
}

void encode_imu_message(const TqImuData& sample, int list_index, std::vector<uint8_t>& out) {
    imu_fields imu;
    imu.stamp = ros_time_from_microseconds(sample.timestamp);
    const std::string frame_id = camera_frame_id(list_index, message_kind::imu);
    imu.frame_id = frame_id;
    // No orientation estimate: covariance[0] = -1 says so, as ROS has it.
    imu.orientation = {0, 0, 0, 1};
    imu.orientation_covariance[0] = -1;
    // Axis order is x, y, z in both vectors; decode_imu_sample relies on the same order.
    imu.angular_velocity = {sample.gyro_x, sample.gyro_y, sample.gyro_z};
    imu.linear_acceleration = {sample.accel_x, sample.accel_y, sample.accel_z};
    encode_imu(imu, out);
}

// The floats were widened to doubles exactly, so narrowing gives them back.
bool decode_imu_sample(std::span<const uint8_t> message, TqImuData& out) {
    imu_fields fields;
    if (!decode_imu(message, fields)) {
        return false;
    }
    // Zeroes members of the sample that the ROS message has no place for.
    out = TqImuData{};
    out.accel_x = static_cast<float>(fields.linear_acceleration[0]);
    out.accel_y = static_cast<float>(fields.linear_acceleration[1]);
    out.accel_z = static_cast<float>(fields.linear_acceleration[2]);
    out.gyro_x = static_cast<float>(fields.angular_velocity[0]);
    out.gyro_y = static_cast<float>(fields.angular_velocity[1]);
    out.gyro_z = static_cast<float>(fields.angular_velocity[2]);
    // The reverse of ros_time_from_microseconds in encode_imu_message, so the sample gets back a
    // time in the library's unit.
    out.timestamp = microseconds_from_ros_time(fields.stamp);
    return true;
}

// ---------------------------------------------------------------------------
// Schemas and encodings

message_schema schema_of(message_kind kind) {
    switch (kind) {
        case message_kind::depth:
        case message_kind::amplitude:
        case message_kind::rgb:
            return {image_schema_name, "ros2msg", image_schema_text()};
        case message_kind::points:
            return {point_cloud_schema_name, "ros2msg", point_cloud_schema_text()};
        case message_kind::imu:
            return {imu_schema_name, "ros2msg", imu_schema_text()};
        case message_kind::device_list:
            return {"tq.DeviceList", "jsonschema", device_list_schema};
        case message_kind::device_info:
            return {"tq.DeviceInfo", "jsonschema", device_info_schema};
        case message_kind::settings:
            return {"tq.Settings", "jsonschema", settings_schema};
        case message_kind::frame_info:
            return {"tq.FrameInfo", "jsonschema", frame_info_schema};
        case message_kind::algorithm_result:
            return {"tq.AlgorithmResult", "jsonschema", algorithm_result_schema};
        case message_kind::status:
            return {"tq.CameraStatus", "jsonschema", status_schema};
        case message_kind::unknown:
            break;
    }
    return {};
}

// Derived from the schema, so the two cannot disagree: ROS 2 messages are CDR, the rest JSON. An
// unknown kind has an empty schema encoding and so gives "json".
std::string_view message_encoding_of(message_kind kind) {
    return schema_of(kind).encoding == "ros2msg" ? "cdr" : "json";
}

// Bytes per element. The low three bits of the type code pick the entry, so the index stays within
// the table: code 5 gives 4 bytes. The order must match the depth names in image_encoding.
int element_size(int32_t frame_type) {
    static constexpr int sizes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
    return sizes[frame_type & 7];
}

// Three 8-bit channels of the colour stream are named "bgr8", which tells viewers the channel
// order. Other images get a name made of depth and channel count: 16-bit unsigned with one channel
// gives "16UC1", and three 8-bit channels outside the colour stream give "8UC3".
std::string image_encoding(int32_t frame_type, int32_t channels, bool colour) {
    const int depth = frame_type & 7;
    if (colour && depth == TQ_ELEMENT_8U && channels == 3) {
        return "bgr8";
    }
    static constexpr const char* depths[8] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
    return std::string(depths[depth]) + "C" + std::to_string(channels);
}

}  // namespace recording
