// callbacks: the trampolines. Nothing may leave them as a C++ exception (the
// library's threads are C code's), and a Python exception is reported, not
// propagated: the camera goes on.
#include "callbacks.h"

#include "errors.h"
#include "frame_copy.h"
#include "python_records.h"

#include <new>
#include <optional>
#include <string>

namespace tqcamera {

namespace {

thread_local bool in_callback = false;
std::atomic<bool> python_shutting_down{false};

// Marks the calling thread as inside a callback while it runs Python code.
class callback_scope {
  public:
    callback_scope() { in_callback = true; }
    ~callback_scope() { in_callback = false; }
    callback_scope(const callback_scope&) = delete;
    callback_scope& operator=(const callback_scope&) = delete;
};

// Calls the slot's callable with the argument make_argument() builds, under
// the GIL, reporting what goes wrong.
template <typename MakeArgument>
void call_python(callback_slot& slot, MakeArgument make_argument) {
    // The callable may drop the last reference to its camera, and the slot
    // with it: what the error report needs is copied first.
    const std::string thread_name = slot.thread_name;
    const PyGILState_STATE gil = PyGILState_Ensure();
    {
        callback_scope scope;
        try {
            // A reference of our own: the callable may be replaced or
            // unregistered by another thread while it runs.
            py::object fn = slot.fn;
            if (!fn.is_none()) {
                std::optional<py::object> argument = make_argument();
                if (argument) {
                    fn(*argument);
                }
            }
        } catch (py::error_already_set& error) {
            report_callback_exception(thread_name, error);
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            py::error_already_set python_error;
            report_callback_exception(thread_name, python_error);
        }
    }
    PyGILState_Release(gil);
}

}  // namespace

bool inside_callback() {
    return in_callback;
}

void stop_callbacks_for_shutdown() {
    python_shutting_down.store(true);
}

bool shutting_down() {
    return python_shutting_down.load();
}

// Runs on the library's frame-callback thread of the camera.
void frame_trampoline(TqFrameData* frame, void* user) {
    if (frame == nullptr || user == nullptr || shutting_down()) {
        return;
    }
    auto& slot = *static_cast<callback_slot*>(user);
    // The frame is the library's only until this function returns: copied now,
    // without the GIL, so Python code never sees the library's buffers.
    owned_frame copy;
    std::string problem;
    const bool usable = usable_frame_state(frame->frame_state);
    if (!usable) {
        problem =
            "frame state " + std::to_string(frame->frame_state) + ": frame not usable, skipped";
    } else {
        try {
            copy_frame(*frame, slot.handle, {slot.points.load(), slot.xyz.load()}, copy);
        } catch (const std::bad_alloc&) {
            problem = "out of memory: frame skipped";
        }
    }
    call_python(slot, [&]() -> std::optional<py::object> {
        if (!problem.empty()) {
            warn_problem("frame callback", problem);
            return std::nullopt;
        }
        return make_frame(std::move(copy));
    });
}

// Runs on the library's IMU-callback thread of the camera.
void imu_trampoline(const TqImuData* sample, void* user) {
    if (sample == nullptr || user == nullptr || shutting_down()) {
        return;
    }
    const TqImuData copy = *sample;
    call_python(*static_cast<callback_slot*>(user),
                [&]() -> std::optional<py::object> { return py::cast(make_imu_sample(copy)); });
}

// Runs on the library's status-callback thread of the camera.
void status_trampoline(const TqCameraStatus* status, void* user) {
    if (status == nullptr || user == nullptr || shutting_down()) {
        return;
    }
    const TqCameraStatus copy = *status;
    call_python(*static_cast<callback_slot*>(user),
                [&]() -> std::optional<py::object> { return py::cast(make_status_event(copy)); });
}

}  // namespace tqcamera
