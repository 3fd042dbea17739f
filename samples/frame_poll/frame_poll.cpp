// frame_poll shows the basic way of working with the camera: open the first
// camera, start streaming, then fetch every frame by command (with a software
// trigger first when the camera works on trigger), print each stream's time
// stamp and frame id, show the depth, amplitude and RGB views, and write
// snapshot files while 's' is held. 'q' or 'Q' ends it.
#include "frame_poll.h"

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

namespace {

using namespace std::chrono_literals;

bool snapshot_requested() {
    return last_key.load() == 's';
}

// The time line and, when the frame carries ids, the id line of one stream.
void print_stream_lines(const char* stream_name, const TqStreamFrame& stream,
                        const TqFrameExtInfo* ext_info, int32_t TqFrameExtInfo::*frame_id) {
    std::printf("%s_sensor_time:%lld\n", stream_name,
                static_cast<long long>(stream.sensor_timestamp));
    if (ext_info != nullptr) {
        std::printf("%s_frame_id:%d\n", stream_name, ext_info->*frame_id);
    }
}

}  // namespace

// Runs on its own detached thread; shares last_key (atomic) with the main loop.
void key_watcher() {
    std::printf("**********press 'q' to exit********\n\n");
    while (!is_quit_key(read_key_into_last_key())) {
        // Hold the key for a second so every frame in that second sees it.
        pause_for(1s);
    }
}

int handle_frame(uint64_t handle, frame_images& images) {
    // The frame record stays the library's; it is valid until the next fetch.
    void* record = nullptr;
    const int32_t result = DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &record);
    const TqFrameData* frame = usable_frame_record(result, record);
    if (frame == nullptr) {
        return 1;
    }

    // Frames with mismatched ids or another camera's interference are still used.
    if (frame->frame_state == TQ_E_FRAME_ID_NOT_MATCH) {
        std::printf("frame id not match\n");
    } else if (frame->frame_state == TQ_E_MULTI_MACHINE_SIGNAL) {
        std::printf("found multi machine signal\n");
    } else if (frame->frame_state != 0) {
        std::printf("new frame not correct\n");
        return 1;
    }

    // Each stream is copied out of the library's buffer at once; everything
    // after works on the copy. Every view is sized and repainted on its own.
    if (frame->depth_data.frame_data != nullptr) {
        print_stream_lines("depth", frame->depth_data, frame->ext_info,
                           &TqFrameExtInfo::depth_frame_id);
        if (keep_stream_image(frame->depth_data, images.depth)) {
            if (snapshot_requested()) {
                write_snapshot("depth.pgm", images.depth);
                DcSaveXYZ(handle, "xyz.pcd");
            }
            show_depth_view(images.depth, images.views, window_size::reset_to_640x480);
            pump_window_events();
        }
    }
    if (frame->amp_data.frame_data != nullptr) {
        print_stream_lines("amp", frame->amp_data, frame->ext_info, &TqFrameExtInfo::amp_frame_id);
        if (keep_stream_image(frame->amp_data, images.amp)) {
            if (snapshot_requested()) {
                write_snapshot("amp.pgm", images.amp);
            }
            show_coloured_amp_view(images.amp, images.views, window_size::reset_to_640x480);
            pump_window_events();
        }
    }
    if (frame->rgb_data.frame_data != nullptr) {
        print_stream_lines("rgb", frame->rgb_data, frame->ext_info, &TqFrameExtInfo::rgb_frame_id);
        if (keep_stream_image(frame->rgb_data, images.rgb)) {
            if (snapshot_requested()) {
                write_snapshot("rgb.png", images.rgb);
            }
            show_rgb_view(images.rgb, window_size::reset_to_640x480);
            pump_window_events();
        }
    }
    return 0;
}

int frame_poll() {
    // 0 until the camera is open: a fatal result before that closes handle 0.
    uint64_t handle = 0;

    // The library's own log output; frame_poll goes on whatever it returns.
    DcSetInfoOutput(1, true, "", 0);
    std::printf("call api version: %s\n", text_or_empty(DcGetApiVersion()));

    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    if (!check_result(DcGetDeviceList(&device_list, &device_count, 4), handle)) {
        return -1;
    }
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

    // Which streams the camera has enabled; only printed: the frames' own
    // buffers decide what is shown.
    bool test_depth = true;
    bool test_amp = false;
    bool test_rgb = true;
    if (!check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, &test_depth), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, &test_amp), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &test_rgb), handle)) {
        return -1;
    }
    std::printf("test_depth: %d test_amp: %d test_rgb: %d\n", test_depth ? 1 : 0, test_amp ? 1 : 0,
                test_rgb ? 1 : 0);

    // Option 1077 is only read: the program wants the camera to answer it (a
    // fatal result ends the program here); the value is not used.
    TqIntValue int_value{};
    if (!check_result(DcGetIntValue(handle, TQ_INT_OPTION_1077, &int_value), handle)) {
        return -1;
    }
    // A camera whose work mode cannot be read is taken to stream continuously.
    const int32_t work_mode =
        DcGetIntValue(handle, TQ_INT_WORK_MODE, &int_value) == 0 ? int_value.cur_value : 0;

    if (!check_result(DcStartStream(handle), handle)) {
        return -1;
    }
    std::thread(key_watcher).detach();
    // Give the camera a second to start before the first fetch.
    pause_for(1s);

    frame_images images;
    while (!is_quit_key(last_key.load())) {
        // In trigger mode each frame must be asked for; a refused trigger is
        // retried after a pause, without fetching.
        if (work_mode == TQ_WORK_MODE_SOFT_TRIGGER && DcSetCmd(handle, TQ_CMD_SOFT_TRIGGER) != 0) {
            pause_for(300ms);
            continue;
        }
        const int32_t result = DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME);
        if (frame_ready(result)) {
            // The fetch itself waits for the next frame: no pause here.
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
