// app_mode_callback shows frames arriving through a registered callback, each
// with the result of the camera's on-board application algorithm: the pallet
// pose or the first obstacles found. 'q' ends.
#include "app_mode_callback.h"

#include <cstdio>
#include <thread>

#include "check_result.h"
#include "console.h"
#include "key_watcher.h"
#include "obstacle_result.h"
#include "opening.h"
#include "stream_image.h"
#include "trigger_thread.h"
#include "views.h"

namespace {

constexpr opening_variant opening{
    .style = output_style::printf_style,
    .info_output_enabled = true,
    .info_output_path = "",
    .check_info_output = true,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit",
    .no_camera_key = fatal_key::stored,
    .open_failure = open_failure_handling::open_failure_message,
    .open_failure_key = fatal_key::stored,
    .info_style = device_info_style::printf_style,
    .fatal_key_policy = fatal_key::stored,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

// Windows are never resized; the key wait comes once per frame.
constexpr view_variant views{
    .colour_amplitude = false,
    .resize_windows = false,
    .wait_per_view = false,
};

void print_pallet(const TqPalletOutput& pallet) {
    // The pose is printed whatever the recognition returned.
    std::printf("palletdata ret:%d x:%f, y:%f yaw:%f\n", pallet.ret, static_cast<double>(pallet.x),
                static_cast<double>(pallet.y), static_cast<double>(pallet.yaw));
}

// One line without its end: the next output of the program continues it.
void print_obstacles(const TqObstacleOutput* output) {
    const obstacle_reading reading = read_obstacle_state(output);
    if (reading == obstacle_reading::state_not_success) {
        std::printf("state is not success\n");
        return;
    }
    if (reading != obstacle_reading::valid || output->obstacle_data == nullptr) {
        return;
    }
    std::printf(" obstacle data ");
    const uint32_t entries = obstacle_entries_to_read(output->obstacle_data, output->number_box);
    for (uint32_t i = 0; i < entries; ++i) {
        const TqObstacleBox& box = output->obstacle_data[i];
        std::printf("index:%d width:%f height:%f depth:%f center:%f %f %f", static_cast<int>(i),
                    static_cast<double>(box.width), static_cast<double>(box.height),
                    static_cast<double>(box.depth), static_cast<double>(box.center[0]),
                    static_cast<double>(box.center[1]), static_cast<double>(box.center[2]));
    }
    std::fflush(stdout);
}

// Work mode from a read of TQ_INT_WORK_MODE: -2 means the camera has none (0).
int32_t work_mode_of(uint64_t handle) {
    TqIntValue value{};
    const int32_t result = DcGetIntValue(handle, TQ_INT_WORK_MODE, &value);
    return result == TQ_E_NOT_SUPPORTED ? 0 : value.cur_value;
}

}  // namespace

void print_app_result(int32_t kind, const void* result) {
    // The kind alone says which record the pointer addresses.
    if (result == nullptr) {
        return;
    }
    if (kind == TQ_APP_RESULT_PALLET) {
        print_pallet(*static_cast<const TqPalletOutput*>(result));
    } else if (kind == TQ_APP_RESULT_OBSTACLE) {
        print_obstacles(static_cast<const TqObstacleOutput*>(result));
    }
}

// Runs on the camera library's callback thread; shares nothing with the other
// threads. Everything the frame points to is valid only until this returns,
// so nothing is kept.
void frame_callback(TqFrameData* frame, void* /*user*/) {
    // The view buffers are only ever touched by this one callback thread.
    static view_buffers buffers;
    if (frame == nullptr) {
        return;
    }
    if (frame->frame_state == TQ_E_FRAME_ID_NOT_MATCH) {
        std::printf("is enabled sync frame, but frame_state:%d\n", frame->frame_state);
    } else if (frame->frame_state == TQ_E_MULTI_MACHINE_SIGNAL) {
        std::printf("recv multi machine singal, frame_state:%d\n", frame->frame_state);
    } else if (frame->frame_state != 0) {
        std::printf("frame_state:%d\n", frame->frame_state);
        return;
    }
    const TqFrameExtInfo* ext_info = frame->ext_info;

    if (frame->depth_data.frame_data != nullptr) {
        std::printf("depth sensor_timestamp: %lld\n",
                    static_cast<long long>(frame->depth_data.sensor_timestamp));
        if (ext_info != nullptr) {
            std::printf("depth frame_id:%d\n", ext_info->depth_frame_id);
        }
        // The XYZ image is fetched to show the call; its data is not used.
        void* xyz = nullptr;
        if (DcGetPtrValue(frame->handle, TQ_PTR_XYZ_IMAGE, &xyz) != 0) {
            std::printf("get xyz failed");
        }
    }
    if (frame->amp_data.frame_data != nullptr) {
        std::printf("amp sensor_timestamp:%lld\n",
                    static_cast<long long>(frame->amp_data.sensor_timestamp));
        if (ext_info != nullptr) {
            std::printf("amp frame_id:%d\n", ext_info->amp_frame_id);
        }
    }
    if (frame->rgb_data.frame_data != nullptr) {
        std::printf("rgb sensor_timestamp:%lld\n",
                    static_cast<long long>(frame->rgb_data.sensor_timestamp));
        if (ext_info != nullptr) {
            std::printf("rgb frame_id:%d\n", ext_info->rgb_frame_id);
        }
    }

    // The images borrow the library's buffers: shown now, dropped on return.
    show_depth_view(borrow_stream_image(frame->depth_data), buffers, views);
    show_amp_view(borrow_stream_image(frame->amp_data), buffers, views);
    show_rgb_view(borrow_stream_image(frame->rgb_data), views);
    pump_window_events();

    print_app_result(frame->app_result_kind, frame->app_result);
}

int app_mode_callback() {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!open_first_camera(opening, handle, info)) {
        return -1;
    }

    // Nothing is changed: the streams and the algorithm are as the camera has them.
    bool depth_enable = false;
    bool amp_enable = false;
    bool rgb_enable = false;
    TqIntValue app_mode{};
    if (!check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, &depth_enable), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, &amp_enable), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &rgb_enable), handle) ||
        !check_result(DcGetIntValue(handle, TQ_INT_ALGORITHM_MODE, &app_mode), handle)) {
        return -1;
    }
    const int32_t work_mode = work_mode_of(handle);
    std::printf("depth_enable:%d amp_enable:%d rgb_enable:%d app_mode:%d\n", depth_enable ? 1 : 0,
                amp_enable ? 1 : 0, rgb_enable ? 1 : 0, app_mode.cur_value);

    if (!check_result(DcRegisterFrameCallback(handle, frame_callback, nullptr), handle) ||
        !check_result(DcStartStream(handle), handle)) {
        return -1;
    }
    // In software-trigger mode frames come only when asked for.
    std::thread trigger;
    if (work_mode == TQ_WORK_MODE_SOFT_TRIGGER) {
        trigger = std::thread(trigger_thread, handle);
    }

    std::printf("**********press 'q' to exit********\n\n");
    read_keys_until_q();

    // last_key is 'q' now: the trigger thread ends after its current pause, and
    // no trigger may reach the camera once it is closed.
    if (trigger.joinable()) {
        trigger.join();
    }
    if (!check_result(DcUnregisterFrameCallback(handle), handle) ||
        !check_result(DcStopStream(handle), handle) ||
        !check_result(DcCloseDevice(handle), handle)) {
        return -1;
    }
    return 0;
}
