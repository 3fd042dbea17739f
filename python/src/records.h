// The records tqcamera hands to Python, as plain C++ values: what a device
// list entry, a frame, an IMU sample, a status change and an application
// result hold once copied out of the library. Built on whichever thread holds
// the GIL; immutable from Python.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace tqcamera {

namespace py = pybind11;

struct device_record {
    py::str id;
    py::str ip;
    py::str serial;
    py::str firmware;
    py::str algorithm_version;
    py::str model;
    uint64_t handle = 0;
};

struct imu_sample {
    int64_t timestamp = 0;                  // microseconds
    std::tuple<float, float, float> accel;  // m/s^2
    std::tuple<float, float, float> gyro;   // rad/s
};

struct status_event {
    int32_t status = 0;
    uint64_t timestamp = 0;
};

struct pallet_result {
    int32_t ret = 0;
    float x = 0, y = 0, yaw = 0;
};

struct obstacle_box {
    float width = 0, height = 0, depth = 0;
    std::tuple<float, float, float> center;
    int32_t type_idx = 0;
    int64_t prev_id = 0;
    std::tuple<float, float, float, float> box_2d;  // x_min, y_min, x_max, y_max
    int32_t type_name_len = 0;
    py::str type_name;
};

struct obstacle_result {
    int32_t state = 0;
    std::optional<std::tuple<float, float, float, float>> ground_plane;  // a, b, c, d
    uint32_t number_3d = 0;
    py::object points;  // N x 3 float32 or None
    py::object colors;  // N x 3 uint8 (r, g, b) or None
    uint32_t number_box = 0;
    py::object boxes;  // list of obstacle_box or None
};

// One frame; every array owns its memory.
struct frame_record {
    int32_t state = 0;
    uint64_t handle = 0;
    py::object depth, amplitude, rgb;
    std::optional<int64_t> depth_timestamp, amplitude_timestamp, rgb_timestamp;
    std::optional<int32_t> depth_frame_id, amplitude_frame_id, rgb_frame_id;
    py::object points, cloud, xyz;
    int32_t app_result_kind = 0;
    py::object pallet, obstacle;
};

}  // namespace tqcamera
