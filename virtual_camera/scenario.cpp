// Scenario parsing: JSON text to the scenario structures, with every member
// checked for its type so that a typo in a test's scenario is reported, not ignored.
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcam {

using json = nlohmann::json;

void result_script::set_constant(const std::string& key, int32_t value) {
    std::lock_guard lock(mutex_);
    entries_[key] = entry{{value}, true, 0};
}

void result_script::set_sequence(const std::string& key, std::vector<int32_t> values) {
    std::lock_guard lock(mutex_);
    entries_[key] = entry{std::move(values), false, 0};
}

std::optional<int32_t> result_script::take(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    entry& e = it->second;
    if (e.constant) {
        return e.values.front();
    }
    if (e.next >= e.values.size()) {
        return std::nullopt;
    }
    return e.values[e.next++];
}

camera_script default_camera(int index) {
    camera_script cam;
    char text[64];
    cam.index = index;
    std::snprintf(text, sizeof text, "VC-7A%02d", index + 1);
    cam.id = text;
    std::snprintf(text, sizeof text, "192.168.100.%d", 81 + index);
    cam.ip = text;
    std::snprintf(text, sizeof text, "TQ2024VC%04d", index + 1);
    cam.sn = text;
    cam.firmware_ver = "2.4.1";
    cam.img_algor_ver = "1.3.0";
    std::snprintf(text, sizeof text, "Virtual ToF camera %d", index + 1);
    cam.name = text;
    cam.handle = 4097 + static_cast<uint64_t>(index);
    return cam;
}

scenario default_scenario() {
    scenario sc;
    sc.cameras.push_back(default_camera(0));
    sc.cameras.push_back(default_camera(1));
    return sc;
}

namespace {

// A problem with one member; caught in parse_scenario and turned into its message.
struct scenario_error {
    std::string message;
};

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw scenario_error{path + ": " + what};
}

// Members whose names start like this are comments and skipped.
bool is_comment(const std::string& key) {
    return key.rfind("_", 0) == 0 || key.rfind("comment", 0) == 0;
}

void check_members(const json& object, const std::string& path,
                   std::initializer_list<const char*> allowed) {
    if (!object.is_object()) {
        fail(path, "expected an object");
    }
    for (const auto& [key, value] : object.items()) {
        if (is_comment(key)) {
            continue;
        }
        bool known = false;
        for (const char* name : allowed) {
            known = known || key == name;
        }
        if (!known) {
            fail(path.empty() ? key : path + "." + key, "unknown member");
        }
    }
}

std::string member_path(const std::string& path, const char* key) {
    return path.empty() ? std::string(key) : path + "." + key;
}

int64_t get_integer(const json& v, const std::string& path, int64_t low, int64_t high) {
    if (!v.is_number_integer()) {
        fail(path, "expected an integer");
    }
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(high)) {
        fail(path, "out of range");
    }
    const int64_t value = v.get<int64_t>();
    if (value < low || value > high) {
        fail(path, "out of range");
    }
    return value;
}

int32_t get_int32(const json& v, const std::string& path) {
    return static_cast<int32_t>(get_integer(v, path, std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()));
}

// Counts are unsigned 32-bit on the wire; accept any value that fits.
uint32_t get_uint32(const json& v, const std::string& path) {
    return static_cast<uint32_t>(get_integer(v, path, 0, std::numeric_limits<uint32_t>::max()));
}

double get_number(const json& v, const std::string& path) {
    if (!v.is_number()) {
        fail(path, "expected a number");
    }
    const double value = v.get<double>();
    if (!std::isfinite(value)) {
        fail(path, "expected a finite number");
    }
    return value;
}

bool get_bool(const json& v, const std::string& path) {
    if (!v.is_boolean()) {
        fail(path, "expected true or false");
    }
    return v.get<bool>();
}

std::string get_string(const json& v, const std::string& path) {
    if (!v.is_string()) {
        fail(path, "expected a string");
    }
    return v.get<std::string>();
}

