// The geometry behind the synthetic scene, shared by the renderers and the
// on-camera algorithms so that both describe the same world. Internal to the
// virtual camera library.
//
// World frame: origin at the camera's optical centre, x to the right, y down
// towards the floor, z forward along the floor, in millimetres. The camera frame
// (x right, y down, z along the optical axis) is the world frame pitched down by
// camera_pitch_rad about x.
#pragma once

#include <cstdint>

namespace vcam::model {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double camera_height_mm = 1000.0;               // optical centre above the floor
inline constexpr double camera_pitch_rad = 10.0 * pi / 180.0;    // looking down
inline constexpr double horizontal_fov_rad = 70.0 * pi / 180.0;  // for every image size
inline constexpr double wall_distance_mm = 5500.0;               // back wall, along the floor
inline constexpr double wall_height_mm = 2500.0;                 // above the floor
inline constexpr double max_range_mm = 8000.0;                   // farther z-depth reads as 0
inline constexpr double box_width_mm = 800.0;                    // along the box's own x
inline constexpr double box_height_mm = 500.0;
inline constexpr double box_length_mm = 600.0;  // along the box's own z
inline constexpr int algorithm_width = 640;     // image the on-camera
inline constexpr int algorithm_height = 480;    // algorithms work on

struct vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

enum class surface : uint8_t { none = 0, floor = 1, wall = 2, box = 3 };

// Where the moving box stands at time t: centre of its footprint on the floor
// (world x and z) and its rotation about the vertical axis.
struct box_pose {
    double x_mm = 0.0;
    double z_mm = 0.0;
    double yaw_rad = 0.0;
};
box_pose box_at(double t, int camera_index);

// The eight corners of the box in world coordinates; corner i has the box's own
// x, y, z at the plus side for bits 0, 1, 2 of i (y plus is the bottom).
void box_corners(const box_pose& pose, vec3 (&corners)[8]);

vec3 world_to_camera(const vec3& world);
vec3 camera_to_world(const vec3& camera);

// Focal length in pixels of an image `width` pixels wide (square pixels).
double focal_length_px(int width);

// Image position of a camera-frame point: column and row with pixel centres at
// whole numbers. False for a point not in front of the camera.
bool project(const vec3& camera_point, int width, int height, double& col, double& row);

// What one pixel of the frame at time t shows: the same values the renderers write.
struct pixel_sample {
    surface hit = surface::none;
    uint16_t depth_mm = 0;  // camera z-depth, 0 where nothing is hit
    uint16_t amplitude = 0;
    uint8_t bgr[3] = {0, 0, 0};
};
pixel_sample sample_pixel(double t, int camera_index, int width, int height, int row, int col);

// t made safe to compute with: a value that is not finite counts as 0.
double scene_time(double t);

}  // namespace vcam::model
