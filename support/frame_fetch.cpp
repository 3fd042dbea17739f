/*
 * Tests the result before the pointer, so a failed call prints one message and its pointer is
 * ignored.
 */
#include "frame_fetch.h"

#include <cstdio>

const TqFrameData* usable_frame_record(int32_t result, const void* record) {
    if (result != 0) {
        std::printf("DcGetPtrValue failed\n");
        return nullptr;
    }
    if (record == nullptr) {
        std::printf("new frame not correct, frame ptr is null\n");
        return nullptr;
    }
    return static_cast<const TqFrameData*>(record);
}
