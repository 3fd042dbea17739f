// The _tqcamera extension module: the functions of the camera library's C
// interface as Python functions and classes (the package tqcamera re-exports
// them; the stubs in tqcamera/_tqcamera.pyi describe them). The library-wide
// calls and the list of open cameras that is closed when the interpreter
// exits live here; runs on Python threads holding the GIL.
#include "callbacks.h"
#include "camera.h"
#include "errors.h"
#include "gil.h"
#include "python_records.h"
#include "records.h"

#include <TqCameraApi.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace tqcamera {

namespace {

// Every camera opened in this process; closed at interpreter exit. Touched
// under the GIL only.
std::vector<std::weak_ptr<camera>> opened;
// One device-list call at a time: the list stays the library's and is valid
// only until the next call.
std::mutex device_list_mutex;

// The list is copied into plain structs with the GIL released; the Python objects are built
// afterwards, when it is held again, since make_device creates str values.
py::list devices() {
    std::vector<TqDeviceInfo> copies;
    const int32_t result = without_gil([&] {
        // Taken after the GIL is released and dropped when the lambda returns, before the GIL is
        // taken back. Waiting here with the GIL held would stall the program's other Python
        // threads for as long as another device-list call runs.
        std::lock_guard lock(device_list_mutex);
        TqDeviceInfo* list = nullptr;
        int32_t count = 0;
        const int32_t code = DcGetDeviceList(&list, &count, 4);
        // A failed call, a null list or a count of 0 leaves copies empty. The copy must be made
        // under the lock, while the library's list is still valid.
        if (code >= 0 && list != nullptr && count > 0) {
            copies.assign(list, list + count);
        }
        return code;
    });
    check_result("DcGetDeviceList", result);
    py::list out;
    for (const TqDeviceInfo& info : copies) {
        out.append(py::cast(make_device(info)));
    }
    return out;
}

// Giving both index and ip is an error, and giving neither opens index 0. The arguments are
// checked before the library is called, so a bad value opens nothing.
std::shared_ptr<camera> open_camera(std::optional<int> index, std::optional<std::string> ip) {
    // close_all_cameras goes over the list once, at exit; a camera opened after that would be
    // missed.
    if (shutting_down()) {
        throw std::runtime_error("tqcamera.open(): the interpreter is shutting down");
    }
    if (index && ip) {
        throw py::value_error("tqcamera.open(): give index or ip, not both");
    }
    int32_t mode = TQ_OPEN_MODE_INDEX;
    std::string parameter;
    if (ip) {
        // The library gets c_str(), which would end at an embedded NUL and name a different
        // address than the caller gave.
        if (ip->empty() || ip->find('\0') != std::string::npos) {
            throw py::value_error("tqcamera.open(): ip must be a non-empty text without NUL");
        }
        mode = TQ_OPEN_MODE_IP;
        parameter = *ip;
    } else {
        if (index.value_or(0) < 0) {
            throw py::value_error("tqcamera.open(): index must be 0 or more");
        }
        // The library takes the index as text: index 2 becomes "2", and a missing index becomes
        // "0".
        parameter = std::to_string(index.value_or(0));
    }
    uint64_t handle = 0;
    TqDeviceInfo info{};
    const int32_t result =
        without_gil([&] { return DcOpenDevice(mode, parameter.c_str(), &handle, &info); });
    // Reconnecting is no failure: the camera is open and comes back by itself.
    if (result < 0 && result != TQ_E_RECONNECTING) {
        throw camera_error("DcOpenDevice", result);
    }
    // The handle is owned through this object from here on; Python shares it, and the list below
    // refers to it weakly.
    auto opened_camera = std::make_shared<camera>(handle, info);
    // Entries of destroyed cameras are dropped on each open, so the list does not grow with the
    // number of opens. Weak entries keep the list from holding a camera alive.
    std::erase_if(opened, [](const std::weak_ptr<camera>& c) { return c.expired(); });
    opened.push_back(opened_camera);
    // Zero is plain success. A positive code or TQ_E_RECONNECTING goes to warn_result, and the
    // camera is still returned unless that call throws.
    if (result != 0) {
        warn_result("DcOpenDevice", result);
    }
    return opened_camera;
}

// Registered with atexit: runs before the interpreter finalises, while
// threads can still take the GIL, so every callback has returned and no
// library thread will ask for the GIL again.
void close_all_cameras() {
    // Must come before the loop, so that callbacks are already stopped when the cameras are
    // closed.
    stop_callbacks_for_shutdown();
    for (const std::weak_ptr<camera>& weak : opened) {
        // lock() gives nothing for a destroyed camera; otherwise the shared_ptr keeps it alive
        // during close(). A camera the program closed but still refers to is closed again here, so
        // close() has to accept a second call.
        if (const std::shared_ptr<camera> c = weak.lock()) {
            c->close();
        }
    }
    opened.clear();
}

// For settings of the whole library rather than of one camera: the call runs without the GIL, and
// check_result sees its code once the GIL is back.
void library_wide(const char* operation, int32_t (*call)(int32_t), int32_t value) {
    check_result(operation, without_gil([&] { return call(value); }));
}

// A separate helper because a pointer to a function taking bool does not convert to one taking
// int32_t.
void library_wide_bool(const char* operation, int32_t (*call)(bool), bool value) {
    check_result(operation, without_gil([&] { return call(value); }));
}

// The text is that of a Python tuple, such as (0.5, 0.0, 9.75). The floats are widened to double
// first, so 0.1f shows as 0.10000000149011612.
template <typename T>
std::string float_tuple(const T& t) {
    return std::string(py::str(py::cast(t)));
}

}  // namespace

}  // namespace tqcamera

