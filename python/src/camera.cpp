// camera: the methods of tqcamera.Camera. Each checks that the camera is open
// and, where the call waits for the library's threads, that it is not made
// from inside a callback; library calls run with the GIL released.
#include "camera.h"

#include "errors.h"
#include "gil.h"
#include "python_records.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tqcamera {

namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long get_frame waits at a time before it looks for Ctrl-C.
constexpr auto wait_slice = 50ms;

std::string thread_name(const char* kind, uint64_t handle) {
    return std::string("tqcamera ") + kind + " callback of camera " + std::to_string(handle);
}

void require_no_nul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) {
        throw py::value_error(std::string(what) + " must not contain a NUL character");
    }
}

[[noreturn]] void raise_closed(const char* method) {
    throw py::value_error(std::string("Camera.") + method + "(): the camera is closed");
}

}  // namespace

camera::camera(uint64_t handle, const TqDeviceInfo& info)
    : handle_(handle),
      device_(make_device(info)),
      fetcher_(std::make_shared<frame_fetcher>(handle)),
      frame_slot_(std::make_unique<callback_slot>(handle, thread_name("frame", handle))),
      imu_slot_(std::make_unique<callback_slot>(handle, thread_name("IMU", handle))),
      status_slot_(std::make_unique<callback_slot>(handle, thread_name("status", handle))) {}

camera::~camera() {
    close_quietly();
}

void camera::require_open(const char* method) const {
    if (closing_.load()) {
        raise_closed(method);
    }
}

void camera::require_outside_callback(const char* method) const {
    if (inside_callback()) {
        throw std::runtime_error(
            std::string("Camera.") + method +
            "() cannot be called from inside a camera callback: it waits for the camera's "
            "threads, callbacks included; call it from another thread");
    }
}

template <typename Call>
int32_t camera::library_call(Call call) {
    const std::optional<int32_t> result = without_gil([&]() -> std::optional<int32_t> {
        std::shared_lock lock(calls_);
        if (closing_.load()) {
            return std::nullopt;
        }
        return call();
    });
    if (!result) {
        throw py::value_error("the camera is closed");
    }
    return *result;
}

void camera::start() {
    require_open("start");
    require_outside_callback("start");
    // The work mode decides whether get_frame triggers first; a failed read
    // means continuous frames, as the samples take it.
    TqIntValue mode{};
    const int32_t read =
        library_call([&] { return DcGetIntValue(handle_, TQ_INT_WORK_MODE, &mode); });
    work_mode_.store(read >= 0 ? mode.cur_value : TQ_WORK_MODE_CONTINUOUS);
    check_result("DcStartStream", library_call([&] { return DcStartStream(handle_); }));
    streaming_.store(true);
}

void camera::stop() {
    require_open("stop");
    require_outside_callback("stop");
    const int32_t result = library_call([&] { return DcStopStream(handle_); });
    check_result("DcStopStream", result);
    streaming_.store(false);
}

void camera::close() {
    if (closing_.load()) {
        return;
    }
    require_outside_callback("close");
    close_quietly();
}

void camera::close_quietly() {
    if (closing_.exchange(true)) {
        return;
    }
    struct results {
        int32_t stop = 0, frame = 0, imu = 0, status = 0, close = 0;
    } r;
    const bool was_streaming = streaming_.exchange(false);
    without_gil([&] {
        // No registration can be under way while the callbacks are removed.
        std::lock_guard callbacks(callbacks_mutex_);
        // The fetcher first: a request in flight is dropped and its waiter
        // told the camera closed. Stopping the stream then ends a frame
        // request that waits for the next frame, and the fetch thread's call
        // returns before the handle is closed.
        fetcher_->stop();
        if (was_streaming) {
            r.stop = DcStopStream(handle_);
        }
        fetcher_->join();
        // Each unregistration returns only when no call of that callback runs
        // any more: the callbacks may take the GIL meanwhile.
        if (frame_registered_) {
            r.frame = DcUnregisterFrameCallback(handle_);
        }
        if (imu_registered_) {
            r.imu = DcUnregisterImuDataCallback(handle_);
        }
        if (status_registered_) {
            r.status = DcUnregisterCameraStatusCallback(handle_);
        }
        std::unique_lock no_call_in_flight(calls_);
        r.close = DcCloseDevice(handle_);
    });
    frame_registered_ = imu_registered_ = status_registered_ = false;
    frame_slot_->fn = py::none();
    imu_slot_->fn = py::none();
    status_slot_->fn = py::none();
    // The camera is closed whatever the library said; what went wrong is
    // reported, not raised.
    const std::pair<const char*, int32_t> steps[] = {{"DcStopStream", r.stop},
                                                     {"DcUnregisterFrameCallback", r.frame},
                                                     {"DcUnregisterImuDataCallback", r.imu},
                                                     {"DcUnregisterCameraStatusCallback", r.status},
                                                     {"DcCloseDevice", r.close}};
    for (const auto& [operation, code] : steps) {
        if (code == 0) {
            continue;
        }
        try {
            warn_result(operation, code);
        } catch (py::error_already_set& error) {
            // Warnings turned into errors cannot leave a destructor or atexit.
            error.discard_as_unraisable("tqcamera.Camera.close");
        }
    }
}

