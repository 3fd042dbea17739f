// What the virtual camera's default rig shows at pixels whose content never
// changes (the back wall above the moving box), computed from the scene model.
#pragma once

#include <cstdint>

namespace viewer_test {

struct static_pixel {
    int col;
    int row;
};
inline constexpr static_pixel wall_pixels[] = {{320, 100}, {600, 150}};

// The depth in mm the model gives at `pixel` of camera `camera` (640 x 480),
// or -1 when the pixel is not the same at every time of a minute's sweep.
int static_depth_mm(int camera, static_pixel pixel);

}  // namespace viewer_test
