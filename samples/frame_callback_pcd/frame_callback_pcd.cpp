// frame_callback_pcd shows frames arriving through a registered callback on the
// library's thread, software triggers when the camera waits for them, and the
// export of one frame's point cloud on request ('s' or 'S'; 'q' ends).
#include "frame_callback_pcd.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "check_result.h"
#include "console.h"
#include "key_watcher.h"
#include "opening.h"
#include "pacing.h"
#include "pcd_export.h"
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

// Windows are sized on every frame; the key wait comes once per frame.
constexpr view_variant views{
    .colour_amplitude = false,
    .resize_windows = true,
    .wait_per_view = false,
};

// "请求保存数据...\n" in the GBK code page.
constexpr const char* message_save_request =
    "\xc7\xeb\xc7\xf3\xb1\xa3\xb4\xe6\xca\xfd\xbe\xdd...\n";

// Runs on the main thread for every key it reads; sets save_requested
// (atomic), which the callback thread tests and clears.
void on_key(char key) {
    if (key == 's' || key == 'S') {
        std::printf("%s", message_save_request);
        save_requested.store(true);
        // The line end typed after 's' is read only after this second.
        pause_for(std::chrono::seconds(1));
    }
}

// Work mode from a read of TQ_INT_WORK_MODE: -2 means the camera has none (0).
int32_t work_mode_of(uint64_t handle) {
    TqIntValue value{};
    const int32_t result = DcGetIntValue(handle, TQ_INT_WORK_MODE, &value);
    return result == TQ_E_NOT_SUPPORTED ? 0 : value.cur_value;
}

}  // namespace

// Runs on the camera library's callback thread; reads save_requested (atomic)
// that the main thread sets. Everything the frame points to is valid only
// until this returns, so nothing is kept.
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
        // The cloud of this frame; a null pointer leaves a request pending.
        void* cloud = nullptr;
        if (DcGetPtrValue(frame->handle, TQ_PTR_XYZ_DATA, &cloud) != 0) {
            std::printf("get TQ_PTR_XYZ_DATA failed");
        }
        export_point_cloud(static_cast<const TqPointCloud*>(cloud));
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
}

int frame_callback_pcd() {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!open_first_camera(opening, handle, info)) {
        return -1;
    }

    // Depth on (the cloud comes with it); the other streams as the camera has them.
    bool depth_enable = true;
    bool amp_enable = false;
    bool rgb_enable = false;
    if (!check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, true), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, &depth_enable), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, &amp_enable), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &rgb_enable), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_OPTION_3020, true), handle)) {
        return -1;
    }
    const int32_t work_mode = work_mode_of(handle);
    std::printf("depth_enable:%d amp_enable:%d rgb_enable:%d\n", depth_enable ? 1 : 0,
                amp_enable ? 1 : 0, rgb_enable ? 1 : 0);

    if (!check_result(DcRegisterFrameCallback(handle, frame_callback, nullptr), handle) ||
        !check_result(DcStartStream(handle), handle)) {
        return -1;
    }
    // In software-trigger mode frames come only when asked for.
    std::thread trigger;
    if (work_mode == TQ_WORK_MODE_SOFT_TRIGGER) {
        trigger = std::thread(trigger_thread, handle);
    }

    std::printf("**********press 'q' to exit, 's' to save point cloud********\n\n");
    read_keys_until_q(on_key);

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
