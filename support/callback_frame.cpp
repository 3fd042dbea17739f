#include "callback_frame.h"

#include <cstdio>

#include "stream_image.h"

int32_t read_callback_work_mode(uint64_t handle) {
    TqIntValue value{};
    const int32_t result = DcGetIntValue(handle, TQ_INT_WORK_MODE, &value);
    return result == TQ_E_NOT_SUPPORTED ? 0 : value.cur_value;
}

bool accept_callback_frame(const TqFrameData& frame) {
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

void show_callback_views(const TqFrameData& frame, view_buffers& buffers,
                         const view_variant& variant) {
    // The images borrow the library's buffers: shown now, dropped on return.
    show_depth_view(borrow_stream_image(frame.depth_data), buffers, variant);
    show_amp_view(borrow_stream_image(frame.amp_data), buffers, variant);
    show_rgb_view(borrow_stream_image(frame.rgb_data), variant);
    pump_window_events();
}