py::object camera::get_frame(std::optional<double> timeout, bool points, bool xyz) {
    require_open("get_frame");
    require_outside_callback("get_frame");
    if (timeout && (std::isnan(*timeout) || *timeout < 0)) {
        throw py::value_error("get_frame(): timeout must be None or a number of seconds >= 0");
    }
    if (frame_registered_) {
        // The camera hands its frames to the callback: a wait would never end.
        throw std::runtime_error(
            "Camera.get_frame(): the camera's frames go to the on_frame callback; remove it "
            "with on_frame(None) first");
    }
    std::optional<clock::time_point> deadline;
    if (timeout && std::isfinite(*timeout) && *timeout < 1e9) {
        deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>(*timeout));
    }
    // Our own reference: close() on another thread stops the fetcher, and it
    // must outlive this wait.
    const std::shared_ptr<frame_fetcher> fetcher = fetcher_;
    const bool trigger = work_mode_.load() == TQ_WORK_MODE_SOFT_TRIGGER;
    if (!fetcher->request(copy_options{points, xyz}, trigger)) {
        require_open("get_frame");
        throw std::runtime_error(
            "Camera.get_frame() is already waiting for a frame of this camera on another thread");
    }
    for (;;) {
        auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(wait_slice);
        if (deadline) {
            slice = std::min(slice, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::max(*deadline - clock::now(), clock::duration(0))));
        }
        const auto state = without_gil([&] { return fetcher->wait_for(slice); });
        if (state == frame_fetcher::wait_state::ready) {
            break;
        }
        if (state == frame_fetcher::wait_state::stopped) {
            if (shutting_down()) {
                // The interpreter is exiting and closed the camera under a
                // (daemon) thread: it waits on without the GIL, as a thread
                // blocked in a read would, until the process ends.
                without_gil([] {
                    for (;;) {
                        std::this_thread::sleep_for(std::chrono::hours(1));
                    }
                });
            }
            throw py::value_error("Camera.get_frame(): the camera was closed while it waited");
        }
        // Ctrl-C (or any signal handler that raises) ends the wait here.
        if (PyErr_CheckSignals() != 0) {
            fetcher->abandon();
            throw py::error_already_set();
        }
        if (deadline && clock::now() >= *deadline) {
            fetcher->abandon();
            PyErr_Format(PyExc_TimeoutError, "Camera.get_frame(): no frame within %g s", *timeout);
            throw py::error_already_set();
        }
    }
    fetch_result result = fetcher->take();
    for (const auto& [operation, code] : result.warnings) {
        warn_result(operation, code);
    }
    if (!result.has_frame) {
        throw camera_error(result.operation, result.code);
    }
    if (!usable_frame_state(result.frame.state)) {
        throw camera_error("frame_state", result.frame.state);
    }
    return make_frame(std::move(result.frame));
}

void camera::trigger() {
    require_open("trigger");
    check_result("DcSetCmd(TQ_CMD_SOFT_TRIGGER)",
                 library_call([&] { return DcSetCmd(handle_, TQ_CMD_SOFT_TRIGGER); }));
}

bool camera::get_bool(int32_t id) {
    require_open("get_bool");
    bool value = false;
    check_result("DcGetBoolValue",
                 library_call([&] { return DcGetBoolValue(handle_, id, &value); }));
    return value;
}

void camera::set_bool(int32_t id, bool value) {
    require_open("set_bool");
    check_result("DcSetBoolValue",
                 library_call([&] { return DcSetBoolValue(handle_, id, value); }));
}

int32_t camera::get_int(int32_t id) {
    require_open("get_int");
    TqIntValue value{};
    check_result("DcGetIntValue", library_call([&] { return DcGetIntValue(handle_, id, &value); }));
    return value.cur_value;
}

