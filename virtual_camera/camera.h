// camera: one virtual camera of the library. It owns the camera's script (its
// texts, handle and scripted behaviour) and its settings (settings_store.h),
// both kept for as long as the library state lives, across openings; and,
// while the camera is open, its session (session.h), which it creates on
// DcOpenDevice and closes on DcCloseDevice. It routes the C functions on the
// camera to its settings, its session and the scenario's special controls.
//
// Threads: any program thread calls it through the C functions. One mutex
// guards the session pointer and the obstacle mode; the settings lock
// themselves.
#pragma once

#include "scenario.h"
#include "settings_store.h"

#include <TqCameraApi.h>

#include <memory>
#include <mutex>

namespace vcam {

class session;

class camera {
  public:
    camera(camera_script script, bool strict);

    const camera_script& script() const { return *script_; }
    uint64_t handle() const { return script_->handle; }
    int index() const { return script_->index; }
    // The record DcGetDeviceList and DcOpenDevice hand out.
    TqDeviceInfo device_info() const;

    // The open session, or null.
    std::shared_ptr<session> current_session();
    // Whether the camera was opened and is closed now (strict-mode report).
    bool closed_after_open();
    // Opens a session; TQ_E_BUSY when open already.
    int32_t open();
    int32_t close();
    // Takes the session away without closing it (process exit).
    std::shared_ptr<session> abandon();

    int32_t get_bool(int32_t id, bool* value) { return settings_->get_bool(id, value); }
    int32_t set_bool(int32_t id, bool value) { return settings_->set_bool(id, value); }
    int32_t get_int(int32_t id, TqIntValue* value) { return settings_->get_int(id, value); }
    int32_t set_int(int32_t id, int32_t value);
    int32_t get_float(int32_t id, TqFloatValue* value);
    int32_t get_string(int32_t id, char** value) { return settings_->get_string(id, value); }
    int32_t set_string(int32_t id, const char* value);
    int32_t special_control(const char* command, void* argument);

    bool strict() const { return strict_; }

  private:
    int32_t fetch_log_archive(const char* path);

    const std::shared_ptr<const camera_script> script_;
    const bool strict_;
    const std::shared_ptr<settings_store> settings_;
    std::mutex mutex_;  // the two below
    int32_t obstacle_mode_ = 0;
    std::shared_ptr<session> session_;
    bool was_opened_ = false;
};

}  // namespace vcam
