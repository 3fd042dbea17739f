#include "check_result.h"

#include <TqCameraApi.h>

#include <cstdio>

#include "console.h"

void wait_for_key(fatal_key key) {
    switch (key) {
        case fatal_key::stored:
            read_key_into_last_key();
            break;
        case fatal_key::discarded:
            read_key();
            break;
        case fatal_key::none:
            break;
    }
}

const char* error_text(int32_t result) {
    const char* text = DcGetErrorString(result);
    return text != nullptr ? text : "unknown error";
}

bool frame_ready(int32_t result) {
    return result == 0 || result == TQ_E_FRAME_ID_NOT_MATCH || result == TQ_E_MULTI_MACHINE_SIGNAL;
}

bool check_result(int32_t result, uint64_t handle, fatal_key key) {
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
    wait_for_key(key);
    // The stream is left running and callbacks registered: closing the camera
    // releases both.
    DcCloseDevice(handle);
    return false;
}
