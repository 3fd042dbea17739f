// The library's state behind the C functions: the scenario's cameras, the
// scripted results, the call log and strict mode. Built from the environment
// at the first call; tests and benchmarks replace it with restart().
#pragma once

#include "call_log.h"
#include "camera.h"
#include "scenario.h"

#include <TqCameraApi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vcam {

struct library_options {
    std::string scenario_path;                 // VCAM_SCENARIO; empty: the default rig
    std::optional<std::string> scenario_json;  // scenario text instead of a file
    std::string call_log_path;                 // VCAM_CALL_LOG; empty: no log
    std::string replay_path;   // VCAM_REPLAY; empty: the scenario's "replay", if any
    double replay_rate = 1.0;  // VCAM_REPLAY_RATE
    bool replay_loop = true;   // VCAM_REPLAY_LOOP
    bool strict = false;       // VCAM_STRICT=1
};

// The options the environment variables give.
library_options environment_options();

// A scripted result for one call (see README.md, "Scripted results").
struct scripted_result {
    bool present = false;
    int32_t value = 0;
    // Whether the operation runs as usual before the scripted code is returned.
    bool performs() const {
        return value >= 0 || value == TQ_E_RECONNECTING || value == TQ_E_FRAME_ID_NOT_MATCH ||
               value == TQ_E_MULTI_MACHINE_SIGNAL;
    }
};

class library {
  public:
    explicit library(const library_options& options);
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    // The scenario could not be read or parsed: every call fails.
    bool failed() const { return failed_; }
    bool strict() const { return strict_; }
    const char* api_version() const;

    // The listed camera with this handle (open or not), or null.
    std::shared_ptr<camera> find(uint64_t handle) const;
    // The camera DcOpenDevice means, or null with the reason in `error`.
    std::shared_ptr<camera> find_for_open(int32_t mode, const char* param, int32_t& error) const;

    TqDeviceInfo* device_list() { return device_list_.data(); }
    int32_t device_count() const;

    // The result scripted for this call: the camera's keys before the top-level
    // ones, the operation with `item` before the bare operation.
    scripted_result scripted(const camera* cam, std::string_view operation, std::string_view item);

    call_log& log() { return log_; }

    // Closes every open camera (threads joined).
    void close_all();
    // Stops every camera's threads without waiting for them (process exit).
    void abandon_all();

  private:
    // Replaces the cameras by a recording's; false with the reason.
    bool use_replay(const library_options& options, std::string& error);

    bool failed_ = false;
    bool strict_ = false;
    scenario scenario_;
    std::vector<std::shared_ptr<camera>> cameras_;
    std::vector<TqDeviceInfo> device_list_;
    call_log log_;
};

// The library state every call uses.
std::shared_ptr<library> current();

// Replaces the library state; the cameras of the old state are closed first.
void restart(const library_options& options);

}  // namespace vcam
