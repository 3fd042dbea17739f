// Shows every camera the library finds at once: each camera is served by its
// own worker thread, their images go through one queue to a single display
// thread, connection changes are printed as they happen, and each worker prints
// the library's frame rates every 2 seconds.
#include "multi_camera_monitor.h"

#include <TqCameraApi.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "pacing.h"
#include "stop_signals.h"
#include "worker_images.h"

namespace {

using namespace std::chrono_literals;

// Each worker's own timer for its frame-rate lines, on the wall clock.
thread_local std::optional<std::chrono::system_clock::time_point> last_fps_print;

// Every 2 s: the library's own depth (and, with RGB on, RGB) frame rate.
void print_frame_rates_when_due(uint64_t handle, const std::string& ip, bool rgb_on) {
    const auto now = std::chrono::system_clock::now();
    if (!last_fps_print) {
        // The first frame starts the timer: the first rates come 2 s later.
        last_fps_print = now;
    }
    if (now - *last_fps_print < 2s) {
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

}  // namespace

// Runs on its own worker thread, one per camera; shares last_key (atomic) and
// the display queue (locked inside) with the other threads, and writes to the
// console without a lock.
int camera_worker(std::string ip, camera_context& context, display_queue& display) {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!check_result(DcOpenDevice(TQ_OPEN_MODE_IP, ip.c_str(), &handle, &info), handle)) {
        return -1;
    }
    print_device_info_one_line(handle, info);

    // The status callback names the camera from a copy of its record's texts.
    // The context belongs to the entry function, which keeps it past this
    // worker's end: a fatal result below closes the camera with the callback
    // still registered, and the library may still hold the context's address.
    context = camera_context{handle, std::string(field_text(info.ip)),
                             std::string(field_text(info.id)), std::string(field_text(info.sn))};
    const int32_t registered =
        DcRegisterCameraStatusCallback(handle, camera_status_callback, &context);
    if (registered != 0) {
        print_line(std::cerr, "  Camera  ", ip,
                   "  callback registration failed:  ", error_text(registered));
        if (!check_result(registered, handle)) {
            return -1;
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
        return -1;
    }

    // Sizes and element types, read once into one record: the images of every
    // frame use them.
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
        return -1;
    }
    if (setup.rgb_on && !(read_int(TQ_INT_RGB_WIDTH, setup.rgb_width) &&
                          read_int(TQ_INT_RGB_HEIGHT, setup.rgb_height) &&
                          read_int(TQ_INT_RGB_CHANNELS, setup.rgb_channels) &&
                          read_int(TQ_INT_RGB_DATA_TYPE, setup.rgb_type))) {
        return -1;
    }

    // The frame request paces the loop; only a failed one pauses.
    while (last_key.load() != 'q') {
        if (!frame_ready(DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME))) {
            pause_for(100ms);
            continue;
        }
        post_frame_images(handle, ip, setup, display);
        print_frame_rates_when_due(handle, ip, setup.rgb_on);
    }

    // No status callback once it is unregistered; then stop and close.
    if (!check_result(DcUnregisterCameraStatusCallback(handle), handle)) {
        return -1;
    }
    DcStopStream(handle);
    DcCloseDevice(handle);
    return 0;
}

int multi_camera_monitor() {
    // No camera is open in this thread: a fatal result closes handle 0.
    uint64_t handle = 0;

    if (!check_result(DcSetInfoOutput(1, false, "./", 0), handle)) {
        return -1;
    }
    // Library-wide decoding settings: the library is to decode with the GPU and
    // with its JPEG decoder number 3 (which decoder that number picks is the
    // library's). The monitor runs either way, so their results are not examined.
    DcSetGpuEnable(true);
    DcSetJpegDecodeMethod(3);
    std::cout << " call api version:" << text_or_empty(DcGetApiVersion()) << std::endl;

    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    if (!check_result(DcGetDeviceList(&device_list, &device_count, 4), handle)) {
        return -1;
    }
    if (device_count <= 0) {
        std::cout << "DcGetDeviceList success, but found no any device, press any key to exit"
                  << std::endl;
        read_key();
        return -1;
    }
    std::cout << "DcGetDeviceList success list: " << device_count << std::endl << std::endl;

    // The display thread exists before any worker can post an image.
    display_queue display;
    std::thread display_thread([&display] { display.run(); });

    // One worker per camera, started 5 s apart so the cameras open one by one.
    // Their contexts live here, in a deque that never moves them, until every
    // worker has ended and every camera is closed. After Ctrl-C or SIGTERM no
    // further camera is opened.
    std::deque<camera_context> contexts;
    std::vector<std::thread> workers;
    for (int32_t i = 0; i < device_count && !stop_requested(); ++i) {
        const TqDeviceInfo& listed = device_list[i];
        print_line(std::cout, "open device:", field_text(listed.id), " ", field_text(listed.ip));
        workers.emplace_back(camera_worker, std::string(field_text(listed.ip)),
                             std::ref(contexts.emplace_back()), std::ref(display));
        pause_for(5s);
    }

    std::printf("**********press 'q' to exit********\n\n");
    read_keys_until_q();

    // Workers first, so nothing posts once the display thread has gone.
    for (std::thread& worker : workers) {
        worker.join();
    }
    display.stop();
    display_thread.join();
    return 0;
}
