// Helpers shared by the virtual camera content tests.
#pragma once

#include "content.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vcam_test {

// A 16-bit one-channel image rendered by one of the renderers.
template <typename Render>
std::vector<uint16_t> render_u16(Render render, double t, int camera, int width, int height) {
    vcam::stream_shape shape{width, height, 2, 1};
    std::vector<uint16_t> image(std::size_t(width) * height);
    render(t, camera, shape, image.data());
    return image;
}

inline std::vector<uint16_t> depth_image(double t, int camera = 0, int width = 640,
                                         int height = 480) {
    return render_u16(vcam::render_depth, t, camera, width, height);
}

inline std::vector<uint16_t> amplitude_image(double t, int camera = 0, int width = 640,
                                             int height = 480) {
    return render_u16(vcam::render_amplitude, t, camera, width, height);
}

// A time at which the box is wholly out of camera 0's view.
inline constexpr double box_out_of_view_t = 7.5;

}  // namespace vcam_test
