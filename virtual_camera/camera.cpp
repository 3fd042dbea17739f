#include "camera.h"

#include "call_log.h"
#include "session.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vcam {

namespace {

const char* default_algorithm_params =
    "{\"obstacle\":{\"min_distance_mm\":300,\"max_distance_mm\":5000},"
    "\"pallet\":{\"type\":\"standard\",\"max_distance_mm\":4000}}";

}  // namespace

camera::camera(camera_script script, bool strict) : script_(std::move(script)), strict_(strict) {
    ints_ = {{TQ_INT_DEPTH_WIDTH, script_.depth.width},
             {TQ_INT_DEPTH_HEIGHT, script_.depth.height},
             {TQ_INT_DEPTH_DATA_TYPE, script_.depth.type},
             {TQ_INT_RGB_WIDTH, script_.rgb.width},
             {TQ_INT_RGB_HEIGHT, script_.rgb.height},
             {TQ_INT_OPTION_1045, 0},
             {TQ_INT_RGB_CHANNELS, script_.rgb.channels},
             {TQ_INT_RGB_DATA_TYPE, script_.rgb.type},
             {TQ_INT_OPTION_1062, 0},
             {TQ_INT_ALGORITHM_MODE, 0},
             {TQ_INT_WORK_MODE, 0},
             {TQ_INT_OPTION_1077, 0},
             {TQ_INT_OPTION_1101, 0},
             {TQ_INT_OPTION_1102, 0}};
    bools_ = {{TQ_BOOL_ENABLE_DEPTH_STREAM, true}, {TQ_BOOL_ENABLE_AMP_STREAM, true},
              {TQ_BOOL_OPTION_3007, false},        {TQ_BOOL_ENABLE_RGB_STREAM, true},
              {TQ_BOOL_OPTION_3020, false},        {TQ_BOOL_OPTION_3023, false}};
    texts_ = {{TQ_STRING_DEVICE_LOG_NAME, std::string()},
              {TQ_STRING_ALGORITHM_PARAMS, std::string(default_algorithm_params)},
              {TQ_STRING_ALGORITHM_VERSION, script_.img_algor_ver}};
    for (const auto& [id, value] : script_.settings) {
        switch (value.type) {
            case setting_value::kind::integer:
                ints_[id] = value.integer;
                break;
            case setting_value::kind::real:
                floats_[id] = value.real;
                break;
            case setting_value::kind::boolean:
                bools_[id] = value.boolean;
                break;
            case setting_value::kind::text:
                texts_[id] = value.text;
                break;
            case setting_value::kind::null:
                texts_[id] = std::nullopt;
                break;
        }
    }
    work_mode_ = ints_[TQ_INT_WORK_MODE];
}

TqDeviceInfo camera::device_info() const {
    TqDeviceInfo info{};
    info.handle = script_.handle;
    // A text as long as its field fills it with no terminating NUL.
    auto put = [](char* field, std::size_t size, const std::string& text) {
        std::memcpy(field, text.data(), std::min(size, text.size()));
    };
    put(info.id, sizeof info.id, script_.id);
    put(info.ip, sizeof info.ip, script_.ip);
    put(info.sn, sizeof info.sn, script_.sn);
    put(info.firmware_ver, sizeof info.firmware_ver, script_.firmware_ver);
    put(info.img_algor_ver, sizeof info.img_algor_ver, script_.img_algor_ver);
    put(info.name, sizeof info.name, script_.name);
    return info;
}

std::shared_ptr<session> camera::current_session() {
    std::lock_guard lock(mutex_);
    return session_;
}

bool camera::closed_after_open() {
    std::lock_guard lock(mutex_);
    return was_opened_ && session_ == nullptr;
}

int32_t camera::open(std::shared_ptr<camera> self) {
    std::lock_guard lock(mutex_);
    if (session_ != nullptr) {
        return TQ_E_BUSY;
    }
    session_ = std::make_shared<session>(std::move(self), strict_);
    session_->start_threads();
    was_opened_ = true;
    return TQ_SUCCESS;
}

int32_t camera::close() {
    std::shared_ptr<session> s;
    {
        std::lock_guard lock(mutex_);
        s = std::move(session_);
        session_ = nullptr;
    }
    if (s == nullptr) {
        return TQ_E_INVALID_HANDLE;
    }
    s->close();
    return TQ_SUCCESS;
}

std::shared_ptr<session> camera::abandon() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<session> s = std::move(session_);
    session_ = nullptr;
    return s;
}