const json& get_array(const json& v, const std::string& path) {
    if (!v.is_array()) {
        fail(path, "expected an array");
    }
    return v;
}

then_mode get_then(const json& v, const std::string& path, bool allow_repeat) {
    const std::string text = get_string(v, path);
    if (text == "scene") {
        return then_mode::scene;
    }
    if (text == "none") {
        return then_mode::none;
    }
    if (text == "repeat" && allow_repeat) {
        return then_mode::repeat;
    }
    fail(path, allow_repeat ? "expected \"scene\", \"none\" or \"repeat\""
                            : "expected \"scene\" or \"none\"");
}

void parse_results(const json& v, const std::string& path, result_script& out) {
    if (!v.is_object()) {
        fail(path, "expected an object");
    }
    for (const auto& [key, value] : v.items()) {
        const std::string item = path + "." + key;
        if (key.empty() || key.rfind("Dc", 0) != 0) {
            fail(item, "a key is an operation name, optionally followed by ':' and an item");
        }
        if (value.is_array()) {
            std::vector<int32_t> values;
            for (std::size_t i = 0; i < value.size(); ++i) {
                values.push_back(get_int32(value[i], item + "[" + std::to_string(i) + "]"));
            }
            out.set_sequence(key, std::move(values));
        } else {
            out.set_constant(key, get_int32(value, item));
        }
    }
}

stream_shape parse_shape(const json& v, const std::string& path, stream_shape shape) {
    check_members(v, path, {"width", "height", "type", "channels"});
    if (v.contains("width")) {
        shape.width = get_int32(v["width"], path + ".width");
    }
    if (v.contains("height")) {
        shape.height = get_int32(v["height"], path + ".height");
    }
    if (v.contains("type")) {
        shape.type = get_int32(v["type"], path + ".type");
    }
    if (v.contains("channels")) {
        shape.channels = get_int32(v["channels"], path + ".channels");
    }
    return shape;
}

setting_value parse_setting(const json& v, int32_t id, const std::string& path) {
    setting_value s;
    switch (id / 1000) {
        case 1:
            s.type = setting_value::kind::integer;
            s.integer = get_int32(v, path);
            break;
        case 2:
            s.type = setting_value::kind::real;
            s.real = static_cast<float>(get_number(v, path));
            break;
        case 3:
            s.type = setting_value::kind::boolean;
            s.boolean = get_bool(v, path);
            break;
        case 4:
            if (v.is_null()) {
                s.type = setting_value::kind::null;
            } else {
                s.type = setting_value::kind::text;
                s.text = get_string(v, path);
            }
            break;
        default:
            fail(path, "not a setting identifier (1xxx, 2xxx, 3xxx or 4xxx)");
    }
    return s;
}

void copy_name(const std::string& name, bool unterminated, TqObstacleBox& box) {
    const std::size_t size = sizeof box.type_name;
    std::memset(box.type_name, 0, size);
    if (unterminated) {
        const std::string fill = name.empty() ? std::string("#") : name;
        for (std::size_t i = 0; i < size; ++i) {
            box.type_name[i] = fill[i % fill.size()];
        }
        return;
    }
    std::memcpy(box.type_name, name.data(), std::min(name.size(), size - 1));
}

