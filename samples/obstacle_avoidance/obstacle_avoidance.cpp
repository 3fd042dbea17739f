// obstacle_avoidance: switches the first camera into obstacle avoidance with
// its image streams off, then prints, frame after frame, the obstacle IO value
// and the obstacle result. A key thread steps the camera's obstacle mode on
// every key and ends the program on 'q'.
#include "obstacle_avoidance.h"

#include <TqCameraApi.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "obstacle_output.h"
#include "pacing.h"

namespace {

constexpr int32_t highest_obstacle_mode = 4;

// check_result for the main loop: a fatal result closes the camera, so the key
// thread is told to leave the camera alone first (waiting out a mode change it
// has in flight).
bool check_loop_result(int32_t result, obstacle_key_state& state) {
    if (result < 0 && result != TQ_E_RECONNECTING) {
        std::lock_guard lock(state.camera_mutex);
        state.camera_released = true;
    }
    return check_result(result, state.handle);
}

// Owns the key thread. The normal end joins it before the camera is stopped;
// on a fatal end it may still be blocked reading the console, so it is let go
// (the state it uses is shared-owned and outlives this scope).
struct key_thread_owner {
    std::thread thread;
    ~key_thread_owner() {
        if (thread.joinable()) {
            thread.detach();
        }
    }
};

}  // namespace

// Runs on the key thread. Shares with the main loop state->stop (atomic) and
// camera_released (under camera_mutex); the mode number is its own and the
// handle does not change while it runs.
void obstacle_mode_thread(std::shared_ptr<obstacle_key_state> state) {
    while (!state->stop.load()) {
        // Every character counts, line ends too; end of input reads as 'q'.
        if (read_key() == 'q') {
            state->stop.store(true);
        }
        // 'q' still sends the next mode once before the program ends.
        state->obstacle_mode =
            state->obstacle_mode >= highest_obstacle_mode ? 0 : state->obstacle_mode + 1;
        {
            std::lock_guard lock(state->camera_mutex);
            // A fatal result in the main loop is closing the camera.
            if (state->camera_released) {
                return;
            }
            const int32_t result =
                DcSpecialControl(state->handle, "SetObstacleMode", &state->obstacle_mode);
            if (result != 0) {
                print_line(std::cout, error_text(result));
            }
        }
        // The main thread is waiting for this thread after 'q'; no pause then.
        if (state->stop.load()) {
            return;
        }
        // Give the camera time to settle in the new mode before the next key.
        pause_for(std::chrono::seconds(2));
    }
}

int obstacle_avoidance() {
    auto state = std::make_shared<obstacle_key_state>();
    // 0 until the camera is open: a fatal result before that closes handle 0.
    uint64_t handle = 0;

    if (!check_result(DcSetInfoOutput(1, true, "./", 0), handle)) {
        return -1;
    }
    std::cout << " call api version:" << text_or_empty(DcGetApiVersion()) << std::endl;

    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    if (!check_result(DcGetDeviceList(&device_list, &device_count, 4), handle)) {
        return -1;
    }
    if (device_count <= 0) {
        std::cout << "not found any device, press any key to exit" << std::endl;
        read_key();
        return -1;
    }
    std::cout << "DcGetDeviceList success list: " << device_count << std::endl;

    // The first listed camera.
    TqDeviceInfo device_info{};
    if (!check_result(DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &device_info), handle)) {
        return -1;
    }
    print_device_info_stream_style(handle, device_info);

    // The mode is shown as found, before this program changes it.
    TqIntValue mode{};
    if (!check_result(DcGetIntValue(handle, TQ_INT_ALGORITHM_MODE, &mode), handle)) {
        return -1;
    }
    std::cout << " current TQ_INT_ALGORITHM_MODE:" << mode.cur_value << std::endl;
    if (!check_result(DcSetIntValue(handle, TQ_INT_ALGORITHM_MODE, TQ_ALGORITHM_MODE_OBSTACLE),
                      handle)) {
        return -1;
    }

    // The texts are printed only where the camera has them.
    char* algorithm_version = nullptr;
    if (!check_result(DcGetStringValue(handle, TQ_STRING_ALGORITHM_VERSION, &algorithm_version),
                      handle)) {
        return -1;
    }
    print_text_if_given(" current algor version:", algorithm_version);
    char* algorithm_params = nullptr;
    if (!check_result(DcGetStringValue(handle, TQ_STRING_ALGORITHM_PARAMS, &algorithm_params),
                      handle)) {
        return -1;
    }
    print_text_if_given(" current algor json param:", algorithm_params);

    // Image streams off: only the algorithm's output is read.
    if (!check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_DEPTH_STREAM, false), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_AMP_STREAM, false), handle) ||
        !check_result(DcSetBoolValue(handle, TQ_BOOL_ENABLE_RGB_STREAM, false), handle) ||
        !check_result(DcStartStream(handle), handle)) {
        return -1;
    }

    state->handle = handle;
    key_thread_owner key_thread{std::thread(obstacle_mode_thread, state)};

    // Kept across passes: a warning that leaves it unwritten shows the last value.
    int32_t obstacle_io = 0;
    for (;;) {
        if (state->stop.load()) {
            // The key thread's last "SetObstacleMode" lands before the stream stops.
            key_thread.thread.join();
            DcStopStream(handle);
            DcCloseDevice(handle);
            read_key();
            return 0;
        }
        const int32_t frame = DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME);
        if (!frame_ready(frame)) {
            print_line(std::cout, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed");
            if (frame == TQ_E_RECONNECTING) {
                print_line(std::cout, " device is reconnecting");
                // Give the connection time to come back before asking again.
                pause_for(std::chrono::seconds(1));
            }
            continue;
        }
        if (!check_loop_result(DcSpecialControl(handle, "GetObstacleIO", &obstacle_io), *state)) {
            return -1;
        }
        print_line(std::cout, " obstacle io result:", obstacle_io);

        void* output = nullptr;
        if (!check_loop_result(DcGetPtrValue(handle, TQ_PTR_ALGORITHM_OUTPUT, &output), *state)) {
            return -1;
        }
        print_obstacle_output(static_cast<const TqObstacleOutput*>(output),
                              TQ_ALGORITHM_MODE_OBSTACLE);
    }
}
