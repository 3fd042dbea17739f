// The images a worker builds from each frame and hands to the display thread.
// Every image made here owns its pixels, so nothing reads a library buffer
// after the pass that fetched it.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

#include "display_queue.h"

// What the worker read about its streams once the stream had started.
struct stream_setup {
    bool depth_on = true;
    int32_t depth_width = 0;
    int32_t depth_height = 0;
    int32_t depth_type = 2;  // element type code: 0, 2 or 5 give a view
    bool rgb_on = true;
    int32_t rgb_width = 0;
    int32_t rgb_height = 0;
    int32_t rgb_channels = 0;
    int32_t rgb_type = 0;  // element type code: 0, 2 or 5 give an image
};

// The 8-bit depth view of `buffer` (depth_height x depth_width elements of
// depth_type), in new memory: type 0 copied, type 2 scaled by 1/16, type 5 by
// 255 (rounded, saturated). Empty for a null buffer, another type, or a size
// that is not positive.
cv::Mat make_owned_depth_view(const void* buffer, const stream_setup& setup);

// A deep copy of the RGB `buffer` as CV_MAKETYPE(rgb_type, rgb_channels), with
// no conversion. Empty for a null buffer, a type other than 0, 2 or 5, a
// channel count the image library cannot hold, or a size that is not positive.
cv::Mat make_owned_rgb_copy(const void* buffer, const stream_setup& setup);

// After a frame request succeeded: fetch the depth and RGB buffers of the
// streams that are on, build their images and post them to `display` as
// "depth" + ip and "rgb" + ip at 640 x 480. A buffer that is missing or
// unusable is skipped silently.
void post_frame_images(uint64_t handle, const std::string& ip, const stream_setup& setup,
                       display_queue& display);
