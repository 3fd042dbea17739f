/*
 * Handles one frame record in steps: its state decides whether the frame is used, then the lines
 * are printed and the views drawn. Nothing is kept here between frames; the view buffers belong to
 * the caller. ext_info may be null, so each frame id is printed only after a test.
 */
#include "callback_frame.h"

#include <cstdio>

#include "display.h"
#include "stream_image.h"

bool accept_callback_frame(const TqFrameData& frame) {
    // The two tolerated states print and fall through to the final return: -28 gives true, 0 gives
    // true silently, while another non-zero value such as -5 gives false.
    if (frame.frame_state == TQ_E_FRAME_ID_NOT_MATCH) {
        std::printf("is enabled sync frame, but frame_state:%d\n", frame.frame_state);
    } else if (frame.frame_state == TQ_E_MULTI_MACHINE_SIGNAL) {
        std::printf("recv multi machine singal, frame_state:%d\n", frame.frame_state);
    } else if (frame.frame_state != 0) {
        std::printf("frame_state:%d\n", frame.frame_state);
        return false;
    }
    return true;
}

void print_depth_lines(const TqFrameData& frame) {
    // The cast makes the argument match %lld whatever integer type the field has.
    std::printf("depth sensor_timestamp: %lld\n",
                static_cast<long long>(frame.depth_data.sensor_timestamp));
    if (frame.ext_info != nullptr) {
        std::printf("depth frame_id:%d\n", frame.ext_info->depth_frame_id);
    }
}

void print_amp_and_rgb_lines(const TqFrameData& frame) {
    if (frame.amp_data.frame_data != nullptr) {
        std::printf("amp sensor_timestamp:%lld\n",
                    static_cast<long long>(frame.amp_data.sensor_timestamp));
        if (frame.ext_info != nullptr) {
            std::printf("amp frame_id:%d\n", frame.ext_info->amp_frame_id);
        }
    }
    if (frame.rgb_data.frame_data != nullptr) {
        std::printf("rgb sensor_timestamp:%lld\n",
                    static_cast<long long>(frame.rgb_data.sensor_timestamp));
        if (frame.ext_info != nullptr) {
            std::printf("rgb frame_id:%d\n", frame.ext_info->rgb_frame_id);
        }
    }
}

void show_callback_views(const TqFrameData& frame, view_buffers& buffers, window_size size) {
    // The images borrow the library's buffers: shown now, dropped on return.
    show_depth_view(borrow_stream_image(frame.depth_data), buffers, size);
    show_amp_view(borrow_stream_image(frame.amp_data), buffers, size);
    show_rgb_view(borrow_stream_image(frame.rgb_data), size);
    // One call after all three views lets a single event pass serve every window.
    pump_window_events();
}
