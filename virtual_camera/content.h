// What the virtual cameras see and compute: the synthetic scene, the on-camera
// algorithms, IMU samples, and the files the library writes. Pure functions of
// time and camera index, so frames are reproducible and testable.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

// Size and element type of one stream. `type` is an element type code
// (0 8-bit, 2 16-bit, 5 float); `channels` values per pixel.
struct stream_shape {
    int32_t width = 640;
    int32_t height = 480;
    int32_t type = 2;
    int32_t channels = 1;
};

// Bytes of one image of this shape (0 for a shape that has no valid size).
std::size_t image_bytes(const stream_shape& shape);

// The scene at time `t` seconds for camera `camera_index`: a floor, a back wall
// and a box moving across the floor, seen through a pinhole camera.
// Each renderer fills `out` (image_bytes(shape) bytes, rows packed) with the
// stream in its element type; any element type code is honoured (values are
// converted); 3-channel output for RGB, every channel equal for the others.
void render_depth(double t, int camera_index, const stream_shape& shape, void* out);  // mm
void render_amplitude(double t, int camera_index, const stream_shape& shape, void* out);
void render_rgb(double t, int camera_index, const stream_shape& shape, void* out);
// Per-pixel XYZ of the depth image: width * height * 3 floats, row-major, millimetres.
void render_xyz(double t, int camera_index, int32_t width, int32_t height, float* out);
// The point cloud of the same frame, one point per valid depth pixel.
void render_point_cloud(double t, int camera_index, int32_t width, int32_t height,
                        std::vector<TqCloudPoint>& out);

// The same outputs computed from a 16-bit depth image in millimetres (and its
// amplitude image, null for intensity 0), e.g. a recorded one, through the
// same pinhole model: a frame's XYZ image and cloud equal those of its depth.
void xyz_from_depth(const uint16_t* depth, int32_t width, int32_t height, float* out);
void point_cloud_from_depth(const uint16_t* depth, const uint16_t* amplitude, int32_t width,
                            int32_t height, int camera_index, std::vector<TqCloudPoint>& out);

// Obstacle avoidance result of the scene at time t. `output`'s array pointers
// point into `points` and `boxes` (the caller keeps the three together).
struct obstacle_result {
    TqObstacleOutput output{};
    std::vector<TqObstaclePoint> points;
    std::vector<TqObstacleBox> boxes;
};
void compute_obstacles(double t, int camera_index, obstacle_result& out);

// Pallet recognition result of the scene at time t (changes from frame to frame).
TqPalletOutput compute_pallet(double t, int camera_index);

// "GetObstacleIO": reflects the obstacle mode (0..4) and the nearest obstacle.
int32_t obstacle_io(double t, int camera_index, int32_t obstacle_mode);

// One IMU sample at time t seconds: gravity plus a slow rotation.
TqImuData imu_sample(double t, int camera_index, int64_t timestamp_us);

// Writes a zip archive at `path` holding the camera's log text. False with a
// reason in `error` when the archive cannot be written.
bool write_log_archive(const std::string& path, const std::string& log_text, std::string& error);

// Writes the XYZ image (width * height * 3 floats) as a valid PCD file.
bool write_xyz_pcd(const std::string& path, const float* xyz, int32_t width, int32_t height);

}  // namespace vcam
