#include "scene_oracle.h"

#include "scene_model.h"

namespace viewer_test {

int static_depth_mm(int camera, static_pixel pixel) {
    const int first =
        vcam::model::sample_pixel(0.0, camera, 640, 480, pixel.row, pixel.col).depth_mm;
    for (double t = 0.0; t < 60.0; t += 0.05) {
        if (vcam::model::sample_pixel(t, camera, 640, 480, pixel.row, pixel.col).depth_mm !=
            first) {
            return -1;
        }
    }
    return first;
}

}  // namespace viewer_test
