// Loading a recording's cameras (replay_cameras.h): the start of the file
// read through the recording reader, checked, and turned into camera
// scripts; the replay options from the environment. The library's building
// thread.
#include "replay_cameras.h"

#include "call_log.h"
#include "camera_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vcam {

namespace {

using recording::message_kind;

// Files up to this size are read through once when the library starts, so
// damage anywhere in them is reported before the first call.
constexpr uint64_t checked_file_bytes = 256ull << 20;

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A recorded setting as the camera's initial value, when the read succeeded.
std::optional<setting_value> value_of(const recording::recorded_setting& s) {
    using kind = recording::recorded_setting::kind;
    if (s.result != 0 || !s.has_value) {
        return std::nullopt;
    }
    setting_value v;
    switch (s.type) {
        case kind::integer:
            v.type = setting_value::kind::integer;
            v.integer = s.integer;
            return v;
        case kind::floating:
            v.type = setting_value::kind::real;
            v.real = s.floating;
            return v;
        case kind::boolean:
            v.type = setting_value::kind::boolean;
            v.boolean = s.boolean;
            return v;
        case kind::text:
            v.type = s.text ? setting_value::kind::text : setting_value::kind::null;
            v.text = s.text.value_or(std::string());
            return v;
        case kind::unknown:
            break;
    }
    return std::nullopt;
}

// The recorded device's texts and handle over the defaults of `script`.
void apply_device(const recording::recorded_device& device, camera_script& script) {
    script.id = device.id.value_or(script.id);
    script.ip = device.ip.value_or(script.ip);
    script.sn = device.sn.value_or(script.sn);
    script.firmware_ver = device.firmware_ver.value_or(script.firmware_ver);
    script.img_algor_ver = device.img_algor_ver.value_or(script.img_algor_ver);
    script.name = device.name.value_or(script.name);
    if (device.handle != 0) {
        script.handle = device.handle;
    }
}

// The recorded settings as the camera's initial values, and the recorded
// algorithm mode into `track`.
void apply_settings(const recording::settings_message& recorded, camera_script& script,
                    replay_track& track) {
    for (const recording::recorded_setting& s : recorded.settings) {
        const std::optional<setting_value> value = value_of(s);
        // The delivery rates are measured while replaying, as live.
        if (!value || s.id == TQ_FLOAT_DEPTH_FPS || s.id == TQ_FLOAT_RGB_FPS) {
            continue;
        }
        script.settings[s.id] = *value;
        if (s.id == TQ_INT_ALGORITHM_MODE && value->type == setting_value::kind::integer) {
            track.recorded_algorithm_mode = value->integer;
        }
    }
    auto shape_of = [&](int32_t w, int32_t h, int32_t type, stream_shape& shape) {
        auto get = [&](int32_t id, int32_t& into) {
            const auto it = script.settings.find(id);
            if (it != script.settings.end() && it->second.type == setting_value::kind::integer) {
                into = it->second.integer;
            }
        };
        get(w, shape.width);
        get(h, shape.height);
        get(type, shape.type);
    };
    shape_of(TQ_INT_DEPTH_WIDTH, TQ_INT_DEPTH_HEIGHT, TQ_INT_DEPTH_DATA_TYPE, script.depth);
    shape_of(TQ_INT_RGB_WIDTH, TQ_INT_RGB_HEIGHT, TQ_INT_RGB_DATA_TYPE, script.rgb);
}

// What the library's start needs of the file, each the first of its kind.
struct recording_start {
    bool list_seen = false;
    std::optional<recording::device_list_message> list;
    std::map<int, std::optional<recording::recorded_device>> devices;  // by list position
    std::map<int, std::optional<recording::settings_message>> settings;
    std::map<int, uint64_t> frames;
};

// Reads what the start needs; a file up to checked_file_bytes to its end,
// so that damage anywhere in it shows now. False with the reader's error.
bool read_start(recording::camera_reader& reader, bool whole, recording_start& start) {
    recording::camera_message m;
    while (reader.next(m)) {
        switch (m.kind) {
            case message_kind::device_list:
                if (!start.list_seen) {
                    start.list_seen = true;
                    if (auto* list = std::get_if<recording::device_list_message>(&m.content)) {
                        start.list = std::move(*list);
                    }
                }
                break;
            case message_kind::device_info:
                if (start.devices.count(m.camera) == 0) {
                    auto* info = std::get_if<recording::device_info_message>(&m.content);
                    start.devices[m.camera] =
                        info != nullptr ? std::optional(std::move(info->device)) : std::nullopt;
                }
                break;
            case message_kind::settings:
                if (start.settings.count(m.camera) == 0) {
                    auto* settings = std::get_if<recording::settings_message>(&m.content);
                    start.settings[m.camera] =
                        settings != nullptr ? std::optional(std::move(*settings)) : std::nullopt;
                }
                break;
            case message_kind::frame_info:
                ++start.frames[m.camera];
                break;
            default:
                break;
        }
        // Large files: what the start needs comes before the first frames.
        if (!whole && start.list && !start.frames.empty()) {
            break;
        }
    }
    return reader.error().empty();
}

}  // namespace

