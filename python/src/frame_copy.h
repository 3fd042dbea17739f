// frame_copy: one frame of the camera library copied into memory this package
// owns, so that nothing handed to Python ever points into the library's
// buffers (they are valid only until the camera's next frame request, or
// until a frame callback returns). No Python here: copy_frame runs on the
// fetch thread or on a library callback thread, without the GIL.
#pragma once

#include "byte_buffer.h"

#include <TqCameraApi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqcamera {

// What a frame copy takes beyond the images, at the cost of a library call
// and a copy each.
struct copy_options {
    bool points = false;  // TQ_PTR_XYZ_DATA: the frame's point cloud
    bool xyz = false;     // TQ_PTR_XYZ_IMAGE: X, Y, Z per depth pixel
};

// Rows x columns x channels of one element type, rows packed.
struct image_copy {
    int element_type = 0;  // element depth code, the low 3 bits of frame_type
    int height = 0;
    int width = 0;
    int channels = 0;
    byte_buffer pixels;
};

struct stream_copy {
    bool present = false;  // the frame carried data for this stream
    int64_t sensor_timestamp = 0;
    std::optional<int32_t> frame_id;  // absent when the frame has no ext_info
    std::optional<image_copy> image;  // absent when its shape cannot be used
};

struct obstacle_box_copy {
    float width = 0, height = 0, depth = 0;
    float center[3] = {0, 0, 0};
    int32_t type_idx = 0;
    int64_t prev_id = 0;
    float box_2d[4] = {0, 0, 0, 0};  // x_min, y_min, x_max, y_max
    int32_t type_name_len = 0;
    std::string type_name;
};

struct obstacle_copy {
    int32_t state = 0;
    TqGroundPlane ground_plane{};
    uint32_t number_3d = 0;
    bool has_points = false;  // cloud_data was not null
    std::vector<TqObstaclePoint> points;
    uint32_t number_box = 0;
    bool has_boxes = false;  // obstacle_data was not null
    std::vector<obstacle_box_copy> boxes;
};

struct cloud_copy {
    uint32_t count = 0;
    byte_buffer points;  // count TqCloudPoint records, 28 bytes each
};

struct owned_frame {
    int32_t state = 0;
    uint64_t handle = 0;
    stream_copy depth;
    stream_copy amplitude;
    stream_copy rgb;
    int32_t app_result_kind = 0;
    std::optional<TqPalletOutput> pallet;
    std::optional<obstacle_copy> obstacle;
    std::optional<cloud_copy> cloud;
    std::optional<image_copy> xyz;
    // What could not be copied and why, for a warning on the Python side.
    std::vector<std::string> problems;
};

// The most entries of an obstacle result's arrays that are read: the
// interface promises no more behind a count (which may be any 32-bit value).
constexpr uint32_t max_obstacle_entries = 10;

// Frame states with which a frame is used: good, ids not matching, another
// camera's interference.
bool usable_frame_state(int32_t state);

// Copies everything of `frame` that Python can reach into `out`. `handle`
// names the camera whose current frame `frame` is, for the point-cloud and XYZ
// reads. Throws std::bad_alloc only; every other problem is noted in
// out.problems and leaves that part absent.
void copy_frame(const TqFrameData& frame, uint64_t handle, const copy_options& options,
                owned_frame& out);

}  // namespace tqcamera
