// python_records: each array is laid over a byte_buffer whose ownership passes
// to a capsule, the array's base; numpy frees the buffer with the last array
// (or view) that uses it.
#include "python_records.h"

#include "errors.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <vector>

namespace tqcamera {

namespace {

// numpy type characters of the element depth codes 0..7 (little-endian).
constexpr const char* element_dtypes[8] = {"u1", "i1", "<u2", "<i2", "<i4", "<f4", "<f8", "<f2"};

// An array over `buffer`, which it takes over.
py::array owning_array(py::dtype dtype, std::vector<py::ssize_t> shape, byte_buffer&& buffer) {
    // Read before release(), which takes the block away from the buffer. Passing the capsule as
    // the base makes numpy use the memory in place; without a base, pybind11 would copy it.
    uint8_t* data = buffer.data();
    py::capsule owner(buffer.release(), [](void* block) { byte_buffer::free_block(block); });
    return py::array(std::move(dtype), std::move(shape), data, owner);
}

// Gives None for an image that is missing or has no pixels. A single channel gets no axis of its
// own: 480 x 640 with 1 channel has shape (480, 640), with 3 channels (480, 640, 3). The pixels
// are moved out, so an image can be converted once.
py::object image_array(std::optional<image_copy>& image) {
    if (!image || !image->pixels) {
        return py::none();
    }
    std::vector<py::ssize_t> shape = {image->height, image->width};
    if (image->channels != 1) {
        shape.push_back(image->channels);
    }
    // The mask keeps the index inside the eight-entry table; code 2, for example, gives "<u2".
    return owning_array(py::dtype(element_dtypes[image->element_type & 7]), std::move(shape),
                        std::move(image->pixels));
}

// Makes the value None in Python for a stream the frame lacked, so that a real 0 can be told from
// no value.
template <typename T>
std::optional<T> if_present(const stream_copy& stream, std::optional<T> value) {
    return stream.present ? value : std::nullopt;
}

// TqCloudPoint as a numpy record, byte for byte.
py::dtype cloud_dtype() {
    // Built on first use and then kept for the life of the process: release() gives up the
    // reference, so no destructor touches a Python object after the interpreter is gone.
    static PyObject* dtype = [] {
        py::dict fields;
        fields["names"] = py::make_tuple("x", "y", "z", "intensity", "time", "index", "row", "col");
        fields["formats"] = py::make_tuple("<f4", "<f4", "<f4", "<u4", "<i4", "u1", "<u2", "<u2");
        // Offsets and item size come from the struct itself, so numpy steps over its padding
        // instead of packing the fields together.
        fields["offsets"] =
            py::make_tuple(offsetof(TqCloudPoint, x), offsetof(TqCloudPoint, y),
                           offsetof(TqCloudPoint, z), offsetof(TqCloudPoint, intensity),
                           offsetof(TqCloudPoint, time), offsetof(TqCloudPoint, index),
                           offsetof(TqCloudPoint, row), offsetof(TqCloudPoint, col));
        fields["itemsize"] = sizeof(TqCloudPoint);
        return py::dtype::from_args(fields).release().ptr();
    }();
    return py::reinterpret_borrow<py::dtype>(dtype);
}

// The records are read before their buffer moves into out.cloud. cloud.points must hold
// cloud.count whole records, as the loop trusts the count. Record 2 fills xyz[6] to xyz[8].
void set_cloud(cloud_copy& cloud, frame_record& out) {
    const auto n = static_cast<py::ssize_t>(cloud.count);
    // x, y, z side by side, copied from the records before they move to numpy.
    py::array_t<float> points({n, py::ssize_t{3}});
    float* xyz = points.mutable_data();
    const auto* records = reinterpret_cast<const TqCloudPoint*>(cloud.points.data());
    for (py::ssize_t i = 0; i < n; ++i) {
        xyz[3 * i] = records[i].x;
        xyz[3 * i + 1] = records[i].y;
        xyz[3 * i + 2] = records[i].z;
    }
    out.points = std::move(points);
    out.cloud = owning_array(cloud_dtype(), {n}, std::move(cloud.points));
}

obstacle_result make_obstacle(const obstacle_copy& copy) {
    obstacle_result out;
    out.state = copy.state;
    // A default py::object refers to no Python object at all, so these are set to None before the
    // early return can hand them out.
    out.points = py::none();
    out.colors = py::none();
    out.boxes = py::none();
    // With a non-zero state the remaining fields are not taken over: the plane stays empty, the
    // counts stay 0 and the arrays stay None.
    if (copy.state != 0) {
        return out;
    }
    const TqGroundPlane& plane = copy.ground_plane;
    out.ground_plane = std::make_tuple(plane.a, plane.b, plane.c, plane.d);
    out.number_3d = copy.number_3d;
    // None means the library gave no points; points that were given but are empty become arrays of
    // shape (0, 3).
    if (copy.has_points) {
        const auto n = static_cast<py::ssize_t>(copy.points.size());
        py::array_t<float> points({n, py::ssize_t{3}});
        py::array_t<uint8_t> colors({n, py::ssize_t{3}});
        float* p = points.mutable_data();
        uint8_t* c = colors.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            const TqObstaclePoint& point = copy.points[static_cast<std::size_t>(i)];
            p[3 * i] = point.x;
            p[3 * i + 1] = point.y;
            p[3 * i + 2] = point.z;
            c[3 * i] = point.r;
            c[3 * i + 1] = point.g;
            c[3 * i + 2] = point.b;
        }
        out.points = std::move(points);
        out.colors = std::move(colors);
    }
    out.number_box = copy.number_box;
    if (copy.has_boxes) {
        py::list boxes;
        for (const obstacle_box_copy& b : copy.boxes) {
            obstacle_box box;
            box.width = b.width;
            box.height = b.height;
            box.depth = b.depth;
            box.center = std::make_tuple(b.center[0], b.center[1], b.center[2]);
            box.type_idx = b.type_idx;
            box.prev_id = b.prev_id;
            box.box_2d = std::make_tuple(b.box_2d[0], b.box_2d[1], b.box_2d[2], b.box_2d[3]);
            box.type_name_len = b.type_name_len;
            // The name is read by the width of its field, not by type_name_len, which is passed on
            // as delivered.
            box.type_name = bounded_str(b.type_name.data(), b.type_name.size());
            boxes.append(py::cast(std::move(box)));
        }
        out.boxes = std::move(boxes);
    }
    return out;
}

}  // namespace

