/*
 * Turns the library's frame buffers into images that outlive them. After a successful frame
 * request a worker calls post_frame_images, which fetches the buffer of each stream that is on,
 * lays a borrowed matrix over it, and clones or converts that into new memory for the display
 * queue. A null buffer, unusable setup or OpenCV exception gives an empty image, which is not
 * posted.
 */
#include "worker_images.h"

#include <TqCameraApi.h>

#include <utility>

namespace {

bool handled_element_type(int32_t type) {
    return type == TQ_ELEMENT_8U || type == TQ_ELEMENT_16U || type == TQ_ELEMENT_32F;
}

// The library's pointer for `item`, or null when the read fails or has no data.
// This read is not passed through check_result: a missing buffer skips a view.
void* fetch_buffer(uint64_t handle, int32_t item) {
    void* buffer = nullptr;
    if (DcGetPtrValue(handle, item, &buffer) != 0) {
        return nullptr;
    }
    return buffer;
}

}  // namespace

cv::Mat make_owned_depth_view(const void* buffer, const stream_setup& setup) {
    if (buffer == nullptr || !handled_element_type(setup.depth_type) || setup.depth_width <= 0 ||
        setup.depth_height <= 0) {
        return {};
    }
    // An exception leaving a worker thread would end the whole program, so OpenCV errors become an
    // empty view.
    try {
        // Laid over the library's buffer without copying; only read here.
        const cv::Mat borrowed(setup.depth_height, setup.depth_width, setup.depth_type,
                               const_cast<void*>(buffer));
        cv::Mat view;
        switch (setup.depth_type) {
            case TQ_ELEMENT_8U:
                // Plain assignment would share the library's pixels; clone() allocates new ones.
                view = borrowed.clone();
                break;
            case TQ_ELEMENT_16U:
                // Millimetres to 8 bits: 16 mm per step, 4080 mm and beyond white.
                borrowed.convertTo(view, CV_8U, 1.0 / 16.0, 0.0);
                break;
            default:
                // Values 0.0 to 1.0 spread over 0 to 255: 0.5 gives 127.5, stored as 128; 1.2
                // saturates at 255.
                borrowed.convertTo(view, CV_8U, 255.0, 0.0);
                break;
        }
        return view;
    } catch (const cv::Exception&) {
        return {};
    }
}

cv::Mat make_owned_rgb_copy(const void* buffer, const stream_setup& setup) {
    // CV_MAKETYPE packs the channel count minus one above the depth bits, so a count out of range
    // would yield a wrong type.
    if (buffer == nullptr || !handled_element_type(setup.rgb_type) || setup.rgb_width <= 0 ||
        setup.rgb_height <= 0 || setup.rgb_channels < 1 || setup.rgb_channels > CV_CN_MAX) {
        return {};
    }
    try {
        const cv::Mat borrowed(setup.rgb_height, setup.rgb_width,
                               CV_MAKETYPE(setup.rgb_type, setup.rgb_channels),
                               const_cast<void*>(buffer));
        return borrowed.clone();
    } catch (const cv::Exception&) {
        return {};
    }
}

void post_frame_images(uint64_t handle, const std::string& ip, const stream_setup& setup,
                       display_queue& display) {
    if (setup.depth_on) {
        cv::Mat view = make_owned_depth_view(fetch_buffer(handle, TQ_PTR_DEPTH_DATA), setup);
        if (!view.empty()) {
            // The prefix keeps a camera's two streams apart, since the queue replaces waiting
            // images by window name.
            display.post("depth" + ip, std::move(view), 640, 480);
        }
    }
    if (setup.rgb_on) {
        cv::Mat copy = make_owned_rgb_copy(fetch_buffer(handle, TQ_PTR_RGB_DATA), setup);
        if (!copy.empty()) {
            display.post("rgb" + ip, std::move(copy), 640, 480);
        }
    }
}
