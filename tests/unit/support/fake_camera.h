// A scripted stand-in for the few camera library operations the support layer
// calls, linked into the support tests in place of the library: each test sets
// the results it needs and reads back the calls that were made.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_camera {

struct script {
    int32_t set_info_output_result = 0;
    const char* api_version = "9.8.7-test";
    int32_t device_list_result = 0;
    int32_t device_count = 2;
    // Result of DcOpenDevice. 0, positive codes and TQ_E_RECONNECTING fill the
    // out-arguments first; other negative codes leave them untouched.
    int32_t open_result = 0;
    uint64_t open_handle = 4097;
};

// Puts a fresh script in place and forgets the calls made so far.
script& reset();

// The calls made since the last reset, one line each, e.g. "DcCloseDevice 4097"
// or "DcOpenDevice 0 \"0\"".
const std::vector<std::string>& calls();

// The text DcGetErrorString gives for `code` ("library text <code>"), or null
// for `code_without_text`.
inline constexpr int32_t code_without_text = -99;
std::string text_of(int32_t code);

// The record DcOpenDevice fills on success.
const TqDeviceInfo& opened_device();

}  // namespace fake_camera
