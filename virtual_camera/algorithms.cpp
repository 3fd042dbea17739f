// The on-camera algorithms of a virtual camera, computed from the scene's
// geometry rather than by analysing images: obstacle avoidance (ground plane,
// sample points, the box and the wall), pallet recognition (the box is the
// pallet) and the obstacle IO word. They work on the 640 x 480 image a camera's
// algorithms see, and report lengths in metres in the camera frame (x right,
// y down, z forward).
#include "content.h"
#include "scene_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vcam {
namespace {

using model::algorithm_height;
using model::algorithm_width;

constexpr int box_id = 1;
constexpr int wall_id = 2;
constexpr double wall_thickness_mm = 200.0;
constexpr int box_grid = 5;      // box sample points: up to 5 x 5
constexpr int wall_samples = 8;  // wall sample points along one row
constexpr double near_zone_mm = 1500.0;
constexpr double middle_zone_mm = 2500.0;
constexpr double far_zone_mm = 4000.0;

// How the box appears in the algorithms' image.
struct box_view {
    model::box_pose pose;
    int corners_inside = 0;  // of 8
    bool in_view = false;    // some part of its bounding rectangle is in the image
    double x_min = 0.0;      // bounding rectangle, clipped to the image
    double y_min = 0.0;
    double x_max = 0.0;
    double y_max = 0.0;
    double nearest_mm = 0.0;  // along the floor, to its nearest corner
};

box_view view_box(double t, int camera_index) {
    box_view v;
    v.pose = model::box_at(t, camera_index);
    model::vec3 corners[8];
    model::box_corners(v.pose, corners);
    double lo_col = 1e300;
    double hi_col = -1e300;
    double lo_row = 1e300;
    double hi_row = -1e300;
    v.nearest_mm = 1e300;
    bool all_projected = true;
    for (const model::vec3& corner : corners) {
        v.nearest_mm = std::min(v.nearest_mm, std::hypot(corner.x, corner.z));
        double col = 0.0;
        double row = 0.0;
        if (!model::project(model::world_to_camera(corner), algorithm_width, algorithm_height, col,
                            row)) {
            all_projected = false;
            continue;
        }
        lo_col = std::min(lo_col, col);
        hi_col = std::max(hi_col, col);
        lo_row = std::min(lo_row, row);
        hi_row = std::max(hi_row, row);
        if (col >= -0.5 && col <= algorithm_width - 0.5 && row >= -0.5 &&
            row <= algorithm_height - 0.5) {
            ++v.corners_inside;
        }
    }
    v.x_min = std::max(lo_col, 0.0);
    v.x_max = std::min(hi_col, algorithm_width - 1.0);
    v.y_min = std::max(lo_row, 0.0);
    v.y_max = std::min(hi_row, algorithm_height - 1.0);
    v.in_view = all_projected && v.x_min <= v.x_max && v.y_min <= v.y_max;
    return v;
}

model::vec3 metres(const model::vec3& mm) {
    return {mm.x / 1000.0, mm.y / 1000.0, mm.z / 1000.0};
}

// The scene point a pixel shows, as an obstacle point, if it shows `wanted`.
bool sample_point(double t, int camera_index, int row, int col, model::surface wanted,
                  TqObstaclePoint& point) {
    const model::pixel_sample p =
        model::sample_pixel(t, camera_index, algorithm_width, algorithm_height, row, col);
    if (p.hit != wanted || p.depth_mm == 0) {
        return false;
    }
    const double f = model::focal_length_px(algorithm_width);
    const double z = p.depth_mm / 1000.0;
    point = {};
    point.x = float(z * (col + 0.5 - 0.5 * algorithm_width) / f);
    point.y = float(z * (row + 0.5 - 0.5 * algorithm_height) / f);
    point.z = float(z);
    point.r = p.bgr[2];
    point.g = p.bgr[1];
    point.b = p.bgr[0];
    return true;
}

TqObstacleBox make_box(int id, const char* name, const model::vec3& size_mm,
                       const model::vec3& centre_camera_mm, double x_min, double y_min,
                       double x_max, double y_max) {
    TqObstacleBox box{};
    box.width = float(size_mm.x / 1000.0);
    box.height = float(size_mm.y / 1000.0);
    box.depth = float(size_mm.z / 1000.0);
    const model::vec3 c = metres(centre_camera_mm);
    box.center[0] = float(c.x);
    box.center[1] = float(c.y);
    box.center[2] = float(c.z);
    box.type_idx = id;
    // The scene's obstacles keep their identity from frame to frame.
    box.prev_id = id;
    box.box_2d_x_min = float(x_min);
    box.box_2d_y_min = float(y_min);
    box.box_2d_x_max = float(x_max);
    box.box_2d_y_max = float(y_max);
    const std::size_t length = std::min(std::strlen(name), sizeof box.type_name - 1);
    std::memcpy(box.type_name, name, length);
    box.type_name[length] = '\0';
    box.type_name_len = int32_t(length);
    return box;
}

// Rows of the algorithms' image that show the wall: [first, last], or false.
bool wall_rows(double& first, double& last) {
    using namespace model;
    double top = 0.0;
    double bottom = 0.0;
    double col = 0.0;
    if (!project(world_to_camera({0.0, camera_height_mm - wall_height_mm, wall_distance_mm}),
                 algorithm_width, algorithm_height, col, top) ||
        !project(world_to_camera({0.0, camera_height_mm, wall_distance_mm}), algorithm_width,
                 algorithm_height, col, bottom)) {
        return false;
    }
    first = std::max(0.0, std::ceil(top));
    last = std::min(algorithm_height - 1.0, std::floor(bottom));
    return first <= last;
}

}  // namespace

