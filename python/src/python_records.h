// Python values from what was copied out of the library: numpy arrays that
// own their memory, and the records of records.h. Runs on a thread that
// holds the GIL.
#pragma once

#include "frame_copy.h"
#include "records.h"

#include <TqCameraApi.h>
#include <pybind11/pybind11.h>

namespace tqcamera {

namespace py = pybind11;

// The frame as a tqcamera.Frame; its buffers move into numpy arrays (no copy).
// What could not be copied is reported as a CameraWarning.
py::object make_frame(owned_frame&& frame);
device_record make_device(const TqDeviceInfo& info);
imu_sample make_imu_sample(const TqImuData& sample);
status_event make_status_event(const TqCameraStatus& status);

// A text field of fixed width read up to its NUL or its end, as str (bytes
// that are not UTF-8 appear as \xNN escapes).
py::str bounded_str(const char* field, std::size_t width);

}  // namespace tqcamera
