// Shows every camera the library finds at once: each camera is served by its
// own worker thread, their images go through one queue to a single display
// thread, connection changes are printed as they happen, and each worker prints
// the library's frame rates every 2 seconds.
#include "multi_camera_monitor.h"

#include <TqCameraApi.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "camera_status.h"
#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "display_queue.h"
#include "frame_images.h"
#include "key_watcher.h"
#include "opening.h"
#include "pacing.h"

namespace {

void monitor_library_settings() {
    // Library-wide decoding settings; their results are not examined.
    DcSetGpuEnable(true);
    DcSetJpegDecodeMethod(3);
}

constexpr opening_variant monitor_opening{
    .style = output_style::stream_style,
    .info_output_enabled = false,
    .info_output_path = "./",
    .check_info_output = true,
    .check_device_list = true,
    .no_camera_message = "DcGetDeviceList success, but found no any device, press any key to exit",
    .no_camera_key = fatal_key::discarded,
    .open_failure = open_failure_handling::check_result_rule,
    .open_failure_key = fatal_key::stored,
    .info_style = device_info_style::one_line,
    .fatal_key_policy = fatal_key::stored,
    .library_settings = monitor_library_settings,
    .blank_line_after_count = true,
};

// Each worker's own timer for its frame-rate lines, on the wall clock.
thread_local std::optional<std::chrono::system_clock::time_point> last_fps_print;

// Every 2 s: the library's own depth (and, with RGB on, RGB) frame rate.
void print_frame_rates_when_due(uint64_t handle, const std::string& ip, bool rgb_on) {
    const auto now = std::chrono::system_clock::now();
    if (!last_fps_print) {
        // The first frame starts the timer: the first rates come 2 s later.
        last_fps_print = now;
    }
    if (now - *last_fps_print < std::chrono::seconds(2)) {
        return;
    }
    last_fps_print = now;
    // The read results are ignored: a failed read shows what the record holds.
    TqFloatValue fps{};
    DcGetFloatValue(handle, TQ_FLOAT_DEPTH_FPS, &fps);
    print_line(std::cout, "  Camera  ", ip, "  Depth FPS:   ", fps.cur_value);
    if (rgb_on) {
        DcGetFloatValue(handle, TQ_FLOAT_RGB_FPS, &fps);
        print_line(std::cout, "  Camera  ", ip, "  RGB FPS:   ", fps.cur_value);
    }
}

// A fatal result after registration closed the camera with the callback still
// registered: the library may still hold the context's address, so the context
// is kept, reachable, for the rest of the process instead of being freed under
// a possible callback.
int end_worker_keeping_context(std::unique_ptr<camera_context> context) {
    static std::mutex kept_mutex;
    static auto* const kept = new std::vector<std::unique_ptr<camera_context>>();
    std::lock_guard<std::mutex> lock(kept_mutex);
    kept->push_back(std::move(context));
    return -1;
}

}  // namespace

// Runs on its own worker thread, one per camera; shares last_key (atomic) and
// display_queue (through post_display_item) with the other threads, and
// writes to the console without a lock.
int camera_worker(std::string ip) {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!open_camera(monitor_opening, TQ_OPEN_MODE_IP, ip.c_str(), handle, info)) {
        return -1;
    }

    // The status callback names the camera from a copy of its record's texts.
    auto context = std::make_unique<camera_context>(
        camera_context{handle, std::string(field_text(info.ip)), std::string(field_text(info.id)),
                       std::string(field_text(info.sn))});
    const int32_t registered =
        DcRegisterCameraStatusCallback(handle, camera_status_callback, context.get());
    if (registered != 0) {
        print_line(std::cerr, "  Camera  ", ip,
                   "  callback registration failed:  ", error_text(registered));
        if (!check_result(registered, handle)) {
            return -1;  // never registered: the context goes with this scope
        }
    }
    print_line(std::cout, "  Camera  ", ip, "  callback registration success!");

    // The amplitude switch is read like the others, though nothing here uses it.
    stream_setup setup;
    bool amp_on = false;
    if (!check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, &setup.depth_on),
                      handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, &amp_on), handle) ||
        !check_result(DcGetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, &setup.rgb_on), handle) ||
        !check_result(DcStartStream(handle), handle)) {
        return end_worker_keeping_context(std::move(context));
    }

    // Sizes and element types, read once: the images of every frame use them.
    TqIntValue value{};
    const auto read_int = [&](int32_t item, int32_t& target) {
        if (!check_result(DcGetIntValue(handle, item, &value), handle)) {
            return false;
        }
        target = value.cur_value;
        return true;
    };
    if (setup.depth_on && !(read_int(TQ_INT_DEPTH_WIDTH, setup.depth_width) &&
                            read_int(TQ_INT_DEPTH_HEIGHT, setup.depth_height) &&
                            read_int(TQ_INT_DEPTH_DATA_TYPE, setup.depth_type))) {
        return end_worker_keeping_context(std::move(context));
    }
    if (setup.rgb_on && !(read_int(TQ_INT_RGB_WIDTH, setup.rgb_width) &&
                          read_int(TQ_INT_RGB_HEIGHT, setup.rgb_height) &&
                          read_int(TQ_INT_RGB_CHANNELS, setup.rgb_channels) &&
                          read_int(TQ_INT_RGB_DATA_TYPE, setup.rgb_type))) {
        return end_worker_keeping_context(std::move(context));
    }

    // The frame request paces the loop; only a failed one pauses.
    while (last_key.load() != 'q') {
        if (!frame_ready(DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME))) {
            pause_for(std::chrono::milliseconds(100));
            continue;
        }
        post_frame_images(handle, ip, setup);
        print_frame_rates_when_due(handle, ip, setup.rgb_on);
    }

    // The callback goes before its context, and both before the camera closes.
    if (!check_result(DcUnregisterCameraStatusCallback(handle), handle)) {
        return end_worker_keeping_context(std::move(context));
    }
    context.reset();
    DcStopStream(handle);
    DcCloseDevice(handle);
    return 0;
}

int multi_camera_monitor() {
    uint64_t handle = 0;  // no camera is open in this thread: fatal results close 0
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    if (!start_library(monitor_opening, handle) ||
        !list_cameras(monitor_opening, handle, list, count)) {
        return -1;
    }

    // The display thread exists before any worker can post an image.
    std::thread display(display_thread);

    // One worker per camera, started 5 s apart so the cameras open one by one.
    std::vector<std::thread> workers;
    for (int32_t i = 0; i < count; ++i) {
        print_line(std::cout, "open device:", field_text(list[i].id), " ", field_text(list[i].ip));
        workers.emplace_back(camera_worker, std::string(field_text(list[i].ip)));
        pause_for(std::chrono::seconds(5));
    }

    std::printf("**********press 'q' to exit********\n\n");
    read_keys_until_q();

    // Workers first, so nothing posts once the display thread has gone.
    for (std::thread& worker : workers) {
        worker.join();
    }
    display_stop.store(true);
    display_cv.notify_all();
    display.join();
    return 0;
}
