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
#include "frame_fetch.h"
#include "key_watcher.h"
#include "opening.h"
#include "pacing.h"
#include "stream_image.h"

namespace {

using namespace std::chrono_literals;

// How frame_poll opens its camera: printf-style output, the key awaited on a
// failure is stored in last_key, the first listed camera is opened.
constexpr opening_variant frame_poll_opening{
    .style = output_style::printf_style,
    .info_output_enabled = true,
    .info_output_path = "",
    .check_info_output = false,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit\n",
    .no_camera_key = fatal_key::stored,
    .open_failure = open_failure_handling::open_failure_message,
    .open_failure_key = fatal_key::stored,
    .info_style = device_info_style::printf_style,
    .fatal_key_policy = fatal_key::stored,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

// Coloured amplitude, every window set back to 640 x 480 and repainted per view.
constexpr view_variant frame_poll_views{
    .colour_amplitude = true,
    .resize_windows = true,
    .wait_per_view = true,
};

bool quit_requested() {
    const char key = last_key.load();
    return key == 'q' || key == 'Q';
}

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

int handle_frame(uint64_t handle, frame_images& images) {
    // The frame record stays the library's; it is valid until the next fetch.
    const TqFrameData* frame_record = read_current_frame(handle);
    if (frame_record == nullptr) {
        return 1;
    }
    const TqFrameData& frame = *frame_record;

    // Frames with mismatched ids or another camera's interference are still used.
    if (frame.frame_state == TQ_E_FRAME_ID_NOT_MATCH) {
        std::printf("frame id not match\n");
    } else if (frame.frame_state == TQ_E_MULTI_MACHINE_SIGNAL) {
        std::printf("found multi machine signal\n");
    } else if (frame.frame_state != 0) {
        std::printf("new frame not correct\n");
        return 1;
    }

    // Each stream is copied out of the library's buffer at once; everything
    // after works on the copy.
    if (frame.depth_data.frame_data != nullptr) {
        print_stream_lines("depth", frame.depth_data, frame.ext_info,
                           &TqFrameExtInfo::depth_frame_id);
        if (keep_stream_image(frame.depth_data, images.depth)) {
            if (snapshot_requested()) {
                write_snapshot("depth.pgm", images.depth);
                DcSaveXYZ(handle, "xyz.pcd");
            }
            show_depth_view(images.depth, images.views, frame_poll_views);
        }
    }
    if (frame.amp_data.frame_data != nullptr) {
        print_stream_lines("amp", frame.amp_data, frame.ext_info, &TqFrameExtInfo::amp_frame_id);
        if (keep_stream_image(frame.amp_data, images.amp)) {
            if (snapshot_requested()) {
                write_snapshot("amp.pgm", images.amp);
            }
            show_amp_view(images.amp, images.views, frame_poll_views);
        }
    }
    if (frame.rgb_data.frame_data != nullptr) {
        print_stream_lines("rgb", frame.rgb_data, frame.ext_info, &TqFrameExtInfo::rgb_frame_id);
        if (keep_stream_image(frame.rgb_data, images.rgb)) {
            if (snapshot_requested()) {
                write_snapshot("rgb.png", images.rgb);
            }
            show_rgb_view(images.rgb, frame_poll_views);
        }
    }
    return 0;
}

int frame_poll() {
    uint64_t handle = 0;
    TqDeviceInfo device_info{};
    if (!open_first_camera(frame_poll_opening, handle, device_info)) {
        return -1;
    }

    // Which streams the camera has enabled; only printed; the frames' own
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
    while (!quit_requested()) {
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