// memchr with the width is used because a field filled to its end has no NUL: "cam" in an 8-byte
// field gives length 3, eight characters without a NUL give 8.
py::str bounded_str(const char* field, std::size_t width) {
    const auto* end = static_cast<const char*>(std::memchr(field, '\0', width));
    const std::size_t length = end == nullptr ? width : static_cast<std::size_t>(end - field);
    PyObject* s = PyUnicode_DecodeUTF8(field, static_cast<Py_ssize_t>(length), "backslashreplace");
    if (s == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(s);
}

// The problems are reported first; if warn_problem throws, no frame is made. Pixel buffers are
// moved out of the frame as the arrays are built, which is why it is taken as an rvalue.
py::object make_frame(owned_frame&& frame) {
    for (const std::string& problem : frame.problems) {
        warn_problem("copying a frame", problem);
    }
    frame_record out;
    out.state = frame.state;
    out.handle = frame.handle;
    out.depth = image_array(frame.depth.image);
    out.amplitude = image_array(frame.amplitude.image);
    out.rgb = image_array(frame.rgb.image);
    // A timestamp is a plain value and is wrapped to fit if_present; the frame ids below are
    // optional already, so a stream that is present can still have None as its id.
    out.depth_timestamp = if_present(frame.depth, std::optional(frame.depth.sensor_timestamp));
    out.amplitude_timestamp =
        if_present(frame.amplitude, std::optional(frame.amplitude.sensor_timestamp));
    out.rgb_timestamp = if_present(frame.rgb, std::optional(frame.rgb.sensor_timestamp));
    out.depth_frame_id = if_present(frame.depth, frame.depth.frame_id);
    out.amplitude_frame_id = if_present(frame.amplitude, frame.amplitude.frame_id);
    out.rgb_frame_id = if_present(frame.rgb, frame.rgb.frame_id);
    out.points = py::none();
    out.cloud = py::none();
    if (frame.cloud) {
        set_cloud(*frame.cloud, out);
    }
    out.xyz = image_array(frame.xyz);
    out.app_result_kind = frame.app_result_kind;
    out.pallet = py::none();
    out.obstacle = py::none();
    if (frame.pallet) {
        const TqPalletOutput& p = *frame.pallet;
        out.pallet = py::cast(pallet_result{p.ret, p.x, p.y, p.yaw});
    }
    if (frame.obstacle) {
        out.obstacle = py::cast(make_obstacle(*frame.obstacle));
    }
    return py::cast(std::move(out));
}

// sizeof gives the width of each array member, so a text field whose size changes in the library's
// header is still read within its bounds.
device_record make_device(const TqDeviceInfo& info) {
    device_record d;
    d.id = bounded_str(info.id, sizeof info.id);
    d.ip = bounded_str(info.ip, sizeof info.ip);
    d.serial = bounded_str(info.sn, sizeof info.sn);
    d.firmware = bounded_str(info.firmware_ver, sizeof info.firmware_ver);
    d.algorithm_version = bounded_str(info.img_algor_ver, sizeof info.img_algor_ver);
    d.model = bounded_str(info.name, sizeof info.name);
    d.handle = info.handle;
    return d;
}

imu_sample make_imu_sample(const TqImuData& sample) {
    return imu_sample{sample.timestamp,
                      std::make_tuple(sample.accel_x, sample.accel_y, sample.accel_z),
                      std::make_tuple(sample.gyro_x, sample.gyro_y, sample.gyro_z)};
}

status_event make_status_event(const TqCameraStatus& status) {
    return status_event{status.status, status.timestamp};
}

}  // namespace tqcamera