TqObstacleBox parse_box(const json& v, const std::string& path) {
    check_members(v, path,
                  {"width", "height", "depth", "center", "type_idx", "prev_id", "box_2d",
                   "type_name_len", "type_name", "type_name_unterminated"});
    TqObstacleBox box{};
    auto number = [&](const char* key, float fallback) {
        return v.contains(key) ? static_cast<float>(get_number(v[key], member_path(path, key)))
                               : fallback;
    };
    box.width = number("width", 0.0f);
    box.height = number("height", 0.0f);
    box.depth = number("depth", 0.0f);
    if (v.contains("center")) {
        const json& c = get_array(v["center"], path + ".center");
        if (c.size() != 3) {
            fail(path + ".center", "expected three numbers");
        }
        for (int i = 0; i < 3; ++i) {
            box.center[i] =
                static_cast<float>(get_number(c[i], path + ".center[" + std::to_string(i) + "]"));
        }
    }
    if (v.contains("type_idx")) {
        box.type_idx = get_int32(v["type_idx"], path + ".type_idx");
    }
    box.prev_id = -1;
    if (v.contains("prev_id")) {
        box.prev_id =
            get_integer(v["prev_id"], path + ".prev_id", std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
    }
    if (v.contains("box_2d")) {
        const json& b = get_array(v["box_2d"], path + ".box_2d");
        if (b.size() != 4) {
            fail(path + ".box_2d", "expected four numbers [x_min, y_min, x_max, y_max]");
        }
        float r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] =
                static_cast<float>(get_number(b[i], path + ".box_2d[" + std::to_string(i) + "]"));
        }
        box.box_2d_x_min = r[0];
        box.box_2d_y_min = r[1];
        box.box_2d_x_max = r[2];
        box.box_2d_y_max = r[3];
    }
    const std::string name =
        v.contains("type_name") ? get_string(v["type_name"], path + ".type_name") : std::string();
    const bool unterminated =
        v.contains("type_name_unterminated") &&
        get_bool(v["type_name_unterminated"], path + ".type_name_unterminated");
    copy_name(name, unterminated, box);
    box.type_name_len = v.contains("type_name_len")
                            ? get_int32(v["type_name_len"], path + ".type_name_len")
                            : static_cast<int32_t>(name.size());
    return box;
}

obstacle_script parse_obstacle(const json& v, const std::string& path) {
    check_members(v, path,
                  {"state", "ground_a", "number_3d", "points", "points_null", "number_box",
                   "boxes_null", "boxes"});
    obstacle_script o;
    if (v.contains("state")) {
        o.state = get_int32(v["state"], path + ".state");
    }
    if (v.contains("ground_a")) {
        o.ground_a = static_cast<float>(get_number(v["ground_a"], path + ".ground_a"));
    }
    if (v.contains("number_3d")) {
        o.number_3d = get_uint32(v["number_3d"], path + ".number_3d");
    }
    if (v.contains("points")) {
        const json& points = get_array(v["points"], path + ".points");
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::string p = path + ".points[" + std::to_string(i) + "]";
            const json& a = get_array(points[i], p);
            if (a.size() < 3 || a.size() > 6) {
                fail(p, "expected [x, y, z] or [x, y, z, r, g, b]");
            }
            TqObstaclePoint point{};
            point.x = static_cast<float>(get_number(a[0], p + "[0]"));
            point.y = static_cast<float>(get_number(a[1], p + "[1]"));
            point.z = static_cast<float>(get_number(a[2], p + "[2]"));
            uint8_t* colour[3] = {&point.r, &point.g, &point.b};
            for (std::size_t c = 3; c < a.size(); ++c) {
                *colour[c - 3] = static_cast<uint8_t>(
                    get_integer(a[c], p + "[" + std::to_string(c) + "]", 0, 255));
            }
            o.points.push_back(point);
        }
    }
    if (v.contains("points_null")) {
        o.points_null = get_bool(v["points_null"], path + ".points_null");
    }
    if (v.contains("number_box")) {
        o.number_box = get_uint32(v["number_box"], path + ".number_box");
    }
    if (v.contains("boxes")) {
        const json& boxes = get_array(v["boxes"], path + ".boxes");
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            o.boxes.push_back(parse_box(boxes[i], path + ".boxes[" + std::to_string(i) + "]"));
        }
    }
    if (v.contains("boxes_null")) {
        o.boxes_null = get_bool(v["boxes_null"], path + ".boxes_null");
    }
    return o;
}

