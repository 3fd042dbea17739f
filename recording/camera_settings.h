// Every camera setting a recording holds, read from an open camera through
// the camera library. A target of its own (recording_capture): the rest of
// recording/ calls no library function, so the virtual camera can use it.
#pragma once

#include <cstdint>
#include <vector>

#include "camera_recording.h"

namespace recording {

// Every integer, float, boolean and text identifier the interface declares,
// each with the library's result.
std::vector<setting_reading> read_settings(uint64_t handle);

// The current value of integer setting `id`; 0 when it was not readable
// (continuous work mode, no algorithm).
int32_t current_value(const std::vector<setting_reading>& settings, int32_t id);

}  // namespace recording
