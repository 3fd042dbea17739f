// obstacle_avoidance: switches the first camera into obstacle avoidance with
// its image streams off, then prints, frame after frame, the obstacle IO value
// and the obstacle result. A key thread steps the camera's obstacle mode on
// every key and ends the program on 'q'.
#include "obstacle_avoidance.h"

#include <TqCameraApi.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "algorithm_mode.h"
#include "check_result.h"
#include "console.h"
#include "obstacle_output.h"
#include "opening.h"
#include "pacing.h"

namespace {

// Stream-style opening; keys awaited on failure paths are not kept.
constexpr opening_variant opening{
    .style = output_style::stream_style,
    .info_output_enabled = true,
    .info_output_path = "./",
    .check_info_output = true,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit",
    .no_camera_key = fatal_key::discarded,
    .open_failure = open_failure_handling::check_result_rule,
    .open_failure_key = fatal_key::discarded,
    .info_style = device_info_style::stream_style,
    .fatal_key_policy = fatal_key::discarded,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

constexpr int32_t highest_obstacle_mode = 4;

// One line in one write, so the key thread's lines and the main loop's never
// split each other.
void write_line(const std::string& text) {
    std::cout << text + '\n' << std::flush;
}

// Obstacle mode on, image streams off: only the algorithm's output is read.
bool prepare_obstacle_mode(uint64_t handle) {
    // The mode is shown as found, before this program changes it.
    TqIntValue mode{};
    if (!check_result(DcGetIntValue(handle, TQ_INT_ALGORITHM_MODE, &mode), handle,
                      fatal_key::discarded)) {
        return false;
    }
    std::cout << " current TQ_INT_ALGORITHM_MODE:" << mode.cur_value << std::endl;
    return check_result(DcSetIntValue(handle, TQ_INT_ALGORITHM_MODE, TQ_ALGORITHM_MODE_OBSTACLE),
                        handle, fatal_key::discarded) &&
           print_algorithm_texts(handle, fatal_key::discarded) &&
           switch_image_streams_off(handle, fatal_key::discarded);
}

// check_result for the main loop: a fatal result closes the camera, so the key
// thread is told to leave the camera alone first (waiting out a mode change it
// has in flight).
bool check_loop_result(int32_t result, obstacle_key_state& state) {
    if (result < 0 && result != TQ_E_RECONNECTING) {
        std::lock_guard lock(state.camera_mutex);
        state.camera_released = true;
    }
    return check_result(result, state.handle, fatal_key::discarded);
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
                write_line(error_text(result));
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
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!open_first_camera(opening, handle, info)) {
        return -1;
    }
    if (!prepare_obstacle_mode(handle) ||
        !check_result(DcStartStream(handle), handle, fatal_key::discarded)) {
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
            write_line(" DcSetCmd TQ_CMD_GET_NEW_FRAME failed");
            if (frame == TQ_E_RECONNECTING) {
                write_line(" device is reconnecting");
                // Give the connection time to come back before asking again.
                pause_for(std::chrono::seconds(1));
            }
            continue;
        }
        if (!check_loop_result(DcSpecialControl(handle, "GetObstacleIO", &obstacle_io), *state)) {
            return -1;
        }
        write_line(" obstacle io result:" + std::to_string(obstacle_io));

        void* output = nullptr;
        if (!check_loop_result(DcGetPtrValue(handle, TQ_PTR_ALGORITHM_OUTPUT, &output), *state)) {
            return -1;
        }
        print_obstacle_output(static_cast<const TqObstacleOutput*>(output),
                              TQ_ALGORITHM_MODE_OBSTACLE);
    }
}
