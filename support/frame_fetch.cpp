#include "frame_fetch.h"

#include <cstdio>

const TqFrameData* read_current_frame(uint64_t handle) {
    void* frame = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &frame) != 0) {
        std::printf("DcGetPtrValue failed\n");
        return nullptr;
    }
    if (frame == nullptr) {
        std::printf("new frame not correct, frame ptr is null\n");
        return nullptr;
    }
    return static_cast<const TqFrameData*>(frame);
}
