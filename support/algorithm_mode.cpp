/*
 * Wraps library calls in check_result and joins them with &&, so the first fatal result ends the
 * sequence and no later call is made on that handle. The caller's key is passed unchanged to each
 * check.
 */
#include "algorithm_mode.h"

#include <TqCameraApi.h>

#include <iostream>

namespace {

// False only for a fatal result: a null text still gives true, so a missing version does not keep
// the parameters from being read.
bool print_algorithm_text(uint64_t handle, int32_t id, const char* label, fatal_key key) {
    char* text = nullptr;
    if (!check_result(DcGetStringValue(handle, id, &text), handle, key)) {
        return false;
    }
    // A null text means the camera has none: nothing is printed.
    if (text != nullptr) {
        std::cout << label << text << std::endl;
    }
    return true;
}

}  // namespace

bool print_algorithm_texts(uint64_t handle, fatal_key key) {
    return print_algorithm_text(handle, TQ_STRING_ALGORITHM_VERSION,
                                " current algor version:", key) &&
           print_algorithm_text(handle, TQ_STRING_ALGORITHM_PARAMS,
                                " current algor json param:", key);
}

bool switch_image_streams_off(uint64_t handle, fatal_key key) {
    return check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, false), handle, key) &&
           check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, false), handle, key) &&
           check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, false), handle, key);
}
