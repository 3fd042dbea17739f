// Scenario parsing: JSON text to the scenario structures, every member read
// through the strict accessors (strict_json.h) so that a typo in a test's
// scenario is reported, not ignored; the default rig; the scripted results.
// Reading the file is scenario_file.cpp.
#include "scenario.h"

#include "strict_json.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vcam {

using json = nlohmann::json;

// Stores one result that take returns for this key however often it is asked. The assignment
// replaces whatever entry the key had, including a sequence that is partly used up. The value goes
// in as a one-element vector because take reads it with front(), so a constant entry must never
// hold an empty vector. This method, set_sequence and take hold the same mutex, so results can be
// scripted while other threads take them.
void result_script::set_constant(const std::string& key, int32_t value) {
    std::lock_guard lock(mutex_);
    entries_[key] = entry{{value}, true, 0};
}

// Replaces the key's entry with a list that take hands out once, in order, starting at the first
// value. An empty list is accepted: take then finds the cursor already at the end and returns
// nothing, just as for a key that has no entry.
void result_script::set_sequence(const std::string& key, std::vector<int32_t> values) {
    std::lock_guard lock(mutex_);
    entries_[key] = entry{std::move(values), false, 0};
}

// Consumes as it reads: after set_sequence with {5, -1}, the first call gives 5, the second -1 and
// later ones nullopt. A constant entry is left unchanged by the call. The caller cannot tell a
// used-up sequence from a key that was never scripted, since both give nullopt.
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
    // The cursor moves under the lock, so two threads taking the same key get successive values,
    // not the same one twice.
    return e.values[e.next++];
}

