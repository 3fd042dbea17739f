// The Python callables a camera has registered for frames, IMU samples and
// status changes, and the functions the library calls on its own threads.
//
// Threads: the library calls each trampoline on a thread of its own, without
// the GIL. A frame is copied out of the library's buffers first, still without
// the GIL; then the trampoline takes the GIL, calls the Python callable and
// gives the GIL back before returning to the library. The callable (`fn`) is
// read and replaced only under the GIL; the copy options are atomics, read
// without it.
#pragma once

#include <TqCameraApi.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace tqcamera {

namespace py = pybind11;

struct callback_slot {
    callback_slot(uint64_t handle_, std::string thread_name_)
        : handle(handle_), thread_name(std::move(thread_name_)) {}
    const uint64_t handle;
    const std::string thread_name;  // names the thread in a reported exception
    py::object fn = py::none();     // under the GIL
    std::atomic<bool> points{false};
    std::atomic<bool> xyz{false};
};

// Whether the calling thread is inside one of tqcamera's callbacks.
bool inside_callback();

// From now on the trampolines return at once without touching Python: the
// interpreter is shutting down (every camera has been closed before).
void stop_callbacks_for_shutdown();
bool shutting_down();

// Registered with the library; `user` is the camera's callback_slot for that kind.
void frame_trampoline(TqFrameData* frame, void* user);
void imu_trampoline(const TqImuData* sample, void* user);
void status_trampoline(const TqCameraStatus* status, void* user);

}  // namespace tqcamera