void compute_obstacles(double t, int camera_index, obstacle_result& out) {
    t = model::scene_time(t);
    out.points.clear();
    out.boxes.clear();
    out.output = {};

    // The floor in the camera frame (metres): world y = camera height. The estimate
    // wobbles by a few thousandths from frame to frame, as a fitted plane does.
    const double wobble = 0.003 * std::sin(2.0 * model::pi * std::fmod(t, 3.1) / 3.1);
    const double cp = std::cos(model::camera_pitch_rad);
    const double sp = std::sin(model::camera_pitch_rad);
    const double norm = std::sqrt(wobble * wobble + cp * cp + sp * sp);
    out.output.groundPlane.a = float(wobble / norm);
    out.output.groundPlane.b = float(cp / norm);
    out.output.groundPlane.c = float(sp / norm);
    out.output.groundPlane.d = float(-model::camera_height_mm / 1000.0 / norm);

    const box_view box = view_box(t, camera_index);
    if (box.in_view) {
        // Sample points on the box over a grid across its image rectangle.
        for (int i = 0; i < box_grid; ++i) {
            for (int j = 0; j < box_grid; ++j) {
                const int row =
                    int(std::lround(box.y_min + (box.y_max - box.y_min) * (i + 0.5) / box_grid));
                const int col =
                    int(std::lround(box.x_min + (box.x_max - box.x_min) * (j + 0.5) / box_grid));
                TqObstaclePoint p;
                if (sample_point(t, camera_index, row, col, model::surface::box, p)) {
                    out.points.push_back(p);
                }
            }
        }
        const model::vec3 centre{
            box.pose.x_mm, model::camera_height_mm - 0.5 * model::box_height_mm, box.pose.z_mm};
        out.boxes.push_back(make_box(
            box_id, "box", {model::box_width_mm, model::box_height_mm, model::box_length_mm},
            model::world_to_camera(centre), box.x_min, box.y_min, box.x_max, box.y_max));
    }

    double first = 0.0;
    double last = 0.0;
    if (wall_rows(first, last)) {
        // Sample points along the middle row of the wall, where the box does not cover it.
        const int row = int(std::lround(0.5 * (first + last)));
        for (int j = 0; j < wall_samples; ++j) {
            const int col = int(std::lround((j + 0.5) * algorithm_width / wall_samples));
            TqObstaclePoint p;
            if (sample_point(t, camera_index, row, col, model::surface::wall, p)) {
                out.points.push_back(p);
            }
        }
        // The wall as far as the camera sees it: its width across the view, its full height.
        const model::vec3 centre{0.0, model::camera_height_mm - 0.5 * model::wall_height_mm,
                                 model::wall_distance_mm + 0.5 * wall_thickness_mm};
        const model::vec3 centre_camera = model::world_to_camera(centre);
        const double visible_width =
            2.0 * centre_camera.z * std::tan(0.5 * model::horizontal_fov_rad);
        out.boxes.push_back(make_box(wall_id, "wall",
                                     {visible_width, model::wall_height_mm, wall_thickness_mm},
                                     centre_camera, 0.0, first, algorithm_width - 1.0, last));
    }

    out.output.state = 0;
    out.output.number_3d = uint32_t(out.points.size());
    out.output.cloud_data = out.points.empty() ? nullptr : out.points.data();
    out.output.number_box = uint32_t(out.boxes.size());
    out.output.obstacle_data = out.boxes.empty() ? nullptr : out.boxes.data();
}

