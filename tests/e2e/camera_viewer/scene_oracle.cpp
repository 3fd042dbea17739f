/*
 * Gives the tests a two-camera scenario and, from vcam's scene model, the depth that a wall pixel
 * must show.
 */
#include "scene_oracle.h"

#include "scene_model.h"

namespace viewer_test {

std::vector<static_pixel> wall_pixels_at(image_size size) {
    std::vector<static_pixel> pixels;
    for (const static_pixel pixel : wall_pixels) {
        // Multiplying before the integer division matters: column 100 of 640 becomes 100 * 160 /
        // 640 = 25 at width 160, while 100 / 640 would already be 0.
        pixels.push_back({pixel.col * size.width / default_rig_size.width,
                          pixel.row * size.height / default_rig_size.height});
    }
    return pixels;
}

std::string small_rig_scenario() {
    const std::string w = std::to_string(small_rig_size.width);
    const std::string h = std::to_string(small_rig_size.height);
    const std::string camera = R"({"depth": {"width": )" + w + R"(, "height": )" + h +
                               R"(}, "amp": {"width": )" + w + R"(, "height": )" + h +
                               R"(}, "rgb": {"width": )" + w + R"(, "height": )" + h +
                               R"(, "type": 0, "channels": 3}})";
    return R"({"cameras": [)" + camera + ", " + camera + "]}";
}

int static_depth_mm(int camera, static_pixel pixel, image_size size) {
    const auto depth_at = [&](double t) {
        return vcam::model::sample_pixel(t, camera, size.width, size.height, pixel.row, pixel.col)
            .depth_mm;
    };
    const int first = depth_at(0.0);
    // Samples a minute of scene time in steps of 0.05 s, about 1200 samples; a single differing
    // depth makes the answer -1.
    for (double t = 0.0; t < 60.0; t += 0.05) {
        if (depth_at(t) != first) {
            return -1;
        }
    }
    return first;
}

}  // namespace viewer_test
