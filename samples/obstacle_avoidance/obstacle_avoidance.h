// obstacle_avoidance: puts the first camera into its on-board obstacle mode and
// prints the obstacle IO value and the obstacle result of every frame; every
// key typed steps the camera's obstacle mode, 'q' ends the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// What the main thread and the key thread share. Held by a shared pointer so a
// key thread left behind on a fatal end never touches freed memory.
struct obstacle_key_state {
    std::atomic<bool> stop{false};  // set by the key thread on 'q'
    int32_t obstacle_mode = 0;      // touched by the key thread only
    uint64_t handle = 0;            // the open camera; written before the thread starts
    // Held by the key thread around each mode change. The main thread sets
    // camera_released under it before a fatal result closes the camera, so the
    // key thread never calls the library on a closed handle.
    std::mutex camera_mutex;
    bool camera_released = false;  // guarded by camera_mutex
};

// The key thread: one pass per character read (end of input reads as 'q').
// Each pass steps the obstacle mode 0 -> 1 -> 2 -> 3 -> 4 -> 0 and sends it
// with "SetObstacleMode"; 'q' also sets the stop flag and ends the thread
// right after its mode is sent. Other passes end with a 2 s pause.
void obstacle_mode_thread(std::shared_ptr<obstacle_key_state> state);

// The program. Returns 0 after 'q', -1 when no camera is found or a library
// call fails fatally.
int obstacle_avoidance();
