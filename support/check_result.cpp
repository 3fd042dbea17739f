#include "check_result.h"

#include <TqCameraApi.h>

#include <cstdio>

#include "console.h"

namespace {

// The rule itself; `wait_for_key` tells whether the fatal branch waits.
bool apply_rule(int32_t result, uint64_t handle, bool wait_for_key) {
    if (result == 0) {
        return true;
    }
    if (result > 0) {
        std::printf("WARNING %s\n", error_text(result));
        return true;
    }
    if (result == TQ_E_RECONNECTING) {
        std::printf("device reconnecting\n");
        return true;
    }
    std::printf("%s. press any key to exit!\n", error_text(result));
    if (wait_for_key) {
        read_key_into_last_key();
    }
    // The stream is left running and callbacks registered: closing the camera
    // releases both.
    DcCloseDevice(handle);
    return false;
}

}  // namespace

bool check_result(int32_t result, uint64_t handle) {
    return apply_rule(result, handle, true);
}

bool check_result_without_waiting(int32_t result, uint64_t handle) {
    return apply_rule(result, handle, false);
}

const char* error_text(int32_t result) {
    const char* text = DcGetErrorString(result);
    return text != nullptr ? text : "unknown error";
}

bool frame_ready(int32_t result) {
    return result == 0 || result == TQ_E_FRAME_ID_NOT_MATCH || result == TQ_E_MULTI_MACHINE_SIGNAL;
}