bool load_replay(const replay_options& options, std::vector<camera_script>& cameras,
                 std::string& error) {
    const std::string where = "cannot replay \"" + options.path + "\": ";
    recording::camera_reader reader;
    if (!reader.open(options.path)) {
        error = where + reader.error();
        return false;
    }
    recording_start start;
    if (!read_start(reader, file_size(options.path) <= checked_file_bytes, start)) {
        error = where + reader.error();
        return false;
    }
    if (!start.list || !start.list->recorded) {
        error = where + "not a camera recording: it has no readable /device_list message";
        return false;
    }
    std::vector<int> indexes;
    for (const int i : *start.list->recorded) {
        if (i >= 0 && i < 1000 && std::find(indexes.begin(), indexes.end(), i) == indexes.end()) {
            indexes.push_back(i);
        }
    }
    if (indexes.empty()) {
        error = where + "the recording holds no camera";
        return false;
    }
    if (start.frames.empty()) {
        error = where + "the recording holds no frames";
        return false;
    }
    const std::vector<recording::recorded_device>& listed = start.list->devices;
    std::vector<camera_script> out;
    std::set<uint64_t> handles;
    for (const int index : indexes) {
        camera_script script = default_camera(static_cast<int>(out.size()));
        script.index = index;
        // The record opening filled, else the device list's entry.
        const auto opened = start.devices.find(index);
        if (opened != start.devices.end() && opened->second) {
            apply_device(*opened->second, script);
        } else if (static_cast<std::size_t>(index) < listed.size()) {
            apply_device(listed[static_cast<std::size_t>(index)], script);
        }
        if (!handles.insert(script.handle).second) {
            script.handle = 4097 + static_cast<uint64_t>(index) + 0x10000;  // keep handles unique
            handles.insert(script.handle);
        }
        auto track = std::make_shared<replay_track>();
        track->options = options;
        track->list_index = index;
        const auto settings = start.settings.find(index);
        if (settings != start.settings.end() && settings->second) {
            apply_settings(*settings->second, script, *track);
        }
        // The frame period only bounds waits (timeouts, reconnects): frames
        // follow the recorded intervals.
        script.fps = options.rate > 0.0 ? 30.0 * options.rate : 0.0;
        script.replay = std::move(track);
        out.push_back(std::move(script));
    }
    // Channels this version does not know: skipped, said once.
    const std::set<std::string> unknown = reader.unknown_topics();
    if (!unknown.empty()) {
        std::string names;
        for (const std::string& topic : unknown) {
            names += (names.empty() ? "" : ", ") + topic;
        }
        report("replay \"" + options.path + "\": " + std::to_string(unknown.size()) +
               " channel(s) this version does not know are skipped: " + names);
    }
    if (!reader.notes().empty()) {
        report("replay \"" + options.path + "\": " + reader.notes().front());
    }
    cameras = std::move(out);
    return true;
}

replay_options replay_environment() {
    replay_options options;
    if (const char* rate = std::getenv("VCAM_REPLAY_RATE")) {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(rate, &end);
        if (*rate == '\0' || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0) {
            report("VCAM_REPLAY_RATE \"" + std::string(rate) +
                   "\" is not a rate (0, or a positive number); replaying in real time");
        } else {
            options.rate = value;
        }
    }
    if (const char* loop = std::getenv("VCAM_REPLAY_LOOP")) {
        if (std::strcmp(loop, "0") == 0) {
            options.loop = false;
        } else if (std::strcmp(loop, "1") != 0) {
            report("VCAM_REPLAY_LOOP \"" + std::string(loop) + "\" is not 0 or 1; looping");
        }
    }
    return options;
}

}  // namespace vcam
