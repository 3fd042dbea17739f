// Checking the frame record that DcGetPtrValue(TQ_PTR_FRAME_DATA) handed out.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>

// The record when it can be handled: `result` is 0 and `record` not null. Null
// otherwise, after "DcGetPtrValue failed\n" (any non-zero result, warnings
// included) or "new frame not correct, frame ptr is null\n". The record stays
// the library's, valid until the camera's next frame request.
const TqFrameData* usable_frame_record(int32_t result, const void* record);
