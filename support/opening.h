// The opening sequence every program starts with: library log set-up, version,
// device list, and opening one camera, in the variant a program describes.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>

#include "check_result.h"
#include "device_info.h"

enum class output_style {
    printf_style,  // formatted output of literal format strings
    stream_style,  // insertions into std::cout, line ends flush
};

enum class open_failure_handling {
    open_failure_message,  // any result but 0: "open device failed, open_mode: ..." and -1
    check_result_rule,     // the result goes through check_result
};

// How one program runs the opening sequence. Each program defines one of these
// as a constant; the sequence itself exists once.
struct opening_variant {
    output_style style;
    bool info_output_enabled;      // second argument of DcSetInfoOutput
    const char* info_output_path;  // third argument of DcSetInfoOutput
    bool check_info_output;        // DcSetInfoOutput's result through check_result
    bool check_device_list;        // DcGetDeviceList's result through check_result
    // Printed when the list holds no camera. Printf style: written as it stands.
    // Stream style: written, then a line end.
    const char* no_camera_message;
    fatal_key no_camera_key;  // key after the no-camera message
    open_failure_handling open_failure;
    fatal_key open_failure_key;  // key after the open-failure message
    device_info_style info_style;
    fatal_key fatal_key_policy;  // key on every fatal check_result of the sequence
    // Library-wide settings made right after DcSetInfoOutput, or null.
    void (*library_settings)();
    // Stream style: "DcGetDeviceList success list: N" ends with two line ends.
    bool blank_line_after_count;
};

// Steps 1 to 3: DcSetInfoOutput, library-wide settings, version line.
// False when the program must return -1.
[[nodiscard]] bool start_library(const opening_variant& variant, uint64_t handle);

// Steps 4 to 6: DcGetDeviceList, the no-camera message, the count line. Fills
// `list` and `count` (null and 0 first). False when the program must return -1.
[[nodiscard]] bool list_cameras(const opening_variant& variant, uint64_t handle,
                                TqDeviceInfo*& list, int32_t& count);

// Step 7: DcOpenDevice with `mode` and `param`, the variant's failure handling,
// and the device information on success. False when the program must return -1.
[[nodiscard]] bool open_camera(const opening_variant& variant, int32_t mode, const char* param,
                               uint64_t& handle, TqDeviceInfo& info);

// The whole sequence, opening the first listed camera (mode 0, "0").
[[nodiscard]] bool open_first_camera(const opening_variant& variant, uint64_t& handle,
                                     TqDeviceInfo& info);
