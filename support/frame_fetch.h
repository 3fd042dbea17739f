// Reading the frame that TQ_CMD_GET_NEW_FRAME has just made current.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>

// The current frame's record, valid until the camera's next frame request.
// Null, after "DcGetPtrValue failed\n" (any non-zero result, warnings
// included) or "new frame not correct, frame ptr is null\n", when there is
// none to handle.
const TqFrameData* read_current_frame(uint64_t handle);