// ret: 0 the pallet (the box) is wholly in view; -2 it is cut off at the image
// border; -1 no pallet in view (pose 0). Pose: x forward along the floor and y to
// the right, metres, of the box's centre; yaw its turn about the vertical, radians.
TqPalletOutput compute_pallet(double t, int camera_index) {
    const box_view box = view_box(model::scene_time(t), camera_index);
    TqPalletOutput out{};
    if (!box.in_view || box.corners_inside == 0) {
        out.ret = -1;
        return out;
    }
    out.ret = box.corners_inside == 8 ? 0 : -2;
    out.x = float(box.pose.z_mm / 1000.0);
    out.y = float(box.pose.x_mm / 1000.0);
    out.yaw = float(box.pose.yaw_rad);
    return out;
}

// The obstacle IO word:
//   bit 0  an obstacle in view nearer than 1.5 m   (watched in modes 1 to 4)
//   bit 1  an obstacle in view nearer than 2.5 m   (watched in modes 2 to 4)
//   bit 2  an obstacle in view nearer than 4.0 m   (watched in modes 3 and 4)
//   bit 3  the nearest obstacle is coming closer   (watched in mode 4)
//   bits 8 to 10  the obstacle mode itself
// A nearer zone also sets the farther ones. Distances are along the floor to the
// box's nearest corner; the wall, 5.5 m away, is beyond every zone. Mode 0 watches
// nothing; a mode outside 0 to 4 gives 0.
int32_t obstacle_io(double t, int camera_index, int32_t obstacle_mode) {
    if (obstacle_mode < 0 || obstacle_mode > 4) {
        return 0;
    }
    t = model::scene_time(t);
    const box_view now = view_box(t, camera_index);
    const double nearest = now.in_view ? now.nearest_mm : model::wall_distance_mm;
    int32_t zones = 0;
    if (nearest < near_zone_mm) {
        zones |= 1;
    }
    if (nearest < middle_zone_mm) {
        zones |= 2;
    }
    if (nearest < far_zone_mm) {
        zones |= 4;
    }
    // Closing in: nearer now than a tenth of a second ago.
    const box_view before = view_box(t - 0.1, camera_index);
    const double nearest_before = before.in_view ? before.nearest_mm : model::wall_distance_mm;
    if (nearest < nearest_before) {
        zones |= 8;
    }
    static constexpr int32_t watched[5] = {0x0, 0x1, 0x3, 0x7, 0xf};
    return (obstacle_mode << 8) | (zones & watched[obstacle_mode]);
}

}  // namespace vcam