int32_t camera::get_bool(int32_t id, bool* value) {
    if (value == nullptr || id / 1000 != 3) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = bools_.find(id);
    if (it == bools_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = it->second;
    return TQ_SUCCESS;
}

int32_t camera::set_bool(int32_t id, bool value) {
    if (id / 1000 != 3) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    bools_[id] = value;
    return TQ_SUCCESS;
}

int32_t camera::get_int(int32_t id, TqIntValue* value) {
    if (value == nullptr || id / 1000 != 1) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = ints_.find(id);
    if (it == ints_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = TqIntValue{};
    value->cur_value = it->second;
    return TQ_SUCCESS;
}

int32_t camera::set_int(int32_t id, int32_t value) {
    if (id / 1000 != 1) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::shared_ptr<session> s;
    {
        std::lock_guard lock(mutex_);
        ints_[id] = value;
        if (id == TQ_INT_WORK_MODE) {
            work_mode_ = value;
        }
        s = session_;
    }
    // A frame request waiting for a trigger (or for frames) sees the new mode.
    if (s != nullptr) {
        s->settings_changed();
    }
    return TQ_SUCCESS;
}

int32_t camera::get_float(int32_t id, TqFloatValue* value) {
    if (value == nullptr || id / 1000 != 2) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::shared_ptr<session> s;
    {
        std::lock_guard lock(mutex_);
        auto it = floats_.find(id);
        if (it != floats_.end()) {
            *value = TqFloatValue{};
            value->cur_value = it->second;
            return TQ_SUCCESS;
        }
        s = session_;
    }
    if (id != TQ_FLOAT_DEPTH_FPS && id != TQ_FLOAT_RGB_FPS) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = TqFloatValue{};
    value->cur_value = s != nullptr ? s->measured_fps(id == TQ_FLOAT_RGB_FPS) : 0.0f;
    return TQ_SUCCESS;
}

int32_t camera::get_string(int32_t id, char** value) {
    if (value == nullptr || id / 1000 != 4) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = texts_.find(id);
    if (it == texts_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = it->second.has_value() ? it->second->data() : nullptr;
    return TQ_SUCCESS;
}

int32_t camera::set_string(int32_t id, const char* value) {
    if (value == nullptr || id / 1000 != 4) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (id == TQ_STRING_DEVICE_LOG_NAME) {
        return fetch_log_archive(value);
    }
    std::lock_guard lock(mutex_);
    texts_[id] = std::string(value);
    return TQ_SUCCESS;
}

int32_t camera::fetch_log_archive(const char* path) {
    if (*path == '\0') {
        return TQ_E_INVALID_PARAMETER;
    }
    const int32_t scripted = script_.log_archive_result;
    const bool performs = scripted >= 0 || scripted == TQ_E_RECONNECTING ||
                          scripted == TQ_E_FRAME_ID_NOT_MATCH ||
                          scripted == TQ_E_MULTI_MACHINE_SIGNAL;
    if (!performs) {
        return scripted;
    }
    std::string text;
    if (script_.log_archive_text.has_value()) {
        text = *script_.log_archive_text;
    } else {
        text = "[info] camera " + script_.id + " sn " + script_.sn + " ip " + script_.ip +
               "\n[info] firmware " + script_.firmware_ver + ", image algorithm " +
               script_.img_algor_ver + "\n[info] streams: depth, amplitude, rgb\n";
    }
    std::string error;
    if (!write_log_archive(path, text, error)) {
        report("cannot write the log archive \"" + std::string(path) + "\": " + error);
        return TQ_E_FILE_IO;
    }
    std::lock_guard lock(mutex_);
    texts_[TQ_STRING_DEVICE_LOG_NAME] = std::string(path);
    return scripted;
}

int32_t camera::special_control(const char* command, void* argument) {
    if (command == nullptr || argument == nullptr) {
        return TQ_E_INVALID_PARAMETER;
    }
    int32_t* value = static_cast<int32_t*>(argument);
    const std::string_view name(command);
    if (name == "TqSetPrivilege") {
        return *value == 1 ? TQ_SUCCESS : TQ_E_INVALID_PARAMETER;
    }
    if (name == "SetObstacleMode") {
        if (*value < 0 || *value > 4) {
            return TQ_E_INVALID_PARAMETER;
        }
        std::lock_guard lock(mutex_);
        obstacle_mode_ = *value;
        return TQ_SUCCESS;
    }
    if (name == "GetObstacleIO") {
        if (script_.obstacle_io.has_value()) {
            *value = *script_.obstacle_io;
            return TQ_SUCCESS;
        }
        std::shared_ptr<session> s;
        int32_t mode;
        {
            std::lock_guard lock(mutex_);
            s = session_;
            mode = obstacle_mode_;
        }
        const double t = s != nullptr ? s->scene_seconds() : 0.0;
        *value = obstacle_io(t, script_.index, mode);
        return TQ_SUCCESS;
    }
    return TQ_E_NOT_SUPPORTED;
}

frame_settings camera::read_frame_settings() {
    std::lock_guard lock(mutex_);
    frame_settings s;
    s.depth = {ints_[TQ_INT_DEPTH_WIDTH], ints_[TQ_INT_DEPTH_HEIGHT], ints_[TQ_INT_DEPTH_DATA_TYPE],
               script_.depth.channels};
    s.amp = script_.amp;
    s.rgb = {ints_[TQ_INT_RGB_WIDTH], ints_[TQ_INT_RGB_HEIGHT], ints_[TQ_INT_RGB_DATA_TYPE],
             ints_[TQ_INT_RGB_CHANNELS]};
    s.enabled = (bools_[TQ_BOOL_ENABLE_DEPTH_STREAM] ? depth_bit : 0u) |
                (bools_[TQ_BOOL_ENABLE_AMP_STREAM] ? amp_bit : 0u) |
                (bools_[TQ_BOOL_ENABLE_RGB_STREAM] ? rgb_bit : 0u);
    s.algorithm_mode = ints_[TQ_INT_ALGORITHM_MODE];
    return s;
}

}  // namespace vcam