app_result_script parse_app_result(const json& v, const std::string& path) {
    check_members(v, path, {"kind", "null", "pallet", "obstacle"});
    app_result_script r;
    if (v.contains("kind")) {
        r.kind = get_int32(v["kind"], path + ".kind");
    }
    if (v.contains("null")) {
        r.null = get_bool(v["null"], path + ".null");
    }
    if (v.contains("pallet")) {
        const json& p = v["pallet"];
        const std::string pp = path + ".pallet";
        check_members(p, pp, {"ret", "x", "y", "yaw"});
        TqPalletOutput pallet{};
        if (p.contains("ret")) {
            pallet.ret = get_int32(p["ret"], pp + ".ret");
        }
        if (p.contains("x")) {
            pallet.x = static_cast<float>(get_number(p["x"], pp + ".x"));
        }
        if (p.contains("y")) {
            pallet.y = static_cast<float>(get_number(p["y"], pp + ".y"));
        }
        if (p.contains("yaw")) {
            pallet.yaw = static_cast<float>(get_number(p["yaw"], pp + ".yaw"));
        }
        r.pallet = pallet;
    }
    if (v.contains("obstacle")) {
        r.obstacle = parse_obstacle(v["obstacle"], path + ".obstacle");
    }
    return r;
}

// More points than this in one scripted cloud is a mistake, not a test.
constexpr uint32_t max_scripted_cloud_points = 1u << 22;

point_cloud_script parse_point_cloud(const json& v, const std::string& path) {
    check_members(v, path, {"null", "points", "point_count"});
    point_cloud_script c;
    if (v.contains("null")) {
        c.null = get_bool(v["null"], path + ".null");
    }
    if (v.contains("points")) {
        const json& points = get_array(v["points"], path + ".points");
        std::vector<TqCloudPoint> out;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::string p = path + ".points[" + std::to_string(i) + "]";
            const json& a = get_array(points[i], p);
            if (a.size() < 3 || a.size() > 8) {
                fail(p, "expected [x, y, z, intensity, time, index, row, col] (3 to 8 numbers)");
            }
            TqCloudPoint point{};
            point.x = static_cast<float>(get_number(a[0], p + "[0]"));
            point.y = static_cast<float>(get_number(a[1], p + "[1]"));
            point.z = static_cast<float>(get_number(a[2], p + "[2]"));
            auto field = [&](std::size_t i, int64_t low, int64_t high) {
                return i < a.size()
                           ? get_integer(a[i], p + "[" + std::to_string(i) + "]", low, high)
                           : 0;
            };
            point.intensity = static_cast<uint32_t>(field(3, 0, UINT32_MAX));
            point.time = static_cast<int32_t>(field(4, INT32_MIN, INT32_MAX));
            point.index = static_cast<uint8_t>(field(5, 0, UINT8_MAX));
            point.row = static_cast<uint16_t>(field(6, 0, UINT16_MAX));
            point.col = static_cast<uint16_t>(field(7, 0, UINT16_MAX));
            out.push_back(point);
        }
        c.points = std::move(out);
    }
    if (v.contains("point_count")) {
        c.point_count = get_uint32(v["point_count"], path + ".point_count");
        if (*c.point_count > max_scripted_cloud_points) {
            fail(path + ".point_count", "at most 4194304 points");
        }
    }
    return c;
}

unsigned parse_streams(const json& v, const std::string& path) {
    const json& list = get_array(v, path);
    unsigned bits = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = get_string(list[i], path + "[" + std::to_string(i) + "]");
        if (name == "depth") {
            bits |= depth_bit;
        } else if (name == "amp") {
            bits |= amp_bit;
        } else if (name == "rgb") {
            bits |= rgb_bit;
        } else {
            fail(path + "[" + std::to_string(i) + "]", "expected \"depth\", \"amp\" or \"rgb\"");
        }
    }
    return bits;
}

