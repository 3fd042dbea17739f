/*
 * Takes a program from library set-up to one opened camera, with the variant choosing the output
 * style, which results are checked and which key wait follows a failure. Each step returns false
 * once it has reported its failure, and the caller must then stop. Listing comes before opening,
 * so an empty list ends the sequence without an open call.
 */
#include "opening.h"

#include <cstdio>
#include <iostream>

namespace {

// A null string is undefined behaviour for both %s and stream insertion.
const char* text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

bool start_library(const opening_variant& variant, uint64_t handle) {
    const int32_t result =
        DcSetInfoOutput(1, variant.info_output_enabled, variant.info_output_path, 0);
    // With the check off, a failed log set-up is ignored and the sequence goes on.
    if (variant.check_info_output && !check_result(result, handle, variant.fatal_key_policy)) {
        return false;
    }
    if (variant.library_settings != nullptr) {
        variant.library_settings();
    }
    const char* version = text_or_empty(DcGetApiVersion());
    if (variant.style == output_style::printf_style) {
        std::printf("call api version: %s\n", version);
    } else {
        std::cout << " call api version:" << version << std::endl;
    }
    return true;
}

bool list_cameras(const opening_variant& variant, uint64_t handle, TqDeviceInfo*& list,
                  int32_t& count) {
    // Cleared first: if an unchecked call fails without filling them, the count of 0 leads to the
    // no-camera branch below.
    list = nullptr;
    count = 0;
    const int32_t result = DcGetDeviceList(&list, &count, 4);
    if (variant.check_device_list && !check_result(result, handle, variant.fatal_key_policy)) {
        return false;
    }
    if (count <= 0) {
        if (variant.style == output_style::printf_style) {
            std::fputs(variant.no_camera_message, stdout);
            // The message may lack a line end, so without the flush it could stay buffered while
            // the key is awaited.
            std::fflush(stdout);
        } else {
            std::cout << variant.no_camera_message << std::endl;
        }
        wait_for_key(variant.no_camera_key);
        return false;
    }
    if (variant.style == output_style::printf_style) {
        std::printf("DcGetDeviceList success list: %d\n", count);
    } else {
        std::cout << "DcGetDeviceList success list: " << count << std::endl;
        if (variant.blank_line_after_count) {
            std::cout << std::endl;
        }
    }
    return true;
}

bool open_camera(const opening_variant& variant, int32_t mode, const char* param, uint64_t& handle,
                 TqDeviceInfo& info) {
    const int32_t result = DcOpenDevice(mode, param, &handle, &info);
    if (variant.open_failure == open_failure_handling::open_failure_message) {
        if (result != 0) {
            // The period of ".press any key" follows the first line end.
            std::printf(
                "open device failed, open_mode: %d open_param: %s\n.press any key to exit\n", mode,
                param);
            wait_for_key(variant.open_failure_key);
            return false;
        }
    } else if (!check_result(result, handle, variant.fatal_key_policy)) {
        return false;
    }
    // Reached only after the chosen failure rule has accepted the result.
    print_device_info(variant.info_style, handle, info);
    return true;
}

bool open_first_camera(const opening_variant& variant, uint64_t& handle, TqDeviceInfo& info) {
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    // The && chain stops at the first step that returns false, so later steps never run after a
    // failure.
    return start_library(variant, handle) && list_cameras(variant, handle, list, count) &&
           open_camera(variant, TQ_OPEN_MODE_INDEX, "0", handle, info);
}
