// frame_callback_pcd shows frames arriving through a registered callback on the
// library's thread, software triggers when the camera waits for them, and the
// export of one frame's point cloud on request ('s' or 'S'; 'q' ends).
#include "frame_callback_pcd.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "callback_frame.h"
#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "pacing.h"
#include "pcd_export.h"
#include "trigger_thread.h"
#include "view_windows.h"
#include "views.h"

namespace {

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

}  // namespace

// Runs on the camera library's callback thread; reads save_requested (atomic)
// that the main thread sets. Everything the frame points to is valid only
// until this returns, so nothing is kept.
void frame_callback(TqFrameData* frame, void* /*user*/) {
    // The view buffers are only ever touched by this one callback thread.
    static view_buffers buffers;
    if (frame == nullptr || !accept_callback_frame(*frame)) {
        return;
    }

    if (frame->depth_data.frame_data != nullptr) {
        print_depth_lines(*frame);
        // The cloud of this frame; a null pointer leaves a request pending.
        void* cloud = nullptr;
        if (DcGetPtrValue(frame->handle, TQ_PTR_XYZ_DATA, &cloud) != 0) {
            std::printf("get TQ_PTR_XYZ_DATA failed");
        }
        export_point_cloud(static_cast<const TqPointCloud*>(cloud));
    }
    print_amp_and_rgb_lines(*frame);
    // Windows are sized again on every frame.
    show_callback_views(*frame, buffers, window_size::reset_to_640x480);
}

int frame_callback_pcd() {
    // 0 until the camera is open: a fatal result before that closes handle 0.
    uint64_t handle = 0;

    if (!check_result(DcSetInfoOutput(1, true, "", 0), handle)) {
        return -1;
    }
    std::printf("call api version: %s\n", text_or_empty(DcGetApiVersion()));

    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    if (!check_result(DcGetDeviceList(&device_list, &device_count, 4), handle)) {
        return -1;
    }
    if (device_count <= 0) {
        // No line end: the message stays on the line the key is typed on.
        std::printf("not found any device, press any key to exit");
        std::fflush(stdout);
        read_key_into_last_key();
        return -1;
    }
    std::printf("DcGetDeviceList success list: %d\n", device_count);

    // The first listed camera; anything but 0, a warning too, is a failed open.
    TqDeviceInfo device_info{};
    if (DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &device_info) != 0) {
        print_open_failure(TQ_OPEN_MODE_INDEX, "0");
        read_key_into_last_key();
        return -1;
    }
    print_device_info_printf_style(device_info);

    // Depth on (the cloud comes with it); the other streams as the camera has them.
    bool depth_enable = true;
    bool amp_enable = false;
    bool rgb_enable = false;
    if (!check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, true), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, &depth_enable), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, &amp_enable), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &rgb_enable), handle) ||
        // Option 3020 on is part of the camera set-up this program streams with; what
        // it does inside the camera is the library's. Only a refusal matters here.
        !check_result(DcSetBoolValue(handle, TQ_BOOL_OPTION_3020, true), handle)) {
        return -1;
    }
    // Not checked: a camera without a work mode (TQ_E_NOT_SUPPORTED) streams
    // continuously.
    TqIntValue work_mode{};
    if (DcGetIntValue(handle, TQ_INT_WORK_MODE, &work_mode) == TQ_E_NOT_SUPPORTED) {
        work_mode.cur_value = TQ_WORK_MODE_CONTINUOUS;
    }
    std::printf("depth_enable:%d amp_enable:%d rgb_enable:%d\n", depth_enable ? 1 : 0,
                amp_enable ? 1 : 0, rgb_enable ? 1 : 0);

    if (!check_result(DcRegisterFrameCallback(handle, frame_callback, nullptr), handle) ||
        !check_result(DcStartStream(handle), handle)) {
        return -1;
    }
    // In software-trigger mode frames come only when asked for.
    std::thread trigger;
    if (work_mode.cur_value == TQ_WORK_MODE_SOFT_TRIGGER) {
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