frame_script parse_frame(const json& v, const std::string& path) {
    check_members(
        v, path,
        {"null", "state", "command_result", "streams", "ext_info", "frame_id", "sensor_timestamp",
         "depth_fill", "amp_fill", "rgb_fill", "app_result", "point_cloud", "xyz_image"});
    frame_script f;
    if (v.contains("null")) {
        f.null = get_bool(v["null"], path + ".null");
    }
    if (v.contains("state")) {
        f.state = get_int32(v["state"], path + ".state");
    }
    if (v.contains("command_result")) {
        f.command_result = get_int32(v["command_result"], path + ".command_result");
    }
    if (v.contains("streams")) {
        f.streams = parse_streams(v["streams"], path + ".streams");
    }
    if (v.contains("ext_info")) {
        f.ext_info = get_bool(v["ext_info"], path + ".ext_info");
    }
    if (v.contains("frame_id")) {
        f.frame_id = get_int32(v["frame_id"], path + ".frame_id");
    }
    if (v.contains("sensor_timestamp")) {
        f.sensor_timestamp =
            get_integer(v["sensor_timestamp"], path + ".sensor_timestamp",
                        std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    }
    if (v.contains("depth_fill")) {
        f.depth_fill = get_number(v["depth_fill"], path + ".depth_fill");
    }
    if (v.contains("amp_fill")) {
        f.amp_fill = get_number(v["amp_fill"], path + ".amp_fill");
    }
    if (v.contains("rgb_fill")) {
        f.rgb_fill = get_number(v["rgb_fill"], path + ".rgb_fill");
    }
    if (v.contains("app_result")) {
        f.app_result = parse_app_result(v["app_result"], path + ".app_result");
    }
    if (v.contains("point_cloud")) {
        f.point_cloud = parse_point_cloud(v["point_cloud"], path + ".point_cloud");
    }
    if (v.contains("xyz_image")) {
        const json& x = v["xyz_image"];
        check_members(x, path + ".xyz_image", {"null"});
        f.xyz_null = x.contains("null") && get_bool(x["null"], path + ".xyz_image.null");
    }
    return f;
}

imu_script parse_imu(const json& v, const std::string& path) {
    check_members(v, path, {"rate_hz", "timestamps", "null_samples", "then"});
    imu_script imu;
    if (v.contains("rate_hz")) {
        imu.rate_hz = get_number(v["rate_hz"], path + ".rate_hz");
        if (imu.rate_hz < 1.0 || imu.rate_hz > 10000.0) {
            fail(path + ".rate_hz", "expected 1 to 10000");
        }
    }
    if (v.contains("timestamps")) {
        const json& t = get_array(v["timestamps"], path + ".timestamps");
        for (std::size_t i = 0; i < t.size(); ++i) {
            imu.timestamps.push_back(get_integer(
                t[i], path + ".timestamps[" + std::to_string(i) + "]",
                std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
        }
    }
    if (v.contains("null_samples")) {
        const json& n = get_array(v["null_samples"], path + ".null_samples");
        for (std::size_t i = 0; i < n.size(); ++i) {
            imu.null_samples.insert(static_cast<uint64_t>(
                get_integer(n[i], path + ".null_samples[" + std::to_string(i) + "]", 0,
                            std::numeric_limits<int64_t>::max())));
        }
    }
    if (v.contains("then")) {
        imu.then = get_then(v["then"], path + ".then", false);
    }
    return imu;
}

camera_script parse_camera(const json& v, int index, const std::string& path) {
    check_members(v, path,
                  {"id", "ip", "sn", "firmware_ver", "img_algor_ver", "name", "handle", "fps",
                   "depth", "amp", "rgb", "settings", "results", "frames", "then", "imu", "events",
                   "log_archive", "obstacle_io"});
    camera_script cam = default_camera(index);
    std::string* texts[] = {&cam.id,  &cam.ip, &cam.sn, &cam.firmware_ver, &cam.img_algor_ver,
                            &cam.name};
    const char* text_keys[] = {"id", "ip", "sn", "firmware_ver", "img_algor_ver", "name"};
    for (int i = 0; i < 6; ++i) {
        if (v.contains(text_keys[i])) {
            *texts[i] = get_string(v[text_keys[i]], member_path(path, text_keys[i]));
        }
    }
    if (v.contains("handle")) {
        const json& h = v["handle"];
        if (!h.is_number_integer() || (!h.is_number_unsigned() && h.get<int64_t>() < 0)) {
            fail(path + ".handle", "expected an unsigned 64-bit integer");
        }
        cam.handle = h.get<uint64_t>();
        if (cam.handle == 0) {
            fail(path + ".handle", "0 names no camera");
        }
    }
    if (v.contains("fps")) {
        cam.fps = get_number(v["fps"], path + ".fps");
        if (cam.fps < 0.0 || cam.fps > 100000.0) {
            fail(path + ".fps", "expected 0 (unpaced) to 100000");
        }
    }
    if (v.contains("depth")) {
        cam.depth = parse_shape(v["depth"], path + ".depth", cam.depth);
    }
    if (v.contains("amp")) {
        cam.amp = parse_shape(v["amp"], path + ".amp", cam.amp);
    }
    if (v.contains("rgb")) {
        cam.rgb = parse_shape(v["rgb"], path + ".rgb", cam.rgb);
    }
    if (v.contains("settings")) {
        const json& s = v["settings"];
        if (!s.is_object()) {
            fail(path + ".settings", "expected an object");
        }
        for (const auto& [key, value] : s.items()) {
            const std::string item = path + ".settings." + key;
            char* end = nullptr;
            const long id = std::strtol(key.c_str(), &end, 10);
            if (key.empty() || *end != '\0' || id < 1000 || id > 4999) {
                fail(item, "a key is a setting identifier such as \"3011\"");
            }
            cam.settings[static_cast<int32_t>(id)] =
                parse_setting(value, static_cast<int32_t>(id), item);
        }
    }
    if (v.contains("results")) {
        parse_results(v["results"], path + ".results", *cam.results);
    }
    if (v.contains("frames")) {
        const json& frames = get_array(v["frames"], path + ".frames");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            cam.frames.push_back(
                parse_frame(frames[i], path + ".frames[" + std::to_string(i) + "]"));
        }
    }
    if (v.contains("then")) {
        cam.then = get_then(v["then"], path + ".then", true);
    }
    if (v.contains("imu")) {
        cam.imu = parse_imu(v["imu"], path + ".imu");
    }
    if (v.contains("events")) {
        const json& events = get_array(v["events"], path + ".events");
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::string e = path + ".events[" + std::to_string(i) + "]";
            check_members(events[i], e, {"after_frames", "disconnect_ms"});
            status_event event;
            if (events[i].contains("after_frames")) {
                event.after_frames = get_integer(events[i]["after_frames"], e + ".after_frames", 0,
                                                 std::numeric_limits<int64_t>::max());
            }
            if (events[i].contains("disconnect_ms")) {
                event.disconnect_ms = get_integer(events[i]["disconnect_ms"], e + ".disconnect_ms",
                                                  0, 24LL * 3600 * 1000);
            }
            cam.events.push_back(event);
        }
    }
    if (v.contains("log_archive")) {
        const json& a = v["log_archive"];
        check_members(a, path + ".log_archive", {"result", "text"});
        if (a.contains("result")) {
            cam.log_archive_result = get_int32(a["result"], path + ".log_archive.result");
        }
        if (a.contains("text")) {
            cam.log_archive_text = get_string(a["text"], path + ".log_archive.text");
        }
    }
    if (v.contains("obstacle_io")) {
        cam.obstacle_io = get_int32(v["obstacle_io"], path + ".obstacle_io");
    }
    return cam;
}

void parse_root(const json& root, scenario& sc) {
    if (!root.is_object()) {
        fail("scenario", "expected a JSON object at the top level");
    }
    check_members(root, "", {"api_version", "device_list", "results", "cameras", "replay"});
    if (root.contains("replay")) {
        sc.replay = get_string(root["replay"], "replay");
    }
    if (root.contains("api_version")) {
        sc.api_version = get_string(root["api_version"], "api_version");
    }
    if (root.contains("device_list")) {
        const json& d = root["device_list"];
        check_members(d, "device_list", {"count"});
        if (d.contains("count")) {
            sc.device_list_count = get_int32(d["count"], "device_list.count");
            // The list hands out as many records as it counts, so the count is
            // bounded like the list itself.
            if (*sc.device_list_count > max_listed_devices) {
                fail("device_list.count", "at most 1024 (the list holds that many records)");
            }
        }
    }
    if (root.contains("results")) {
        parse_results(root["results"], "results", *sc.results);
    }
    if (root.contains("cameras")) {
        const json& cams = get_array(root["cameras"], "cameras");
        std::set<uint64_t> handles;
        if (cams.size() > static_cast<std::size_t>(max_listed_devices)) {
            fail("cameras", "at most 1024 cameras");
        }
        for (std::size_t i = 0; i < cams.size(); ++i) {
            const std::string path = "cameras[" + std::to_string(i) + "]";
            sc.cameras.push_back(parse_camera(cams[i], static_cast<int>(i), path));
            if (!handles.insert(sc.cameras.back().handle).second) {
                fail(path + ".handle", "another camera has the same handle");
            }
        }
    } else {
        sc.cameras.push_back(default_camera(0));
        sc.cameras.push_back(default_camera(1));
    }
}

}  // namespace