// Runs at import. Registering the record classes is also what lets py::cast turn the C++ records
// into Python objects: a record type without a class here would fail at the cast, not at compile
// time.
PYBIND11_MODULE(_tqcamera, m) {
    using namespace tqcamera;
    m.doc() = "The camera library's C interface (the package tqcamera re-exports it).";
    register_errors(m);

    py::class_<device_record>(m, "Device", "One camera of the device list.")
        .def_readonly("id", &device_record::id)
        .def_readonly("ip", &device_record::ip)
        .def_readonly("serial", &device_record::serial)
        .def_readonly("firmware", &device_record::firmware)
        .def_readonly("algorithm_version", &device_record::algorithm_version)
        .def_readonly("model", &device_record::model)
        .def_readonly("handle", &device_record::handle)
        .def("__repr__", [](const device_record& d) {
            // repr() quotes and escapes the texts, so an empty serial shows as ''.
            return "Device(id=" + std::string(py::repr(d.id)) +
                   ", ip=" + std::string(py::repr(d.ip)) +
                   ", serial=" + std::string(py::repr(d.serial)) +
                   ", firmware=" + std::string(py::repr(d.firmware)) +
                   ", model=" + std::string(py::repr(d.model)) + ")";
        });

    py::class_<imu_sample>(m, "ImuSample", "One sample of the inertial measurement unit.")
        .def_readonly("timestamp", &imu_sample::timestamp)
        .def_readonly("accel", &imu_sample::accel)
        .def_readonly("gyro", &imu_sample::gyro)
        .def("__repr__", [](const imu_sample& s) {
            return "ImuSample(timestamp=" + std::to_string(s.timestamp) +
                   ", accel=" + float_tuple(s.accel) + ", gyro=" + float_tuple(s.gyro) + ")";
        });

    py::class_<status_event>(m, "StatusEvent", "A change of a camera's connection or stream.")
        .def_readonly("status", &status_event::status)
        .def_readonly("timestamp", &status_event::timestamp)
        .def("__repr__", [](const status_event& s) {
            return "StatusEvent(status=" + std::to_string(s.status) +
                   ", timestamp=" + std::to_string(s.timestamp) + ")";
        });

    py::class_<pallet_result>(m, "PalletResult", "Pallet recognition's result (metres, radians).")
        .def_readonly("ret", &pallet_result::ret)
        .def_readonly("x", &pallet_result::x)
        .def_readonly("y", &pallet_result::y)
        .def_readonly("yaw", &pallet_result::yaw)
        .def("__repr__", [](const pallet_result& p) {
            // Python's repr keeps small values readable; std::to_string would print six decimals
            // and show 0.0000004 as 0.000000.
            return "PalletResult(ret=" + std::to_string(p.ret) +
                   ", x=" + std::string(py::repr(py::float_(p.x))) +
                   ", y=" + std::string(py::repr(py::float_(p.y))) +
                   ", yaw=" + std::string(py::repr(py::float_(p.yaw))) + ")";
        });

    py::class_<obstacle_box>(m, "ObstacleBox", "One obstacle found (metres).")
        .def_readonly("width", &obstacle_box::width)
        .def_readonly("height", &obstacle_box::height)
        .def_readonly("depth", &obstacle_box::depth)
        .def_readonly("center", &obstacle_box::center)
        .def_readonly("type_idx", &obstacle_box::type_idx)
        .def_readonly("prev_id", &obstacle_box::prev_id)
        .def_readonly("box_2d", &obstacle_box::box_2d)
        .def_readonly("type_name_len", &obstacle_box::type_name_len)
        .def_readonly("type_name", &obstacle_box::type_name);

    py::class_<obstacle_result>(m, "ObstacleResult", "Obstacle avoidance's result (metres).")
        .def_readonly("state", &obstacle_result::state)
        .def_readonly("ground_plane", &obstacle_result::ground_plane)
        .def_readonly("number_3d", &obstacle_result::number_3d)
        .def_readonly("points", &obstacle_result::points)
        .def_readonly("colors", &obstacle_result::colors)
        .def_readonly("number_box", &obstacle_result::number_box)
        .def_readonly("boxes", &obstacle_result::boxes);

    // The array attributes are Python objects already, so reading one twice gives the same numpy
    // array, without a copy. Parts the frame did not have read as None.
    py::class_<frame_record>(m, "Frame", "One frame; every array owns its memory.")
        .def_readonly("state", &frame_record::state)
        .def_readonly("handle", &frame_record::handle)
        .def_readonly("depth", &frame_record::depth)
        .def_readonly("amplitude", &frame_record::amplitude)
        .def_readonly("rgb", &frame_record::rgb)
        .def_readonly("depth_timestamp", &frame_record::depth_timestamp)
        .def_readonly("amplitude_timestamp", &frame_record::amplitude_timestamp)
        .def_readonly("rgb_timestamp", &frame_record::rgb_timestamp)
        .def_readonly("depth_frame_id", &frame_record::depth_frame_id)
        .def_readonly("amplitude_frame_id", &frame_record::amplitude_frame_id)
        .def_readonly("rgb_frame_id", &frame_record::rgb_frame_id)
        .def_readonly("points", &frame_record::points)
        .def_readonly("cloud", &frame_record::cloud)
        .def_readonly("xyz", &frame_record::xyz)
        .def_readonly("app_result_kind", &frame_record::app_result_kind)
        .def_readonly("pallet", &frame_record::pallet)
        .def_readonly("obstacle", &frame_record::obstacle)
        .def("__repr__", [](const frame_record& f) {
            auto id = [](const std::optional<int32_t>& v) {
                return v ? std::to_string(*v) : std::string("None");
            };
            return "Frame(state=" + std::to_string(f.state) +
                   ", depth_frame_id=" + id(f.depth_frame_id) +
                   ", amplitude_frame_id=" + id(f.amplitude_frame_id) +
                   ", rgb_frame_id=" + id(f.rgb_frame_id) + ")";
        });

    // The shared_ptr holder matches what open_camera returns and what the weak entries in opened
    // observe, so they all share one reference count.
    py::class_<camera, std::shared_ptr<camera>>(m, "Camera", "One open camera.")
        .def_property_readonly("handle", &camera::handle)
        .def_property_readonly("device", &camera::device)
        .def_property_readonly("closed", &camera::closed)
        .def_property_readonly("streaming", &camera::streaming)
        .def("start", &camera::start)
        .def("stop", &camera::stop)
        .def("close", &camera::close)
        .def("__enter__", [](std::shared_ptr<camera> self) { return self; })
        .def("__exit__",
             [](camera& self, py::object, py::object, py::object) {
                 // Closes whether or not the with block failed; returning False lets an exception
                 // from the block carry on.
                 self.close();
                 return false;
             })
        .def("get_frame", &camera::get_frame, "timeout"_a = py::none(), py::kw_only(),
             "points"_a = false, "xyz"_a = false)
        .def("trigger", &camera::trigger)
        .def("get_bool", &camera::get_bool, "id"_a)
        .def("set_bool", &camera::set_bool, "id"_a, "value"_a)
        .def("get_int", &camera::get_int, "id"_a)
        .def("set_int", &camera::set_int, "id"_a, "value"_a)
        .def("get_float", &camera::get_float, "id"_a)
        .def("get_string", &camera::get_string, "id"_a)
        .def("set_string", &camera::set_string, "id"_a, "value"_a)
        .def("special_control", &camera::special_control, "command"_a, "value"_a = 0)
        .def("save_xyz", &camera::save_xyz, "path"_a)
        .def("on_frame", &camera::on_frame, "fn"_a, py::kw_only(), "points"_a = false,
             "xyz"_a = false)
        .def("on_imu", &camera::on_imu, "fn"_a)
        .def("on_status", &camera::on_status, "fn"_a)
        .def("__repr__", [](const camera& c) {
            return std::string("<tqcamera.Camera ") + std::string(py::str(c.device().ip)) +
                   (c.closed() ? " closed>" : " open>");
        });

    m.def("devices", &devices);
    // None as the default lets open_camera tell an omitted index from index 0: open(0, ip=...) is
    // refused, open(ip=...) is not.
    m.def("open", &open_camera, "index"_a = py::none(), py::kw_only(), "ip"_a = py::none());
    m.def("api_version", [] {
        const char* text = without_gil([] { return DcGetApiVersion(); });
        // A null text becomes an empty str. With strlen as the width, bounded_str decodes the
        // whole text and escapes bytes that are not UTF-8.
        return text == nullptr ? py::str("") : bounded_str(text, std::strlen(text));
    });
    m.def("error_text", &library_text, "code"_a);
    m.def(
        "set_info_output",
        [](int32_t level, bool enabled, const std::string& path, int32_t mode) {
            if (path.find('\0') != std::string::npos) {
                throw py::value_error("set_info_output(): path must not contain a NUL character");
            }
            check_result("DcSetInfoOutput", without_gil([&] {
                             return DcSetInfoOutput(level, enabled, path.c_str(), mode);
                         }));
        },
        "level"_a = 1, "enabled"_a = true, "path"_a = "", "mode"_a = 0);
    // Takes the handle from a Device record, not from a Camera. The level is passed by pointer,
    // hence the local copy; what the library leaves in it is not handed back.
    m.def(
        "set_privilege",
        [](const device_record& device, int32_t level) {
            int32_t argument = level;
            check_result("DcSpecialControl(TqSetPrivilege)", without_gil([&] {
                             return DcSpecialControl(device.handle, "TqSetPrivilege", &argument);
                         }));
        },
        "device"_a, "level"_a = 1);
    // This setter and those below check no range themselves; a value the library refuses shows up
    // in its result code.
    m.def(
        "set_gpu_enabled", [](bool on) { library_wide_bool("DcSetGpuEnable", DcSetGpuEnable, on); },
        "enabled"_a);
    m.def(
        "set_ptp_enabled", [](bool on) { library_wide_bool("DcSetPtpEnable", DcSetPtpEnable, on); },
        "enabled"_a);
    m.def(
        "set_jpeg_decode_method",
        [](int32_t v) { library_wide("DcSetJpegDecodeMethod", DcSetJpegDecodeMethod, v); },
        "method"_a);
    m.def(
        "set_parallel_threads",
        [](int32_t v) { library_wide("DcSetParallelThread", DcSetParallelThread, v); },
        "threads"_a);
    m.def(
        "set_max_log_files", [](int32_t v) { library_wide("DcSetMaxLogFile", DcSetMaxLogFile, v); },
        "files"_a);
    m.def(
        "set_max_log_file_size",
        [](int32_t v) { library_wide("DcSetMaxLogFileSize", DcSetMaxLogFileSize, v); }, "bytes"_a);

    m.def("_close_all_cameras", &close_all_cameras);
    // atexit runs handlers in reverse order of registration, so those the program adds after
    // importing this module still find its cameras open.
    py::module_::import("atexit").attr("register")(m.attr("_close_all_cameras"));
}
