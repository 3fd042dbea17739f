// IMU samples of a virtual camera: the accelerometer feels gravity through the
// camera's downward mounting pitch, the gyroscope a slow swaying yaw of the rig,
// both with a tiny deterministic noise so that consecutive samples differ.
#include "content.h"
#include "scene_model.h"

#include <cmath>

namespace vcam {
namespace {

constexpr double standard_gravity = 9.80665;  // m/s^2
constexpr double yaw_rate_amplitude = 0.05;   // rad/s
constexpr double yaw_period_s = 20.0;
constexpr double accel_noise = 0.02;  // m/s^2, peak
constexpr double gyro_noise = 0.002;  // rad/s, peak

// Noise in [-1, 1], fixed for a given time, camera and axis.
double noise(double t, int camera_index, int axis) {
    uint64_t x = uint64_t(std::llround(t * 1e6)) * 0x9e3779b97f4a7c15ull;
    x ^= (uint64_t(uint32_t(camera_index)) << 8) ^ uint64_t(axis);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return double(x >> 11) * 0x1p-52 - 1.0;
}

}  // namespace

TqImuData imu_sample(double t, int camera_index, int64_t timestamp_us) {
    t = model::scene_time(t);
    // The world's down axis in the camera frame (x right, y down, z forward): the
    // camera looks down by its pitch, so gravity leans towards its z axis.
    const model::vec3 down = model::world_to_camera({0.0, 1.0, 0.0});
    // The rig turns slowly back and forth about the vertical; each camera at its own phase.
    const double phase = t + 3.1 * camera_index;
    const double yaw_rate =
        yaw_rate_amplitude *
        std::sin(2.0 * model::pi * std::fmod(phase, yaw_period_s) / yaw_period_s);
    TqImuData sample{};
    sample.accel_x = float(standard_gravity * down.x + accel_noise * noise(t, camera_index, 0));
    sample.accel_y = float(standard_gravity * down.y + accel_noise * noise(t, camera_index, 1));
    sample.accel_z = float(standard_gravity * down.z + accel_noise * noise(t, camera_index, 2));
    sample.gyro_x = float(yaw_rate * down.x + gyro_noise * noise(t, camera_index, 3));
    sample.gyro_y = float(yaw_rate * down.y + gyro_noise * noise(t, camera_index, 4));
    sample.gyro_z = float(yaw_rate * down.z + gyro_noise * noise(t, camera_index, 5));
    sample.timestamp = timestamp_us;
    return sample;
}

}  // namespace vcam