bool parse_scenario(std::string_view json_text, scenario& out, std::string& error) {
    json root;
    try {
        root = json::parse(json_text.begin(), json_text.end());
    } catch (const json::exception& e) {
        // Not only syntax errors: a number too large for a double is refused
        // while parsing as well (out_of_range).
        error = e.what();
        return false;
    }
    try {
        scenario sc;
        parse_root(root, sc);
        out = std::move(sc);
        return true;
    } catch (const scenario_error& e) {
        error = e.message;
    } catch (const json::exception& e) {
        error = e.what();
    }
    return false;
}

namespace {

// Closes a file descriptor when it goes out of scope.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// What a file that is not a regular file is, for the message.
const char* kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Reads the whole scenario file into `text`. Only a regular file of at most
// max_scenario_file_bytes is read: a device such as /dev/zero would never end,
// a FIFO could block for ever, and a huge file would take the process's memory.
// The file is opened without blocking (a FIFO with no writer opens at once)
// and checked on the open descriptor, so it cannot be swapped in between.
bool read_scenario_text(const std::string& path, std::string& text, std::string& error) {
    const std::string quoted = "\"" + path + "\"";
    fd_guard file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = "cannot read scenario file " + quoted + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        error = "cannot read scenario file " + quoted + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot read scenario file " + quoted + ": it is " + kind_of_file(info.st_mode) +
                ", not a regular file";
        return false;
    }
    const std::string too_large = "cannot read scenario file " + quoted +
                                  ": larger than the limit of 64 MB for a scenario file";
    if (info.st_size > max_scenario_file_bytes) {
        error = too_large;
        return false;
    }
    // The size may change while the file is read; never read past the limit.
    text.clear();
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot read scenario file " + quoted + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (static_cast<long long>(text.size()) + n > max_scenario_file_bytes) {
            error = too_large;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool load_scenario_file(const std::string& path, scenario& out, std::string& error) {
    std::string text;
    if (!read_scenario_text(path, text, error)) {
        return false;
    }
    std::string reason;
    if (!parse_scenario(text, out, reason)) {
        error = "bad scenario file \"" + path + "\": " + reason;
        return false;
    }
    return true;
}

}  // namespace vcam
