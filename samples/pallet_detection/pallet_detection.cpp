// pallet_detection: switches the first camera into pallet recognition with its
// image streams off, then prints the pallet pose of every frame. Nothing ends
// it from the keyboard; only a fatal library result (or the process being
// stopped from outside) does.
#include "pallet_detection.h"

#include <TqCameraApi.h>

#include <chrono>
#include <iostream>

#include "algorithm_mode.h"
#include "check_result.h"
#include "opening.h"
#include "pacing.h"
#include "pallet_line.h"

namespace {

// Stream-style opening; keys awaited on failure paths are not kept.
constexpr opening_variant opening{
    .style = output_style::stream_style,
    .info_output_enabled = false,
    .info_output_path = "./",
    .check_info_output = true,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit",
    .no_camera_key = fatal_key::discarded,
    .open_failure = open_failure_handling::check_result_rule,
    .open_failure_key = fatal_key::discarded,
    .info_style = device_info_style::stream_style,
    .fatal_key_policy = fatal_key::discarded,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

// Image streams off, pallet mode on: only the algorithm's output is read.
bool prepare_pallet_mode(uint64_t handle) {
    if (!switch_image_streams_off(handle, fatal_key::discarded) ||
        !check_result(DcSetIntValue(handle, TQ_INT_ALGORITHM_MODE, TQ_ALGORITHM_MODE_PALLET),
                      handle, fatal_key::discarded)) {
        return false;
    }
    // Read back after the write: shows the mode the camera now runs.
    TqIntValue mode{};
    if (!check_result(DcGetIntValue(handle, TQ_INT_ALGORITHM_MODE, &mode), handle,
                      fatal_key::discarded)) {
        return false;
    }
    std::cout << " current TQ_INT_ALGORITHM_MODE:" << mode.cur_value << std::endl;
    return print_algorithm_texts(handle, fatal_key::discarded);
}

}  // namespace

int pallet_detection() {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!open_first_camera(opening, handle, info)) {
        return -1;
    }
    if (!prepare_pallet_mode(handle) ||
        !check_result(DcStartStream(handle), handle, fatal_key::discarded)) {
        return -1;
    }

    // Endless: the only way out is a fatal result, which closes the camera.
    for (;;) {
        const int32_t frame = DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME);
        if (!frame_ready(frame)) {
            std::cout << " DcSetCmd TQ_CMD_GET_NEW_FRAME failed" << std::endl;
            if (frame == TQ_E_RECONNECTING) {
                std::cout << "device is reconnecting" << std::endl;
                // Give the connection time to come back before asking again.
                pause_for(std::chrono::seconds(1));
            }
            continue;
        }
        void* output = nullptr;
        if (!check_result(DcGetPtrValue(handle, TQ_PTR_ALGORITHM_OUTPUT, &output), handle,
                          fatal_key::discarded)) {
            return -1;
        }
        if (output != nullptr) {
            std::cout << format_pallet_line(*static_cast<const TqPalletOutput*>(output))
                      << std::flush;
        }
    }
}