void camera::set_int(int32_t id, int32_t value) {
    require_open("set_int");
    const int32_t result = library_call([&] { return DcSetIntValue(handle_, id, value); });
    if (result >= 0 && id == TQ_INT_WORK_MODE) {
        work_mode_.store(value);
    }
    check_result("DcSetIntValue", result);
}

float camera::get_float(int32_t id) {
    require_open("get_float");
    TqFloatValue value{};
    check_result("DcGetFloatValue",
                 library_call([&] { return DcGetFloatValue(handle_, id, &value); }));
    return value.cur_value;
}

std::optional<py::str> camera::get_string(int32_t id) {
    require_open("get_string");
    // The library's text is copied before another call can replace it.
    std::optional<std::string> text;
    const int32_t result = library_call([&] {
        char* value = nullptr;
        const int32_t code = DcGetStringValue(handle_, id, &value);
        if (code >= 0 && value != nullptr) {
            text.emplace(value);
        }
        return code;
    });
    check_result("DcGetStringValue", result);
    if (!text) {
        return std::nullopt;
    }
    return bounded_str(text->data(), text->size());
}

void camera::set_string(int32_t id, const std::string& value) {
    require_open("set_string");
    require_no_nul(value, "the value");
    check_result("DcSetStringValue",
                 library_call([&] { return DcSetStringValue(handle_, id, value.c_str()); }));
}

int32_t camera::special_control(const std::string& command, int32_t value) {
    require_open("special_control");
    require_no_nul(command, "the command");
    int32_t argument = value;
    check_result("DcSpecialControl", library_call([&] {
                     return DcSpecialControl(handle_, command.c_str(), &argument);
                 }));
    return argument;
}

void camera::save_xyz(const std::filesystem::path& path) {
    require_open("save_xyz");
    const std::string name = path.string();
    require_no_nul(name, "the file name");
    check_result("DcSaveXYZ", library_call([&] { return DcSaveXYZ(handle_, name.c_str()); }));
}

template <typename Register, typename Unregister>
void camera::set_callback(callback_slot& slot, bool& registered, py::object fn, const char* name,
                          Register reg, Unregister unreg) {
    require_open(name);
    require_outside_callback(name);
    if (!fn.is_none() && !PyCallable_Check(fn.ptr())) {
        throw py::type_error(std::string("Camera.") + name +
                             "(): expected a callable or None, got " +
                             std::string(py::str(py::type::of(fn).attr("__name__"))));
    }
    std::unique_lock changing(callbacks_mutex_, std::defer_lock);
    without_gil([&] { changing.lock(); });
    if (fn.is_none()) {
        if (!registered) {
            return;
        }
        const int32_t result = library_call([&] { return unreg(handle_); });
        if (result >= 0) {
            registered = false;
            slot.fn = py::none();  // no call follows a successful unregistration
        }
        check_result(name, result);
        return;
    }
    // A callback that is registered already only changes its callable; a call
    // running now keeps the one it started with.
    slot.fn = fn;
    if (registered) {
        return;
    }
    const int32_t result = library_call([&] { return reg(handle_, &slot); });
    if (result < 0) {
        slot.fn = py::none();
    } else {
        registered = true;
    }
    check_result(name, result);
}

void camera::on_frame(py::object fn, bool points, bool xyz) {
    frame_slot_->points.store(points);
    frame_slot_->xyz.store(xyz);
    set_callback(
        *frame_slot_, frame_registered_, std::move(fn), "on_frame",
        [](uint64_t h, callback_slot* s) {
            return DcRegisterFrameCallback(h, frame_trampoline, s);
        },
        [](uint64_t h) { return DcUnregisterFrameCallback(h); });
}

void camera::on_imu(py::object fn) {
    set_callback(
        *imu_slot_, imu_registered_, std::move(fn), "on_imu",
        [](uint64_t h, callback_slot* s) {
            return DcRegisterImuDataCallback(h, imu_trampoline, s);
        },
        [](uint64_t h) { return DcUnregisterImuDataCallback(h); });
}

void camera::on_status(py::object fn) {
    set_callback(
        *status_slot_, status_registered_, std::move(fn), "on_status",
        [](uint64_t h, callback_slot* s) {
            return DcRegisterCameraStatusCallback(h, status_trampoline, s);
        },
        [](uint64_t h) { return DcUnregisterCameraStatusCallback(h); });
}

}  // namespace tqcamera