// Derives a full identity from a zero-based index, so cameras with different indexes differ in id,
// serial number, name and handle. Index 0 gives id VC-7A01, serial TQ2024VC0001 and handle 4097;
// index 1 gives VC-7A02, TQ2024VC0002 and 4098. parse_camera also starts from this, so a change
// here alters each scenario that leaves these members out.
camera_script default_camera(int index) {
    camera_script cam;
    char text[64];
    cam.index = index;
    std::snprintf(text, sizeof text, "VC-7A%02d", index + 1);
    // The string takes a copy, which is why the one buffer can be formatted again for the next
    // member.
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

// The rig of two cameras used without any scenario text. parse_root adds the same two when the
// text has no "cameras" member, so the two places have to change together.
scenario default_scenario() {
    scenario sc;
    sc.cameras.push_back(default_camera(0));
    sc.cameras.push_back(default_camera(1));
    return sc;
}

namespace {

// Maps the word to a mode; allow_repeat says whether "repeat" is valid here, which parse_camera
// permits for frames and parse_imu does not for samples. No return follows the last reject, so
// this relies on reject leaving by an exception.
then_mode get_then(const json& v, const std::string& path, bool allow_repeat) {
    const std::string text = strict_string(v, path);
    if (text == "scene") {
        return then_mode::scene;
    }
    if (text == "none") {
        return then_mode::none;
    }
    if (text == "repeat" && allow_repeat) {
        return then_mode::repeat;
    }
    // The message names only the words this caller accepts, so an IMU script is not told to try
    // "repeat".
    reject(path, allow_repeat ? "expected \"scene\", \"none\" or \"repeat\""
                              : "expected \"scene\" or \"none\"");
}

// Fills a result_script from an object, both for the whole scenario and for one camera. The form
// of the value picks the behaviour: a plain 3 becomes a constant returned on every take, while [3,
// 0] becomes a sequence that gives 3, then 0, then nothing. A one-element array is therefore not
// the same as a plain number.
void parse_results(const json& v, const std::string& path, result_script& out) {
    if (!v.is_object()) {
        reject(path, "expected an object");
    }
    for (const auto& [key, value] : v.items()) {
        const std::string item = path + "." + key;
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the key is stored as written and has to equal the key later passed to take.
        if (key.empty() || key.rfind("Dc", 0) != 0) {
            reject(item, "a key is an operation name, optionally followed by ':' and an item");
        }
        if (value.is_array()) {
            std::vector<int32_t> values;
            for (std::size_t i = 0; i < value.size(); ++i) {
                values.push_back(strict_int32(value[i], item + "[" + std::to_string(i) + "]"));
            }
            out.set_sequence(key, std::move(values));
        } else {
            out.set_constant(key, strict_int32(value, item));
        }
    }
}

// The shape comes in by value holding the camera's current values, and only the members present
// are overwritten. With {"width": 320}, height, type and channels stay as they were.
stream_shape parse_shape(const json& v, const std::string& path, stream_shape shape) {
    strict_members(v, path, {"width", "height", "type", "channels"});
    if (v.contains("width")) {
        shape.width = strict_int32(v["width"], path + ".width");
    }
    if (v.contains("height")) {
        shape.height = strict_int32(v["height"], path + ".height");
    }
    if (v.contains("type")) {
        shape.type = strict_int32(v["type"], path + ".type");
    }
    if (v.contains("channels")) {
        shape.channels = strict_int32(v["channels"], path + ".channels");
    }
    return shape;
}

// The thousands digit of the identifier decides which JSON type is required: 3011 / 1000 is 3, so
// setting 3011 must be a boolean. parse_camera passes only 1000 to 4999, which keeps its calls out
// of the default branch.
setting_value parse_setting(const json& v, int32_t id, const std::string& path) {
    setting_value s;
    switch (id / 1000) {
        case 1:
            s.type = setting_value::kind::integer;
            s.integer = strict_int32(v, path);
            break;
        case 2:
            s.type = setting_value::kind::real;
            s.real = static_cast<float>(strict_number(v, path));
            break;
        case 3:
            s.type = setting_value::kind::boolean;
            s.boolean = strict_bool(v, path);
            break;
        case 4:
            // Text settings alone have a null kind, so a scenario can tell a null string from an
            // empty one.
            if (v.is_null()) {
                s.type = setting_value::kind::null;
            } else {
                s.type = setting_value::kind::text;
                s.text = strict_string(v, path);
            }
            break;
        default:
            reject(path, "not a setting identifier (1xxx, 2xxx, 3xxx or 4xxx)");
    }
    return s;
}

// Writes the name into the fixed array of the box in one of two forms. Normally it is cut to size
// - 1 bytes, and the memset beforehand supplies the terminator and clears the tail. With
// unterminated set, the whole array is filled with no terminator added, so a test can check that
// readers respect the field's size.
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

// Starts from a zeroed box, so members left out read as 0, with two exceptions: prev_id becomes
// -1, and type_name_len follows the length of the name.
TqObstacleBox parse_box(const json& v, const std::string& path) {
    strict_members(v, path,
                   {"width", "height", "depth", "center", "type_idx", "prev_id", "box_2d",
                    "type_name_len", "type_name", "type_name_unterminated"});
    TqObstacleBox box{};
    auto number = [&](const char* key, float fallback) {
        return v.contains(key) ? static_cast<float>(strict_number(v[key], member_path(path, key)))
                               : fallback;
    };
    box.width = number("width", 0.0f);
    box.height = number("height", 0.0f);
    box.depth = number("depth", 0.0f);
    if (v.contains("center")) {
        const json& c = strict_array(v["center"], path + ".center");
        // The count is checked before the loop, so a short list is reported as a whole and no
        // index runs past its end.
        if (c.size() != 3) {
            reject(path + ".center", "expected three numbers");
        }
        for (int i = 0; i < 3; ++i) {
            box.center[i] = static_cast<float>(
                strict_number(c[i], path + ".center[" + std::to_string(i) + "]"));
        }
    }
    if (v.contains("type_idx")) {
        box.type_idx = strict_int32(v["type_idx"], path + ".type_idx");
    }
    // Set explicitly because the zeroed box would otherwise give 0, which a scenario can also
    // write as a real value.
    box.prev_id = -1;
    if (v.contains("prev_id")) {
        box.prev_id =
            strict_integer(v["prev_id"], path + ".prev_id", std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max());
    }
    if (v.contains("box_2d")) {
        const json& b = strict_array(v["box_2d"], path + ".box_2d");
        if (b.size() != 4) {
            reject(path + ".box_2d", "expected four numbers [x_min, y_min, x_max, y_max]");
        }
        float r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] = static_cast<float>(
                strict_number(b[i], path + ".box_2d[" + std::to_string(i) + "]"));
        }
        // The JSON order is both minimums and then both maximums, so [10, 20, 110, 220] gives x
        // from 10 to 110 and y from 20 to 220. The corners are stored as written, without
        // comparing minimum and maximum.
        box.box_2d_x_min = r[0];
        box.box_2d_y_min = r[1];
        box.box_2d_x_max = r[2];
        box.box_2d_y_max = r[3];
    }
    const std::string name = v.contains("type_name")
                                 ? strict_string(v["type_name"], path + ".type_name")
                                 : std::string();
    const bool unterminated =
        v.contains("type_name_unterminated") &&
        strict_bool(v["type_name_unterminated"], path + ".type_name_unterminated");
    copy_name(name, unterminated, box);
    // The length can be scripted apart from the text, so a test can make the two disagree. The
    // default counts the whole name as given, not the bytes that copy_name kept.
    box.type_name_len = v.contains("type_name_len")
                            ? strict_int32(v["type_name_len"], path + ".type_name_len")
                            : static_cast<int32_t>(name.size());
    return box;
}

