// What the virtual camera's rig shows at pixels whose content never changes
// (the back wall above the moving box), computed from the scene model; and the
// small rig, the same two cameras and scene at a sixteenth of the pixels, for
// the tests that do not look at the image size (rendering, encoding and
// recording 640 x 480 images is most of what the viewer's tests cost).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace viewer_test {

struct static_pixel {
    int col;
    int row;
};

struct image_size {
    int width;
    int height;
};
inline constexpr image_size default_rig_size{640, 480};
inline constexpr image_size small_rig_size{160, 120};

// Wall pixels of the default rig's images.
inline constexpr static_pixel wall_pixels[] = {{320, 100}, {600, 150}};

// The same wall pixels in images of `size`.
std::vector<static_pixel> wall_pixels_at(image_size size);

// The scenario of the small rig: the default rig's two cameras (ids, IMU,
// status events, settings) with images of small_rig_size.
std::string small_rig_scenario();

// The depth in mm the model gives at `pixel` of camera `camera` in images of
// `size`, or -1 when the pixel is not the same at every time of a minute's
// sweep.
int static_depth_mm(int camera, static_pixel pixel, image_size size = default_rig_size);

}  // namespace viewer_test
