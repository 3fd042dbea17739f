// configured_capture: a polling capture that configures everything before it
// streams. It sets the library's process-wide options (log files, GPU, JPEG
// decoder, parallel processing, PTP clock), opens the first camera, writes a
// fixed list of camera settings, and then fetches frames one by one, showing
// each frame's depth (colour-mapped) and RGB images. Typing 's' saves one
// snapshot of both; 'q' or 'Q' ends the program.
#include "configured_capture.h"

#include <TqCameraApi.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "display.h"
#include "frame_fetch.h"
#include "pacing.h"
#include "snapshot.h"
#include "stream_image.h"
#include "view_windows.h"
#include "views.h"

namespace {

using namespace std::chrono_literals;

// Set by the key watcher on 's'/'S', cleared by the frame handler when it has
// written that stream's snapshot. Process-wide because the detached watcher
// may outlive the entry function.
snapshot_requests save_requests;

// The fixed camera settings, in order, each through check_result. False when
// one failed fatally (the camera is then closed and the program returns -1).
bool apply_camera_settings(uint64_t handle) {
    bool test_depth = true;
    bool test_amp = false;
    bool test_rgb = true;
    if (!check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, true), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, &test_depth), handle) ||
        // The amplitude stream is left as the camera has it; only its state is read.
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, &test_amp), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, test_rgb), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &test_rgb), handle) ||
        // Option 3020 on, as in frame_callback_pcd: part of the set-up this program
        // streams with (its meaning is the library's); only a refusal matters.
        !check_result(DcSetBoolValue(handle, TQ_BOOL_OPTION_3020, true), handle)) {
        return false;
    }
    std::printf("test_depth: %d test_amp: %d test_rgb: %d\n", test_depth ? 1 : 0, test_amp ? 1 : 0,
                test_rgb ? 1 : 0);

    // Option 1077 set to 1 and read back: the program wants the camera to take the
    // value without an error (check_result ends it otherwise); the value read back
    // is not used further.
    TqIntValue int_value{};
    if (!check_result(DcSetIntValue(handle, TQ_INT_OPTION_1077, 1), handle) ||
        !check_result(DcGetIntValue(handle, TQ_INT_OPTION_1077, &int_value), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_OPTION_3007, true), handle) ||
        !check_result(DcSetIntValue(handle, TQ_INT_OPTION_1062, 100), handle) ||
        !check_result(DcSetIntValue(handle, TQ_INT_OPTION_1045, 1), handle)) {
        return false;
    }

    // The image sizes are read without a check and not used: the images are
    // built from each frame's own stream descriptions.
    DcGetIntValue(handle, TQ_INT_DEPTH_WIDTH, &int_value);
    DcGetIntValue(handle, TQ_INT_DEPTH_HEIGHT, &int_value);
    DcGetIntValue(handle, TQ_INT_RGB_WIDTH, &int_value);
    DcGetIntValue(handle, TQ_INT_RGB_HEIGHT, &int_value);
    return true;
}

// Handles the frame just fetched: 0 when shown, 1 when rejected. Every frame
// whose state is not 0 is rejected, the usable -28 and -29 included.
int handle_frame(uint64_t handle, frame_images& images) {
    void* record = nullptr;
    const int32_t result = DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &record);
    const TqFrameData* frame = usable_frame_record(result, record);
    if (frame == nullptr) {
        return 1;
    }
    if (frame->frame_state != 0) {
        std::printf("new frame not correct. error code %d\n", frame->frame_state);
        return 1;
    }

    // Copy each image at once: the library reuses its buffers on the next fetch.
    // A request stays pending until a frame carries a usable image of its stream.
    if (keep_stream_image(frame->depth_data, images.depth)) {
        if (save_requests.depth.exchange(false)) {
            write_snapshot("depth.pgm", images.depth);
            DcSaveXYZ(handle, "xyz.pcd");
        }
        show_depth_view(images.depth, images.views, window_size::reset_to_640x480);
        pump_window_events();
    }
    if (keep_stream_image(frame->rgb_data, images.rgb)) {
        if (save_requests.rgb.exchange(false)) {
            write_snapshot("rgb.png", images.rgb);
        }
        show_rgb_view(images.rgb, window_size::reset_to_640x480);
        pump_window_events();
    }
    return 0;
}

}  // namespace

// Runs on its own detached thread; shares last_key and the requests (atomics)
// with the frame handler, which clears a request when it has served it.
void key_watcher_with_snapshots(snapshot_requests* requests) {
    std::printf("\n**********press 's' to save********\n");
    std::printf("\n**********press 'q' to exit********\n");
    for (;;) {
        const char key = read_key_into_last_key();
        if (is_quit_key(key)) {
            return;
        }
        if (key == 's' || key == 'S') {
            requests->depth.store(true);
            requests->rgb.store(true);
        }
        pause_for(1s);
    }
}

int configured_capture() {
    // 0 until the camera is open.
    uint64_t handle = 0;

    // Library-wide options, before any camera is touched. None of their
    // results changes what the program does, so they are not looked at.
    DcSetInfoOutput(1, true, "", 0);
    DcSetMaxLogFile(10);
    DcSetMaxLogFileSize(52428800);
    DcSetGpuEnable(true);
    DcSetJpegDecodeMethod(1);
    DcSetPtpEnable(true);
    DcSetParallelThread(1);
    std::printf("call api version: %s\n", text_or_empty(DcGetApiVersion()));

    // The list's result is not looked at: a failed call leaves the count at 0.
    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    DcGetDeviceList(&device_list, &device_count, 4);
    if (device_count <= 0) {
        std::printf("not found any device, press any key to exit\n");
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

    if (!apply_camera_settings(handle) || !check_result(DcStartStream(handle), handle)) {
        return -1;
    }

    std::thread(key_watcher_with_snapshots, &save_requests).detach();
    // Give the camera a second to deliver before the first fetch.
    pause_for(1s);

    frame_images images;
    while (!is_quit_key(last_key.load())) {
        const int32_t result = DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME);
        if (frame_ready(result)) {
            // The next fetch waits for the next frame itself: no pause here.
            handle_frame(handle, images);
            continue;
        }
        if (result == TQ_E_RECONNECTING) {
            std::printf("device reconnecting\n");
        }
        pause_for(100ms);
    }

    DcStopStream(handle);
    DcCloseDevice(handle);
    return 0;
}