// Reads the two counts, the two arrays and the two null flags independently and does not compare
// them. A scenario may thus state a number_box that differs from the length of "boxes", or give
// points together with points_null.
obstacle_script parse_obstacle(const json& v, const std::string& path) {
    strict_members(v, path,
                   {"state", "ground_a", "number_3d", "points", "points_null", "number_box",
                    "boxes_null", "boxes"});
    obstacle_script o;
    if (v.contains("state")) {
        o.state = strict_int32(v["state"], path + ".state");
    }
    if (v.contains("ground_a")) {
        o.ground_a = static_cast<float>(strict_number(v["ground_a"], path + ".ground_a"));
    }
    if (v.contains("number_3d")) {
        o.number_3d = strict_uint32(v["number_3d"], path + ".number_3d");
    }
    if (v.contains("points")) {
        const json& points = strict_array(v["points"], path + ".points");
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::string p = path + ".points[" + std::to_string(i) + "]";
            const json& a = strict_array(points[i], p);
            // Four or five entries pass as well: colours fill r, g and b in turn and the rest stay
            // 0. For example, [1, 2, 3, 255] is a point with r 255 and g and b 0.
            if (a.size() < 3 || a.size() > 6) {
                reject(p, "expected [x, y, z] or [x, y, z, r, g, b]");
            }
            TqObstaclePoint point{};
            point.x = static_cast<float>(strict_number(a[0], p + "[0]"));
            point.y = static_cast<float>(strict_number(a[1], p + "[1]"));
            point.z = static_cast<float>(strict_number(a[2], p + "[2]"));
            uint8_t* colour[3] = {&point.r, &point.g, &point.b};
            // Entry 3 goes to r, 4 to g and 5 to b through the pointer table. The upper size limit
            // of 6 checked above keeps c - 3 within its three slots, and the range 0 to 255 makes
            // the narrowing lossless.
            for (std::size_t c = 3; c < a.size(); ++c) {
                *colour[c - 3] = static_cast<uint8_t>(
                    strict_integer(a[c], p + "[" + std::to_string(c) + "]", 0, 255));
            }
            o.points.push_back(point);
        }
    }
    if (v.contains("points_null")) {
        o.points_null = strict_bool(v["points_null"], path + ".points_null");
    }
    if (v.contains("number_box")) {
        o.number_box = strict_uint32(v["number_box"], path + ".number_box");
    }
    if (v.contains("boxes")) {
        const json& boxes = strict_array(v["boxes"], path + ".boxes");
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            o.boxes.push_back(parse_box(boxes[i], path + ".boxes[" + std::to_string(i) + "]"));
        }
    }
    if (v.contains("boxes_null")) {
        o.boxes_null = strict_bool(v["boxes_null"], path + ".boxes_null");
    }
    return o;
}

