// camera: one open camera as Python sees it (tqcamera.Camera). It owns the
// camera handle from a successful DcOpenDevice to DcCloseDevice, the frame
// fetcher, and the three callback slots.
//
// Threads: any Python thread calls its methods (holding the GIL, which every
// library call releases); the fetch thread and the library's callback
// threads act on it through frame_fetcher and callback_slot. Every library
// call holds calls_ shared; close() holds it exclusively for DcCloseDevice
// alone, after the fetcher and the callbacks have ended, so no call is in
// flight when the handle is closed. closing_ is set first and makes every
// later call fail at once.
#pragma once

#include "callbacks.h"
#include "frame_fetcher.h"
#include "records.h"

#include <TqCameraApi.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tqcamera {

namespace py = pybind11;

class camera {
  public:
    camera(uint64_t handle, const TqDeviceInfo& info);
    // Closes the camera if it is still open; never raises.
    ~camera();
    camera(const camera&) = delete;
    camera& operator=(const camera&) = delete;

    uint64_t handle() const { return handle_; }
    const device_record& device() const { return device_; }
    bool closed() const { return closing_.load(); }
    bool streaming() const { return streaming_.load(); }

    void start();
    void stop();
    // Stops the stream, ends the fetcher and the callbacks, closes the handle.
    // Safe to call twice; library failures on the way become warnings.
    void close();

    py::object get_frame(std::optional<double> timeout, bool points, bool xyz);
    void trigger();

    bool get_bool(int32_t id);
    void set_bool(int32_t id, bool value);
    int32_t get_int(int32_t id);
    void set_int(int32_t id, int32_t value);
    float get_float(int32_t id);
    std::optional<py::str> get_string(int32_t id);
    void set_string(int32_t id, const std::string& value);
    int32_t special_control(const std::string& command, int32_t value);
    void save_xyz(const std::filesystem::path& path);

    void on_frame(py::object fn, bool points, bool xyz);
    void on_imu(py::object fn);
    void on_status(py::object fn);

  private:
    // Runs `call` (a library call returning its result) with the GIL released
    // and calls_ held shared; raises ValueError when the camera is closed.
    template <typename Call>
    int32_t library_call(Call call);
    void require_open(const char* method) const;
    void require_outside_callback(const char* method) const;
    // Registers or unregisters one kind of callback.
    template <typename Register, typename Unregister>
    void set_callback(callback_slot& slot, bool& registered, py::object fn, const char* name,
                      Register reg, Unregister unreg);
    void close_quietly();

    const uint64_t handle_;
    device_record device_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> streaming_{false};
    std::atomic<int32_t> work_mode_{TQ_WORK_MODE_CONTINUOUS};
    std::shared_mutex calls_;
    std::shared_ptr<frame_fetcher> fetcher_;
    // The library keeps pointers to these between registration and
    // unregistration: they never move.
    std::unique_ptr<callback_slot> frame_slot_, imu_slot_, status_slot_;
    // Held (without the GIL) while a callback is registered or removed.
    std::mutex callbacks_mutex_;
    bool frame_registered_ = false, imu_registered_ = false, status_registered_ = false;
};

}  // namespace tqcamera
