// pallet_detection: switches the first camera into pallet recognition with its
// image streams off, then prints the pallet pose of every frame. Nothing ends
// it from the keyboard: Ctrl-C or SIGTERM stops the stream and closes the
// camera, and a fatal library result ends it too.
#include "pallet_detection.h"

#include <TqCameraApi.h>

#include <chrono>
#include <iostream>

#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "pacing.h"
#include "pallet_line.h"
#include "stop_signals.h"

int pallet_detection() {
    // 0 until the camera is open: a fatal result before that closes handle 0.
    uint64_t handle = 0;

    if (!check_result(DcSetInfoOutput(1, false, "./", 0), handle)) {
        return -1;
    }
    std::cout << " call api version:" << text_or_empty(DcGetApiVersion()) << std::endl;

    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    if (!check_result(DcGetDeviceList(&device_list, &device_count, 4), handle)) {
        return -1;
    }
    if (device_count <= 0) {
        std::cout << "not found any device, press any key to exit" << std::endl;
        read_key();
        return -1;
    }
    std::cout << "DcGetDeviceList success list: " << device_count << std::endl;

    // The first listed camera.
    TqDeviceInfo device_info{};
    if (!check_result(DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &device_info), handle)) {
        return -1;
    }
    print_device_info_stream_style(handle, device_info);

    // Image streams off, pallet mode on: only the algorithm's output is read.
    if (!check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, false), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, false), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, false), handle) ||
        !check_result(DcSetIntValue(handle, TQ_INT_ALGORITHM_MODE, TQ_ALGORITHM_MODE_PALLET),
                      handle)) {
        return -1;
    }
    // Read back after the write: shows the mode the camera now runs.
    TqIntValue mode{};
    if (!check_result(DcGetIntValue(handle, TQ_INT_ALGORITHM_MODE, &mode), handle)) {
        return -1;
    }
    std::cout << " current TQ_INT_ALGORITHM_MODE:" << mode.cur_value << std::endl;

    // The texts are printed only where the camera has them.
    char* algorithm_version = nullptr;
    if (!check_result(DcGetStringValue(handle, TQ_STRING_ALGORITHM_VERSION, &algorithm_version),
                      handle)) {
        return -1;
    }
    print_text_if_given(" current algor version:", algorithm_version);
    char* algorithm_params = nullptr;
    if (!check_result(DcGetStringValue(handle, TQ_STRING_ALGORITHM_PARAMS, &algorithm_params),
                      handle)) {
        return -1;
    }
    print_text_if_given(" current algor json param:", algorithm_params);

    if (!check_result(DcStartStream(handle), handle)) {
        return -1;
    }

    // Until Ctrl-C or SIGTERM; a fatal result also ends it, closing the camera.
    while (!stop_requested()) {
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
        if (!check_result(DcGetPtrValue(handle, TQ_PTR_ALGORITHM_OUTPUT, &output), handle)) {
            return -1;
        }
        if (output != nullptr) {
            std::cout << format_pallet_line(*static_cast<const TqPalletOutput*>(output))
                      << std::flush;
        }
    }

    DcStopStream(handle);
    DcCloseDevice(handle);
    return 0;
}
