// What every file of a recording starts with: the library's device list, then
// for each recorded camera its channels, the record its opening filled and its
// settings. A recording in pieces writes it again at the start of each piece,
// so every piece reads alone. Filled once by the thread that opens the
// cameras, read only after that (by the writer thread).
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "camera_recording.h"
#include "mcap_writer.h"

namespace recording {

// One recorded camera as a recording describes it.
struct head_camera {
    int list_index = 0;  // in the library's device list: the topics' camera number
    uint64_t handle = 0;
    TqDeviceInfo info{};  // the record the opening filled
    std::vector<setting_reading> settings;
};

struct recording_head {
    std::string api_version;
    int32_t list_result = 0;
    std::vector<TqDeviceInfo> devices;  // the device list as the library gave it
    std::vector<head_camera> cameras;   // in recording order: a queue item's camera
    stream_set streams = default_streams;
};

// Writes the schemas, the device list and each camera's channels, device
// record and settings, every message with `log_time`; `channels` gets one
// entry per camera. False once the writer has failed.
bool write_recording_head(mcap_writer& writer, const recording_head& head, uint64_t log_time,
                          std::vector<camera_channels>& channels);

}  // namespace recording