// Nothing here ties "kind" to the payload: a pallet, an obstacle, both or neither may accompany
// any kind.
app_result_script parse_app_result(const json& v, const std::string& path) {
    strict_members(v, path, {"kind", "null", "pallet", "obstacle"});
    app_result_script r;
    if (v.contains("kind")) {
        r.kind = strict_int32(v["kind"], path + ".kind");
    }
    if (v.contains("null")) {
        r.null = strict_bool(v["null"], path + ".null");
    }
    if (v.contains("pallet")) {
        const json& p = v["pallet"];
        const std::string pp = path + ".pallet";
        strict_members(p, pp, {"ret", "x", "y", "yaw"});
        // Zeroed first, so "pallet": {} yields a pallet of zeros. Leaving the member out skips the
        // assignment to r.pallet altogether.
        TqPalletOutput pallet{};
        if (p.contains("ret")) {
            pallet.ret = strict_int32(p["ret"], pp + ".ret");
        }
        if (p.contains("x")) {
            pallet.x = static_cast<float>(strict_number(p["x"], pp + ".x"));
        }
        if (p.contains("y")) {
            pallet.y = static_cast<float>(strict_number(p["y"], pp + ".y"));
        }
        if (p.contains("yaw")) {
            pallet.yaw = static_cast<float>(strict_number(p["yaw"], pp + ".yaw"));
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

// Keeps the stated point_count apart from the listed points and does not compare them. The list is
// built aside and assigned only when "points" is present, so an empty array still counts as a list
// that was given.
point_cloud_script parse_point_cloud(const json& v, const std::string& path) {
    strict_members(v, path, {"null", "points", "point_count"});
    point_cloud_script c;
    if (v.contains("null")) {
        c.null = strict_bool(v["null"], path + ".null");
    }
    if (v.contains("points")) {
        const json& points = strict_array(v["points"], path + ".points");
        std::vector<TqCloudPoint> out;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::string p = path + ".points[" + std::to_string(i) + "]";
            const json& a = strict_array(points[i], p);
            if (a.size() < 3 || a.size() > 8) {
                reject(p, "expected [x, y, z, intensity, time, index, row, col] (3 to 8 numbers)");
            }
            TqCloudPoint point{};
            point.x = static_cast<float>(strict_number(a[0], p + "[0]"));
            point.y = static_cast<float>(strict_number(a[1], p + "[1]"));
            point.z = static_cast<float>(strict_number(a[2], p + "[2]"));
            // Reads one optional trailing entry, giving 0 when the array is too short: [1, 2, 3,
            // 50] sets intensity to 50 and leaves time, index, row and col at 0. Its parameter i
            // hides the loop's i, while p already carries the point's own index for the error
            // path. The bounds passed below match the target types, so the casts lose nothing.
            auto field = [&](std::size_t i, int64_t low, int64_t high) {
                return i < a.size()
                           ? strict_integer(a[i], p + "[" + std::to_string(i) + "]", low, high)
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
        c.point_count = strict_uint32(v["point_count"], path + ".point_count");
        // The message spells out 1 << 22 as 4194304, so the constant and the text must change
        // together.
        if (*c.point_count > max_scripted_cloud_points) {
            reject(path + ".point_count", "at most 4194304 points");
        }
    }
    return c;
}

// Folds the names into a bit mask. Order and repeats make no difference, since each name only sets
// its bit, and an empty array gives 0. parse_frame assigns the mask only when the member is
// present, so an empty list is an explicit choice of no streams.
unsigned parse_streams(const json& v, const std::string& path) {
    const json& list = strict_array(v, path);
    unsigned bits = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = strict_string(list[i], path + "[" + std::to_string(i) + "]");
        if (name == "depth") {
            bits |= depth_bit;
        } else if (name == "amp") {
            bits |= amp_bit;
        } else if (name == "rgb") {
            bits |= rgb_bit;
        } else {
            reject(path + "[" + std::to_string(i) + "]", "expected \"depth\", \"amp\" or \"rgb\"");
        }
    }
    return bits;
}

// Overwrites only what the scenario names; the other members keep the defaults of frame_script. A
// member added to the reader must also be added to the strict_members list, or it is rejected
// before it is read.
frame_script parse_frame(const json& v, const std::string& path) {
    strict_members(
        v, path,
        {"null", "state", "command_result", "streams", "ext_info", "frame_id", "sensor_timestamp",
         "depth_fill", "amp_fill", "rgb_fill", "app_result", "point_cloud", "xyz_image"});
    frame_script f;
    if (v.contains("null")) {
        f.null = strict_bool(v["null"], path + ".null");
    }
    if (v.contains("state")) {
        f.state = strict_int32(v["state"], path + ".state");
    }
    if (v.contains("command_result")) {
        f.command_result = strict_int32(v["command_result"], path + ".command_result");
    }
    if (v.contains("streams")) {
        f.streams = parse_streams(v["streams"], path + ".streams");
    }
    if (v.contains("ext_info")) {
        f.ext_info = strict_bool(v["ext_info"], path + ".ext_info");
    }
    if (v.contains("frame_id")) {
        f.frame_id = strict_int32(v["frame_id"], path + ".frame_id");
    }
    if (v.contains("sensor_timestamp")) {
        f.sensor_timestamp = strict_integer(v["sensor_timestamp"], path + ".sensor_timestamp",
                                            std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max());
    }
    if (v.contains("depth_fill")) {
        f.depth_fill = strict_number(v["depth_fill"], path + ".depth_fill");
    }
    if (v.contains("amp_fill")) {
        f.amp_fill = strict_number(v["amp_fill"], path + ".amp_fill");
    }
    if (v.contains("rgb_fill")) {
        f.rgb_fill = strict_number(v["rgb_fill"], path + ".rgb_fill");
    }
    if (v.contains("app_result")) {
        f.app_result = parse_app_result(v["app_result"], path + ".app_result");
    }
    if (v.contains("point_cloud")) {
        f.point_cloud = parse_point_cloud(v["point_cloud"], path + ".point_cloud");
    }
    if (v.contains("xyz_image")) {
        const json& x = v["xyz_image"];
        strict_members(x, path + ".xyz_image", {"null"});
        // The && keeps strict_bool from running on a missing member, so "xyz_image": {} sets
        // xyz_null to false.
        f.xyz_null = x.contains("null") && strict_bool(x["null"], path + ".xyz_image.null");
    }
    return f;
}

imu_script parse_imu(const json& v, const std::string& path) {
    strict_members(v, path, {"rate_hz", "timestamps", "null_samples", "then"});
    imu_script imu;
    if (v.contains("rate_hz")) {
        imu.rate_hz = strict_number(v["rate_hz"], path + ".rate_hz");
        // The lower bound refuses a rate of 0, unlike the camera's fps, where 0 is allowed and
        // means unpaced.
        if (imu.rate_hz < 1.0 || imu.rate_hz > 10000.0) {
            reject(path + ".rate_hz", "expected 1 to 10000");
        }
    }
    if (v.contains("timestamps")) {
        const json& t = strict_array(v["timestamps"], path + ".timestamps");
        for (std::size_t i = 0; i < t.size(); ++i) {
            // Timestamps are kept in the order written and may be negative, repeat or run
            // backwards, since only the 64-bit range is checked.
            imu.timestamps.push_back(strict_integer(
                t[i], path + ".timestamps[" + std::to_string(i) + "]",
                std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
        }
    }
    if (v.contains("null_samples")) {
        const json& n = strict_array(v["null_samples"], path + ".null_samples");
        for (std::size_t i = 0; i < n.size(); ++i) {
            // The range starts at 0, so the conversion to unsigned cannot turn a negative number
            // into a huge one.
            imu.null_samples.insert(static_cast<uint64_t>(
                strict_integer(n[i], path + ".null_samples[" + std::to_string(i) + "]", 0,
                               std::numeric_limits<int64_t>::max())));
        }
    }
    if (v.contains("then")) {
        imu.then = get_then(v["then"], path + ".then", false);
    }
    return imu;
}

// Lays the JSON over default_camera(index), where index is the position in the "cameras" array, so
// a scenario states only what differs. {"fps": 15} at position 1 keeps the id VC-7A02 and handle
// 4098.
camera_script parse_camera(const json& v, int index, const std::string& path) {
    strict_members(v, path,
                   {"id", "ip", "sn", "firmware_ver", "img_algor_ver", "name", "handle", "fps",
                    "depth", "amp", "rgb", "settings", "results", "frames", "then", "imu", "events",
                    "log_archive", "obstacle_io"});
    camera_script cam = default_camera(index);
    // Paired by position with text_keys. A new text member needs an entry at the same place in
    // both tables, a larger loop bound and its name in the strict_members list.
    std::string* texts[] = {&cam.id,  &cam.ip, &cam.sn, &cam.firmware_ver, &cam.img_algor_ver,
                            &cam.name};
    const char* text_keys[] = {"id", "ip", "sn", "firmware_ver", "img_algor_ver", "name"};
    for (int i = 0; i < 6; ++i) {
        if (v.contains(text_keys[i])) {
            *texts[i] = strict_string(v[text_keys[i]], member_path(path, text_keys[i]));
        }
    }
    if (v.contains("handle")) {
        const json& h = v["handle"];
        // The parser stores non-negative integers as unsigned, so the signed read happens only for
        // other integers and a handle above the int64_t maximum is not mistaken for a negative
        // one. -1 is refused, and so is 5.0, which is not an integer in JSON terms here.
        if (!h.is_number_integer() || (!h.is_number_unsigned() && h.get<int64_t>() < 0)) {
            reject(path + ".handle", "expected an unsigned 64-bit integer");
        }
        cam.handle = h.get<uint64_t>();
        if (cam.handle == 0) {
            reject(path + ".handle", "0 names no camera");
        }
    }
    if (v.contains("fps")) {
        cam.fps = strict_number(v["fps"], path + ".fps");
        if (cam.fps < 0.0 || cam.fps > 100000.0) {
            reject(path + ".fps", "expected 0 (unpaced) to 100000");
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
            reject(path + ".settings", "expected an object");
        }
        for (const auto& [key, value] : s.items()) {
            const std::string item = path + ".settings." + key;
            char* end = nullptr;
            const long id = std::strtol(key.c_str(), &end, 10);
            // end must reach the terminator, which refuses "3011x". Text without digits gives 0,
            // and an overflowing number gives the limit of long, so both fall outside 1000 to
            // 4999.
            if (key.empty() || *end != '\0' || id < 1000 || id > 4999) {
                reject(item, "a key is a setting identifier such as \"3011\"");
            }
            cam.settings[static_cast<int32_t>(id)] =
                parse_setting(value, static_cast<int32_t>(id), item);
        }
    }
    if (v.contains("results")) {
        parse_results(v["results"], path + ".results", *cam.results);
    }
    if (v.contains("frames")) {
        const json& frames = strict_array(v["frames"], path + ".frames");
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
    // Events stay in the order written and are not sorted by after_frames. An empty object is
    // valid and keeps the defaults of status_event.
    if (v.contains("events")) {
        const json& events = strict_array(v["events"], path + ".events");
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::string e = path + ".events[" + std::to_string(i) + "]";
            strict_members(events[i], e, {"after_frames", "disconnect_ms"});
            status_event event;
            if (events[i].contains("after_frames")) {
                event.after_frames = strict_integer(events[i]["after_frames"], e + ".after_frames",
                                                    0, std::numeric_limits<int64_t>::max());
            }
            if (events[i].contains("disconnect_ms")) {
                // The upper limit is one day, 86400000 ms.
                event.disconnect_ms = strict_integer(events[i]["disconnect_ms"],
                                                     e + ".disconnect_ms", 0, 24LL * 3600 * 1000);
            }
            cam.events.push_back(event);
        }
    }
    if (v.contains("log_archive")) {
        const json& a = v["log_archive"];
        strict_members(a, path + ".log_archive", {"result", "text"});
        if (a.contains("result")) {
            cam.log_archive_result = strict_int32(a["result"], path + ".log_archive.result");
        }
        if (a.contains("text")) {
            cam.log_archive_text = strict_string(a["text"], path + ".log_archive.text");
        }
    }
    if (v.contains("obstacle_io")) {
        cam.obstacle_io = strict_int32(v["obstacle_io"], path + ".obstacle_io");
    }
    return cam;
}

// Fills sc, which parse_scenario passes in fresh. A missing "cameras" member gives the two default
// cameras, while an empty array gives a scenario with none.
void parse_root(const json& root, scenario& sc) {
    if (!root.is_object()) {
        reject("scenario", "expected a JSON object at the top level");
    }
    strict_members(root, "", {"api_version", "device_list", "results", "cameras", "replay"});
    if (root.contains("replay")) {
        sc.replay = strict_string(root["replay"], "replay");
    }
    if (root.contains("api_version")) {
        sc.api_version = strict_string(root["api_version"], "api_version");
    }
    if (root.contains("device_list")) {
        const json& d = root["device_list"];
        strict_members(d, "device_list", {"count"});
        if (d.contains("count")) {
            sc.device_list_count = strict_int32(d["count"], "device_list.count");
            // The list hands out as many records as it counts, so the count is
            // bounded like the list itself.
            if (*sc.device_list_count > max_listed_devices) {
                reject("device_list.count", "at most 1024 (the list holds that many records)");
            }
        }
    }
    if (root.contains("results")) {
        parse_results(root["results"], "results", *sc.results);
    }
    if (root.contains("cameras")) {
        const json& cams = strict_array(root["cameras"], "cameras");
        std::set<uint64_t> handles;
        // Checked before the loop, so an oversized list is refused before any camera is parsed,
        // and the index always fits the int that parse_camera takes.
        if (cams.size() > static_cast<std::size_t>(max_listed_devices)) {
            reject("cameras", "at most 1024 cameras");
        }
        for (std::size_t i = 0; i < cams.size(); ++i) {
            const std::string path = "cameras[" + std::to_string(i) + "]";
            sc.cameras.push_back(parse_camera(cams[i], static_cast<int>(i), path));
            // insert reports false when the handle is already in the set. The check runs on the
            // finished camera, so defaults count too: if the first camera states no handle and the
            // second sets 4097, the second is refused.
            if (!handles.insert(sc.cameras.back().handle).second) {
                reject(path + ".handle", "another camera has the same handle");
            }
        }
    } else {
        sc.cameras.push_back(default_camera(0));
        sc.cameras.push_back(default_camera(1));
    }
}

}  // namespace

// Returns true with out replaced, or false with error set and out untouched. On success error is
// not cleared, so callers should go by the return value.
bool parse_scenario(std::string_view json_text, scenario& out, std::string& error) {
    json root;
    try {
        // Parsing by iterators respects the view's length, so the text needs no terminating zero.
        root = json::parse(json_text.begin(), json_text.end());
    } catch (const json::exception& e) {
        // Not only syntax errors: a number too large for a double is refused
        // while parsing as well (out_of_range).
        error = e.what();
        return false;
    }
    try {
        // Built in a local and moved out only after parse_root returns, so a scenario rejected at
        // its last camera leaves nothing half-filled in out.
        scenario sc;
        parse_root(root, sc);
        out = std::move(sc);
        return true;
    } catch (const json_error& e) {
        // Rejections by the scenario rules arrive here. The handler after this one takes the JSON
        // library's own exceptions, and both fall through to the same return false.
        error = e.message;
    } catch (const json::exception& e) {
        error = e.what();
    }
    return false;
}

}  // namespace vcam
