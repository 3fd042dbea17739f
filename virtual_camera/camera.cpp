// camera (camera.h): the session's lifecycle, the settings the C functions
// read and write, the special controls and the log archive. Threads as
// camera.h says.
#include "camera.h"

#include "call_log.h"
#include "session.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vcam {

camera::camera(camera_script script, bool strict)
    : script_(std::make_shared<const camera_script>(std::move(script))),
      strict_(strict),
      settings_(std::make_shared<settings_store>(*script_)) {}

TqDeviceInfo camera::device_info() const {
    const camera_script& script = *script_;
    // Zeroed first because put copies no terminator: a 12-character text in the 32-byte ip field
    // ends at the zeros behind it.
    TqDeviceInfo info{};
    info.handle = script.handle;
    // A text as long as its field fills it with no terminating NUL.
    auto put = [](char* field, std::size_t size, const std::string& text) {
        std::memcpy(field, text.data(), std::min(size, text.size()));
    };
    put(info.id, sizeof info.id, script.id);
    put(info.ip, sizeof info.ip, script.ip);
    put(info.sn, sizeof info.sn, script.sn);
    put(info.firmware_ver, sizeof info.firmware_ver, script.firmware_ver);
    put(info.img_algor_ver, sizeof info.img_algor_ver, script.img_algor_ver);
    put(info.name, sizeof info.name, script.name);
    return info;
}

// Returns a shared copy, so the session object outlives a close() on another thread for as long as
// the caller holds it.
std::shared_ptr<session> camera::current_session() {
    std::lock_guard lock(mutex_);
    return session_;
}

// was_opened_ is never reset, so this is false before the first open, true after a close and false
// again once reopened.
bool camera::closed_after_open() {
    std::lock_guard lock(mutex_);
    return was_opened_ && session_ == nullptr;
}

int32_t camera::open() {
    // Held to the end, so of two threads opening at once one gets the session and the other
    // TQ_E_BUSY.
    std::lock_guard lock(mutex_);
    if (session_ != nullptr) {
        return TQ_E_BUSY;
    }
    session_ = std::make_shared<session>(script_, settings_, strict_);
    session_->start_threads();
    was_opened_ = true;
    return TQ_SUCCESS;
}

int32_t camera::close() {
    std::shared_ptr<session> s;
    {
        // The session is taken out under the lock but closed after it is released, so other calls
        // on the camera need not wait for the shutdown. Of two concurrent closes, the second finds
        // null and gets TQ_E_INVALID_HANDLE.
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

int32_t camera::set_int(int32_t id, int32_t value) {
    if (const int32_t result = settings_->set_int(id, value); result != TQ_SUCCESS) {
        return result;
    }
    // A frame request waiting for a trigger (or for frames) sees the new mode.
    if (const std::shared_ptr<session> s = current_session()) {
        s->settings_changed();
    }
    return TQ_SUCCESS;
}

int32_t camera::get_float(int32_t id, TqFloatValue* value) {
    // Integer division makes 2000 to 2999 the float ids: 2999 / 1000 is 2, 3000 / 1000 is 3.
    if (value == nullptr || id / 1000 != 2) {
        return TQ_E_INVALID_PARAMETER;
    }
    // A stored value wins, even for the two frame rates that are otherwise measured.
    if (const std::optional<float> set = settings_->find_float(id)) {
        *value = TqFloatValue{};
        value->cur_value = *set;
        return TQ_SUCCESS;
    }
    const std::shared_ptr<session> s = current_session();
    if (id != TQ_FLOAT_DEPTH_FPS && id != TQ_FLOAT_RGB_FPS) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = TqFloatValue{};
    // A closed camera has nothing to measure and reports 0 with success.
    value->cur_value = s != nullptr ? s->measured_fps(id == TQ_FLOAT_RGB_FPS) : 0.0f;
    return TQ_SUCCESS;
}

int32_t camera::set_string(int32_t id, const char* value) {
    if (value == nullptr || id / 1000 != 4) {
        return TQ_E_INVALID_PARAMETER;
    }
    // Setting this id performs an action: the value is the path the archive is written to.
    if (id == TQ_STRING_DEVICE_LOG_NAME) {
        return fetch_log_archive(value);
    }
    settings_->set_string(id, value);
    return TQ_SUCCESS;
}

int32_t camera::fetch_log_archive(const char* path) {
    if (*path == '\0') {
        return TQ_E_INVALID_PARAMETER;
    }
    const camera_script& script = *script_;
    const int32_t scripted = script.log_archive_result;
    // Zero, positive results and these three errors still write the archive and are returned
    // afterwards; any other negative result returns at once and leaves the path untouched.
    const bool performs = scripted >= 0 || scripted == TQ_E_RECONNECTING ||
                          scripted == TQ_E_FRAME_ID_NOT_MATCH ||
                          scripted == TQ_E_MULTI_MACHINE_SIGNAL;
    if (!performs) {
        return scripted;
    }
    std::string text;
    // A scripted text that is empty still counts, giving an empty log instead of the default one.
    if (script.log_archive_text.has_value()) {
        text = *script.log_archive_text;
    } else {
        text = "[info] camera " + script.id + " sn " + script.sn + " ip " + script.ip +
               "\n[info] firmware " + script.firmware_ver + ", image algorithm " +
               script.img_algor_ver + "\n[info] streams: depth, amplitude, rgb\n";
    }
    std::string error;
    // A real write failure replaces the scripted result, and the path is stored only after a
    // successful write.
    if (!write_log_archive(path, text, error)) {
        report("cannot write the log archive \"" + std::string(path) + "\": " + error);
        return TQ_E_FILE_IO;
    }
    settings_->set_string(TQ_STRING_DEVICE_LOG_NAME, path);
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
        // The mode belongs to the camera, not the session, so it can be set while closed and
        // survives reopening.
        if (*value < 0 || *value > 4) {
            return TQ_E_INVALID_PARAMETER;
        }
        std::lock_guard lock(mutex_);
        obstacle_mode_ = *value;
        return TQ_SUCCESS;
    }
    if (name == "GetObstacleIO") {
        // A scripted value overrides both the scene and the obstacle mode.
        if (script_->obstacle_io.has_value()) {
            *value = *script_->obstacle_io;
            return TQ_SUCCESS;
        }
        std::shared_ptr<session> s;
        int32_t mode;
        {
            // Session and mode are read under one lock, then used without it; a closed camera is
            // computed at scene time 0.
            std::lock_guard lock(mutex_);
            s = session_;
            mode = obstacle_mode_;
        }
        const double t = s != nullptr ? s->scene_seconds() : 0.0;
        *value = obstacle_io(t, script_->index, mode);
        return TQ_SUCCESS;
    }
    return TQ_E_NOT_SUPPORTED;
}

}  // namespace vcam
