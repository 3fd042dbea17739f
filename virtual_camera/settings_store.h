// settings_store: the values of one camera's settings (integers, floats,
// booleans, texts): the interface's defaults, then the scenario's (or the
// recording's), then what programs write, kept for as long as the library
// state lives. Its camera reads and writes them for the C functions (any
// program thread); the camera's session reads the frame settings and the
// work mode (the program's and the session's threads). One mutex guards the
// values; the work mode is also an atomic, read without it.
#pragma once

#include "frame_source.h"
#include "scenario.h"

#include <TqCameraApi.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vcam {

class settings_store {
  public:
    explicit settings_store(const camera_script& script);

    // The getters and setters of the C functions: TQ_E_INVALID_PARAMETER for
    // an identifier of another kind or a null pointer, TQ_E_NOT_SUPPORTED for
    // an item the camera does not have.
    int32_t get_bool(int32_t id, bool* value);
    int32_t set_bool(int32_t id, bool value);
    int32_t get_int(int32_t id, TqIntValue* value);
    int32_t set_int(int32_t id, int32_t value);
    // The value of a float item that has one (the delivery rates have none:
    // they are measured).
    std::optional<float> find_float(int32_t id);
    // The text stays where *value points until the item is written again.
    int32_t get_string(int32_t id, char** value);
    void set_string(int32_t id, std::string value);

    frame_settings read_frame_settings();
    int32_t work_mode() const { return work_mode_.load(); }

  private:
    const int32_t depth_channels_;
    const stream_shape amp_;
    std::mutex mutex_;  // the values below
    std::map<int32_t, int32_t> ints_;
    std::map<int32_t, float> floats_;
    std::map<int32_t, bool> bools_;
    std::map<int32_t, std::optional<std::string>> texts_;  // nullopt: a read leaves null
    std::atomic<int32_t> work_mode_{0};
};

}  // namespace vcam
