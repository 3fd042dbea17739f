// app_mode_callback shows frames arriving through a registered callback, each
// with the result of the camera's on-board application algorithm: the pallet
// pose or the first obstacles found. 'q' ends.
#include "app_mode_callback.h"

#include <cstdio>
#include <thread>

#include "callback_frame.h"
#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "obstacle_result.h"
#include "trigger_thread.h"
#include "view_windows.h"
#include "views.h"

namespace {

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
    if (frame == nullptr || !accept_callback_frame(*frame)) {
        return;
    }

    if (frame->depth_data.frame_data != nullptr) {
        print_depth_lines(*frame);
        // The XYZ image is fetched to show the call; its data is not used.
        void* xyz = nullptr;
        if (DcGetPtrValue(frame->handle, TQ_PTR_XYZ_IMAGE, &xyz) != 0) {
            std::printf("get xyz failed");
        }
    }
    print_amp_and_rgb_lines(*frame);
    // The windows keep whatever size they have.
    show_callback_views(*frame, buffers, window_size::left_alone);

    print_app_result(frame->app_result_kind, frame->app_result);
}

int app_mode_callback() {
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
    // Not checked: a camera without a work mode (TQ_E_NOT_SUPPORTED) streams
    // continuously.
    TqIntValue work_mode{};
    if (DcGetIntValue(handle, TQ_INT_WORK_MODE, &work_mode) == TQ_E_NOT_SUPPORTED) {
        work_mode.cur_value = TQ_WORK_MODE_CONTINUOUS;
    }
    std::printf("depth_enable:%d amp_enable:%d rgb_enable:%d app_mode:%d\n", depth_enable ? 1 : 0,
                amp_enable ? 1 : 0, rgb_enable ? 1 : 0, app_mode.cur_value);

    if (!check_result(DcRegisterFrameCallback(handle, frame_callback, nullptr), handle) ||
        !check_result(DcStartStream(handle), handle)) {
        return -1;
    }
    // In software-trigger mode frames come only when asked for.
    std::thread trigger;
    if (work_mode.cur_value == TQ_WORK_MODE_SOFT_TRIGGER) {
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
