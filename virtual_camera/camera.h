// camera: one virtual camera of the library. It owns the camera's script and
// its settings (kept for as long as the library state lives, across openings)
// and, while the camera is open, its session (session.h), which it creates
// on DcOpenDevice and closes on DcCloseDevice.
//
// Threads: any program thread calls it through the C functions; the session's
// threads read the frame settings and the work mode. One mutex guards the
// settings and the session pointer; the work mode is also an atomic, read
// without it.
#pragma once

#include "frame_source.h"
#include "scenario.h"

#include <TqCameraApi.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vcam {

class session;

class camera {
  public:
    camera(camera_script script, bool strict);

    const camera_script& script() const { return script_; }
    uint64_t handle() const { return script_.handle; }
    int index() const { return script_.index; }
    // The record DcGetDeviceList and DcOpenDevice hand out.
    TqDeviceInfo device_info() const;

    // The open session, or null.
    std::shared_ptr<session> current_session();
    // Whether the camera was opened and is closed now (strict-mode report).
    bool closed_after_open();
    // Opens a session; TQ_E_BUSY when open already. `self` is this camera.
    int32_t open(std::shared_ptr<camera> self);
    int32_t close();
    // Takes the session away without closing it (process exit).
    std::shared_ptr<session> abandon();

    int32_t get_bool(int32_t id, bool* value);
    int32_t set_bool(int32_t id, bool value);
    int32_t get_int(int32_t id, TqIntValue* value);
    int32_t set_int(int32_t id, int32_t value);
    int32_t get_float(int32_t id, TqFloatValue* value);
    int32_t get_string(int32_t id, char** value);
    int32_t set_string(int32_t id, const char* value);
    int32_t special_control(const char* command, void* argument);

    frame_settings read_frame_settings();
    int32_t work_mode() const { return work_mode_.load(); }
    bool strict() const { return strict_; }

  private:
    int32_t fetch_log_archive(const char* path);

    const camera_script script_;
    const bool strict_;
    std::mutex mutex_;  // everything below
    std::map<int32_t, int32_t> ints_;
    std::map<int32_t, float> floats_;
    std::map<int32_t, bool> bools_;
    std::map<int32_t, std::optional<std::string>> texts_;  // nullopt: a read leaves null
    int32_t obstacle_mode_ = 0;
    std::atomic<int32_t> work_mode_{0};
    std::shared_ptr<session> session_;
    bool was_opened_ = false;
};

}  // namespace vcam
