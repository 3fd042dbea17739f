// The synthetic scene: geometry against analytic distances, the moving box,
// agreement of depth, XYZ and point cloud, and element-type conversions.
#include "content.h"
#include "scene_fixture.h"
#include "scene_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using vcam_test::box_out_of_view_t;
using vcam_test::depth_image;
namespace model = vcam::model;

// ---------------------------------------------------------------------------
// Depth of chosen pixels equals the distance worked out from the scene's geometry.

enum class expect_surface { floor, wall, nothing };

// One pixel to probe: row and col count from zero, and surface names what its ray must hit first,
// chosen by hand rather than worked out. The name becomes part of the test's name, so it must be
// unique and hold just letters, digits and underscores.
struct pixel_case {
    const char* name;
    int width;
    int height;
    int row;
    int col;
    expect_surface surface;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on
// failure instead of a dump of its bytes.
void PrintTo(const pixel_case& c, std::ostream* os) {
    *os << c.name;
}

// Camera z-depth of the floor or the wall along the ray through a pixel centre.
double analytic_depth(const pixel_case& c) {
    // The focal length in pixels comes from the horizontal field of view and is used for the
    // vertical direction too, so pixels are taken as square. Halving the width halves f and leaves
    // the view angle unchanged.
    const double f = 0.5 * c.width / std::tan(0.5 * model::horizontal_fov_rad);
    // The 0.5 moves from the pixel's edge to its centre. Row 240 of 480 gives 0.5 / f, just below
    // the optical axis, because y points down.
    const double ray_y = (c.row + 0.5 - 0.5 * c.height) / f;
    // The ray has length 1 along the optical axis, so the factor that scales it until it meets a
    // surface is already the z-depth and needs no further projection. This is the ray's downward
    // part after the camera's pitch is applied, and the next value is its horizontal part.
    const double down =
        ray_y * std::cos(model::camera_pitch_rad) + std::sin(model::camera_pitch_rad);
    const double ahead =
        -ray_y * std::sin(model::camera_pitch_rad) + std::cos(model::camera_pitch_rad);
    // The surface comes from the case, not from a search for the nearest hit, so a row on the
    // wrong side of the edge between floor and wall shows up as a mismatch. The 0.0 for nothing is
    // not compared, as the test checks that case separately.
    switch (c.surface) {
        case expect_surface::floor:
            return model::camera_height_mm / down;
        case expect_surface::wall:
            return model::wall_distance_mm / ahead;
        default:
            return 0.0;
    }
}

class scene_pixel : public ::testing::TestWithParam<pixel_case> {};

TEST_P(scene_pixel, depth_matches_the_analytic_distance) {
    const pixel_case& c = GetParam();
    const std::vector<uint16_t> depth = depth_image(box_out_of_view_t, 0, c.width, c.height);
    // The cast makes the index arithmetic run in size_t rather than int. Images are stored row by
    // row without padding.
    const uint16_t got = depth[std::size_t(c.row) * c.width + c.col];
    const double want = analytic_depth(c);
    if (c.surface == expect_surface::nothing) {
        EXPECT_EQ(got, 0);
    } else {
        // Depth is stored in whole millimetres, so rounding to the nearest one may be off by up to
        // 0.5. The extra 1e-6 absorbs floating-point error when the exact value lies halfway.
        EXPECT_NEAR(got, want, 0.5 + 1e-6);
    }
}

// The cases cover image corners, both sides of the edge between floor and wall, and odd sizes. For
// row 38 of 77 the centre offset is 38.5 - 38.5 = 0, so the ray runs along the optical axis; the
// 1x1 image gives the same ray, 0.5 - 0.5 = 0.
const pixel_case pixel_cases[] = {
    {"floor_bottom_left", 640, 480, 479, 0, expect_surface::floor},
    {"floor_below_centre", 640, 480, 400, 320, expect_surface::floor},
    {"floor_just_before_wall", 640, 480, 262, 100, expect_surface::floor},
    {"wall_centre", 640, 480, 240, 320, expect_surface::wall},
    {"wall_upper_left", 640, 480, 60, 3, expect_surface::wall},
    {"above_the_wall", 640, 480, 0, 320, expect_surface::nothing},
    {"small_image_floor", 320, 240, 239, 5, expect_surface::floor},
    {"odd_size_floor", 101, 77, 76, 0, expect_surface::floor},
    {"odd_size_wall", 101, 77, 38, 50, expect_surface::wall},
    {"single_pixel_wall", 1, 1, 0, 0, expect_surface::wall},
};
INSTANTIATE_TEST_SUITE_P(pixels, scene_pixel, ::testing::ValuesIn(pixel_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The box: absent at one time, present and moving at others.

TEST(scene_box, without_the_box_every_row_has_a_single_depth) {
    // Floor and wall are planes seen without roll, so their z-depth is constant along a row.
    const std::vector<uint16_t> depth = depth_image(box_out_of_view_t);
    // The fixed 480 and 640 here and in the tests below rely on depth_image's default size.
    // Comparing with column 0 is enough to show that a whole row is equal.
    for (int r = 0; r < 480; ++r) {
        for (int c = 1; c < 640; ++c) {
            ASSERT_EQ(depth[r * 640 + c], depth[r * 640]) << "row " << r << " col " << c;
        }
    }
}

// Mean column of the pixels where the frame differs from the box-free frame, or -1.
double box_centre_column(const std::vector<uint16_t>& depth,
                         const std::vector<uint16_t>& background) {
    double sum = 0.0;
    int count = 0;
    // Pixels are compared by position, so both images must have the same size and be 640 wide,
    // which is what i % 640 needs to recover the column.
    for (std::size_t i = 0; i < depth.size(); ++i) {
        if (depth[i] != background[i]) {
            // A background of 0 means nothing was hit there, so a box of whatever depth may cover
            // it; elsewhere the box must be strictly nearer. EXPECT is used because ASSERT returns
            // without a value, which does not compile in a function returning double.
            EXPECT_TRUE(depth[i] != 0 && (background[i] == 0 || depth[i] < background[i]))
                << "the box must be in front of what it covers, pixel " << i;
            sum += double(i % 640);
            ++count;
        }
    }
    // Columns start at 0, so -1 cannot be mistaken for a real mean, and the division by zero is
    // avoided when no pixel differs.
    return count ? sum / count : -1.0;
}

TEST(scene_box, box_is_in_view_and_moves_over_time) {
    const std::vector<uint16_t> background = depth_image(box_out_of_view_t);
    // A negative value marks that there is no earlier centre yet, so the first time is checked for
    // visibility alone.
    double previous = -1.0;
    for (const double t : {0.0, 0.4, 0.8, 1.2}) {
        const double centre = box_centre_column(depth_image(t), background);
        ASSERT_GE(centre, 0.0) << "box not in view at t=" << t;
        if (previous >= 0.0) {
            // Each centre is compared with the one 0.4 s before it, and the absolute value accepts
            // movement in either direction.
            EXPECT_GT(std::fabs(centre - previous), 5.0) << "box did not move by t=" << t;
        }
        previous = centre;
    }
}

TEST(scene_box, cameras_see_the_box_at_different_places) {
    // The complete images are compared, so a single differing pixel is enough to pass.
    EXPECT_NE(depth_image(0.0, 0), depth_image(0.0, 1));
}

// Swapping the order and using a new thread would expose a renderer whose result depended on state
// left by an earlier call or kept per thread.
TEST(scene_box, frames_are_reproducible_across_threads_and_call_orders) {
    const vcam::stream_shape rgb_shape{640, 480, 0, 3};
    std::vector<uint8_t> rgb_here(vcam::image_bytes(rgb_shape));
    std::vector<uint8_t> rgb_there(rgb_here.size());
    // Here: depth first, then colour; there: colour first on a fresh thread.
    const std::vector<uint16_t> depth_here = depth_image(0.3, 1);
    vcam::render_rgb(0.3, 1, rgb_shape, rgb_here.data());
    std::vector<uint16_t> depth_there;
    std::thread other([&] {
        vcam::render_rgb(0.3, 1, rgb_shape, rgb_there.data());
        depth_there = depth_image(0.3, 1);
    });
    // The lambda writes rgb_there and depth_there by reference, so the join has to come before
    // they are read below.
    other.join();
    EXPECT_EQ(depth_here, depth_there);
    EXPECT_EQ(rgb_here, rgb_there);
}

TEST(scene_box, time_that_is_not_finite_renders_like_time_zero) {
    // NaN and infinity are tried separately because they behave differently: NaN fails ordinary
    // comparisons, while infinity passes a plain greater-than check.
    EXPECT_EQ(depth_image(std::nan("")), depth_image(0.0));
    EXPECT_EQ(depth_image(INFINITY), depth_image(0.0));
}

// ---------------------------------------------------------------------------
// Amplitude and colour.

TEST(scene_look, amplitude_is_zero_exactly_where_nothing_is_hit) {
    const std::vector<uint16_t> depth = depth_image(0.6);
    const std::vector<uint16_t> amplitude = vcam_test::amplitude_image(0.6);
    for (std::size_t i = 0; i < depth.size(); ++i) {
        // Comparing the two conditions covers both directions: a hit with zero amplitude fails
        // just as a miss with non-zero amplitude does.
        ASSERT_EQ(depth[i] == 0, amplitude[i] == 0) << "pixel " << i;
    }
}

TEST(scene_look, amplitude_falls_with_distance_along_the_floor) {
    const std::vector<uint16_t> amplitude = vcam_test::amplitude_image(box_out_of_view_t);
    // Averaging over the row evens out differences between columns, so the test depends on the
    // row's distance alone. The box is out of view and cannot disturb the mean.
    const auto row_mean = [&](int row) {
        double sum = 0.0;
        for (int c = 0; c < 640; ++c) {
            sum += amplitude[row * 640 + c];
        }
        return sum / 640.0;
    };
    // Lower rows see nearer floor, so 479, 300 and 270 go from near to far. Row 270 still lies on
    // the floor, since the pixel cases above expect floor as high up as row 262.
    EXPECT_GT(row_mean(479), 2.0 * row_mean(300));
    EXPECT_GT(row_mean(300), row_mean(270));
}

TEST(scene_look, floor_wall_and_box_have_distinct_colours) {
    const vcam::stream_shape shape{640, 480, 0, 3};
    std::vector<uint8_t> rgb(vcam::image_bytes(shape));
    vcam::render_rgb(0.0, 0, shape, rgb.data());
    const std::vector<uint16_t> depth = depth_image(0.0);
    const std::vector<uint16_t> background = depth_image(box_out_of_view_t);
    // Average colour of each surface: floor below the box, wall beside it, the box itself.
    double sums[3][3] = {};
    int counts[3] = {};
    for (int r = 0; r < 480; ++r) {
        for (int c = 0; c < 640; ++c) {
            const std::size_t i = std::size_t(r) * 640 + c;
            // The box is tested first because it can cover both floor and wall. Rows 200 to 300
            // are left out unless they show the box, which keeps the edge between floor and wall
            // out of the averages, and upper pixels with depth 0 hit nothing and are skipped too.
            int which = depth[i] != background[i] ? 2
                        : r > 300                 ? 0
                        : (r < 200 && depth[i])   ? 1
                                                  : -1;
            if (which < 0) {
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                sums[which][ch] += rgb[i * 3 + ch];
            }
            ++counts[which];
        }
    }
    for (int a = 0; a < 3; ++a) {
        // An empty class would have no mean colour, so a surface that is out of view fails here
        // instead of giving a meaningless distance.
        ASSERT_GT(counts[a], 0);
        for (int b = a + 1; b < 3; ++b) {
            double distance = 0.0;
            for (int ch = 0; ch < 3; ++ch) {
                // The distance is the sum of the absolute differences of the channel means.
                // Differences of 20, 25 and 20 add up to 65 and would pass the limit of 60.
                distance += std::fabs(sums[a][ch] / counts[a] - sums[b][ch] / counts[b]);
            }
            EXPECT_GT(distance, 60.0) << "surfaces " << a << " and " << b;
        }
    }
}

// ---------------------------------------------------------------------------
// Depth, XYZ and the point cloud of one frame agree.

struct frame_case {
    // The name also serves as test suffix, and the other members are passed unchanged to the
    // render functions, so both tests of this suite describe the same frame.
    const char* name;
    int camera;
    double t;
    int width;
    int height;
};

void PrintTo(const frame_case& c, std::ostream* os) {
    *os << c.name;
}

class scene_frame : public ::testing::TestWithParam<frame_case> {};

TEST_P(scene_frame, xyz_and_point_cloud_agree_with_depth_and_amplitude) {
    const frame_case& c = GetParam();
    const std::size_t pixels = std::size_t(c.width) * c.height;
    const std::vector<uint16_t> depth = depth_image(c.t, c.camera, c.width, c.height);
    const std::vector<uint16_t> amplitude =
        vcam_test::amplitude_image(c.t, c.camera, c.width, c.height);
    // The fill of -1 cannot equal a depth, so an element the renderer leaves unwritten fails the z
    // check below.
    std::vector<float> xyz(pixels * 3, -1.0f);
    vcam::render_xyz(c.t, c.camera, c.width, c.height, xyz.data());
    std::size_t valid = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        // A float represents every 16-bit integer exactly, so exact equality is right here.
        ASSERT_EQ(xyz[i * 3 + 2], float(depth[i])) << "pixel " << i;
        if (depth[i] == 0) {
            ASSERT_EQ(xyz[i * 3], 0.0f);
            ASSERT_EQ(xyz[i * 3 + 1], 0.0f);
            // -0.0 compares equal to 0.0, so the sign needs its own check. It matters because the
            // replay test below compares these buffers byte by byte.
            ASSERT_FALSE(std::signbit(xyz[i * 3]) || std::signbit(xyz[i * 3 + 1]));
        } else {
            ++valid;
            // x to the right, y down: left pixels negative x, upper pixels negative y.
            const int col = int(i % c.width);
            const int row = int(i / c.width);
            // The test for a centre left of the middle, col + 0.5 < width / 2, is doubled to stay
            // in integers. With width 640, column 319 gives 639 < 640 and is left, while column
            // 320 gives 641 and is right.
            ASSERT_EQ(xyz[i * 3] < 0.0f, 2 * col + 1 < c.width) << "pixel " << i;
            ASSERT_EQ(xyz[i * 3 + 1] < 0.0f, 2 * row + 1 < c.height) << "pixel " << i;
        }
    }
    // Without this a frame that hit nothing would pass the loop above with zeros alone.
    ASSERT_GT(valid, 0u);

    std::vector<TqCloudPoint> cloud(3);  // stale content must be replaced
    vcam::render_point_cloud(c.t, c.camera, c.width, c.height, cloud);
    ASSERT_EQ(cloud.size(), valid);
    int previous_time = 0;
    for (const TqCloudPoint& p : cloud) {
        ASSERT_LT(p.row, c.height);
        ASSERT_LT(p.col, c.width);
        // The pixel is looked up from the point's own row and col, both bounded just before, so
        // the check does not presume in which order points are stored.
        const std::size_t i = std::size_t(p.row) * c.width + p.col;
        ASSERT_EQ(p.x, xyz[i * 3]);
        ASSERT_EQ(p.y, xyz[i * 3 + 1]);
        ASSERT_EQ(p.z, xyz[i * 3 + 2]);
        ASSERT_EQ(p.intensity, amplitude[i]);
        // Just the low eight bits of the camera number fit: camera 300 gives 300 & 0xff = 44.
        ASSERT_EQ(p.index, uint8_t(c.camera & 0xff));
        // Neighbouring points may share a time, but it must not go backwards through the cloud.
        ASSERT_GE(p.time, previous_time);
        ASSERT_LT(p.time, 2'000'000);
        previous_time = p.time;
    }
}

// A replay computes the XYZ image and the cloud from the recorded depth and
// amplitude: they must be the live camera's, byte for byte (so snapshots and
// PCD files of a replayed frame are those of the recorded one).
TEST_P(scene_frame, outputs_from_a_recorded_depth_image_equal_the_scene_outputs) {
    const frame_case& c = GetParam();
    const std::size_t pixels = std::size_t(c.width) * c.height;
    const std::vector<uint16_t> depth = depth_image(c.t, c.camera, c.width, c.height);
    const std::vector<uint16_t> amplitude =
        vcam_test::amplitude_image(c.t, c.camera, c.width, c.height);
    // The two buffers start with different values, so an element that neither function writes
    // makes the comparison fail.
    std::vector<float> live(pixels * 3, -1.0f), replayed(pixels * 3, -2.0f);
    vcam::render_xyz(c.t, c.camera, c.width, c.height, live.data());
    vcam::xyz_from_depth(depth.data(), c.width, c.height, replayed.data());
    // Comparing bytes is stricter than ==, as it tells -0.0 from 0.0.
    ASSERT_EQ(std::memcmp(live.data(), replayed.data(), live.size() * sizeof(float)), 0);

    std::vector<TqCloudPoint> live_cloud, replayed_cloud(5);
    vcam::render_point_cloud(c.t, c.camera, c.width, c.height, live_cloud);
    vcam::point_cloud_from_depth(depth.data(), amplitude.data(), c.width, c.height, c.camera,
                                 replayed_cloud);
    // The sizes must agree first, because the memcmp below reads live_cloud.size() points from
    // both vectors. It also covers any padding in TqCloudPoint, so both paths must fill the struct
    // alike.
    ASSERT_EQ(replayed_cloud.size(), live_cloud.size());
    ASSERT_EQ(std::memcmp(live_cloud.data(), replayed_cloud.data(),
                          live_cloud.size() * sizeof(TqCloudPoint)),
              0);
    // Without amplitude the points are the same with intensity 0.
    vcam::point_cloud_from_depth(depth.data(), nullptr, c.width, c.height, c.camera,
                                 replayed_cloud);
    // The vector still held the previous cloud when it was passed in again, so an equal size also
    // shows that points are replaced rather than appended.
    ASSERT_EQ(replayed_cloud.size(), live_cloud.size());
    for (const TqCloudPoint& p : replayed_cloud) {
        ASSERT_EQ(p.intensity, 0u);
    }
}

// Camera 300 does not fit in eight bits and so exercises the shortened index. The three sizes keep
// a 4:3 shape with even sides, so no pixel centre falls on the middle column or row.
const frame_case frame_cases[] = {
    {"camera0_default_size", 0, 0.0, 640, 480},
    {"camera1_half_size", 1, 2.25, 320, 240},
    {"camera300_small", 300, 1.0, 64, 48},
};
INSTANTIATE_TEST_SUITE_P(frames, scene_frame, ::testing::ValuesIn(frame_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(scene_frame_sizes, sizes_without_a_valid_image_render_nothing) {
    // The two initial points must be gone after the call: an invalid size empties the cloud
    // instead of leaving it as it was.
    std::vector<TqCloudPoint> cloud(2);
    vcam::render_point_cloud(0.0, 0, 0, 480, cloud);
    EXPECT_TRUE(cloud.empty());
    vcam::render_point_cloud(0.0, 0, 640, -1, cloud);
    EXPECT_TRUE(cloud.empty());
    float untouched = 7.0f;
    // The destination is a single float, so an invalid size must lead to no write at all; 7 is the
    // marker that shows it.
    vcam::render_xyz(0.0, 0, -3, 4, &untouched);
    EXPECT_EQ(untouched, 7.0f);
    uint16_t pixel = 7;
    // Zero channels make the shape invalid although width and height are fine. The next call has a
    // valid shape but no destination, and passes by returning normally.
    vcam::render_depth(0.0, 0, {640, 480, 2, 0}, &pixel);
    vcam::render_depth(0.0, 0, {640, 480, 2, 1}, nullptr);
    EXPECT_EQ(pixel, 7);
}

// ---------------------------------------------------------------------------
// Shapes: sizes in bytes and conversion into every element type.

struct bytes_case {
    const char* name;
    vcam::stream_shape shape;
    std::size_t bytes;
};

void PrintTo(const bytes_case& c, std::ostream* os) {
    *os << c.name;
}

class image_size : public ::testing::TestWithParam<bytes_case> {};

TEST_P(image_size, bytes_follow_size_element_and_channels) {
    EXPECT_EQ(vcam::image_bytes(GetParam().shape), GetParam().bytes);
}

// Bytes are width * height * element size * channels: 3 * 2 * 8 * 2 = 96 for two doubles per
// pixel. The element code is masked with 7, so 10 becomes 2 (16-bit unsigned) and -1 becomes 7
// (half float), both 10 * 10 * 2 = 200. Shapes outside the limits give 0, even where the product
// would not fit in 32 bits.
const bytes_case bytes_cases[] = {
    {"depth_16u", {640, 480, 2, 1}, 614400},
    {"rgb_8uc3", {640, 480, 0, 3}, 921600},
    {"float", {640, 480, 5, 1}, 1228800},
    {"double_two_channels", {3, 2, 6, 2}, 96},
    {"half", {4, 4, 7, 1}, 32},
    {"code_uses_low_three_bits", {10, 10, 10, 1}, 200},
    {"negative_code_uses_low_three_bits", {10, 10, -1, 1}, 200},
    {"zero_width", {0, 480, 2, 1}, 0},
    {"negative_height", {640, -1, 2, 1}, 0},
    {"zero_channels", {640, 480, 2, 0}, 0},
    {"too_many_channels", {2, 2, 0, 513}, 0},
    {"width_beyond_16_bits", {65536, 1, 0, 1}, 0},
    {"more_than_a_gibibyte", {65535, 65535, 6, 4}, 0},
};
INSTANTIATE_TEST_SUITE_P(shapes, image_size, ::testing::ValuesIn(bytes_cases),
                         [](const auto& info) { return std::string(info.param.name); });

enum class stream { depth, amplitude, colour };

// Checks one converted element against the native value(s) of its pixel.
using element_check = void (*)(const uint8_t* element, int channel, const uint16_t* native);

template <typename T>
T element_as(const uint8_t* p) {
    // An element may lie at an address not aligned for T, so its bytes are copied rather than read
    // through a cast pointer.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Decodes an IEEE half float with its sign bit ignored. For 0x3c00 the exponent is 15 and the
// mantissa 0, giving 1024 * 2^-10 = 1. Exponent 0 marks subnormal numbers, which lack the implicit
// 1024.
double half_value(uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const int mantissa = h & 0x3ff;
    return exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
}

// The check receives the native values of one pixel: a single value for depth and amplitude, three
// for colour. That is why depth checks read v[0] whatever the channel.
struct conversion_case {
    const char* name;
    stream kind;
    int32_t type;
    int32_t channels;
    element_check check;
};

void PrintTo(const conversion_case& c, std::ostream* os) {
    *os << c.name;
}

const conversion_case conversion_cases[] = {
    {"depth_8u_is_mm_over_32", stream::depth, 0, 1,
     [](const uint8_t* e, int, const uint16_t* v) {
         // The scale saturates: 1000 mm gives 31.25 and is stored as 31, while 8160 mm and beyond
         // give 255. The tolerance of 0.5 allows for rounding to the nearest integer.
         ASSERT_NEAR(e[0], std::min(255.0, v[0] / 32.0), 0.5);
     }},
    {"depth_32f_is_mm", stream::depth, 5, 1,
     [](const uint8_t* e, int, const uint16_t* v) { ASSERT_EQ(element_as<float>(e), v[0]); }},
    {"depth_64f_is_mm", stream::depth, 6, 1,
     [](const uint8_t* e, int, const uint16_t* v) { ASSERT_EQ(element_as<double>(e), v[0]); }},
    {"depth_16f_is_mm", stream::depth, 7, 1,
     [](const uint8_t* e, int, const uint16_t* v) {
         // A half float has 11 significant bits, so rounding to nearest is off by at most v /
         // 2048. Near 3001 the step is 2, so the stored value is 3000 or 3002, an error of 1
         // against a permitted 1.47.
         ASSERT_NEAR(half_value(element_as<uint16_t>(e)), v[0], v[0] / 2048.0 + 1e-9);
     }},
    {"depth_16s_is_mm", stream::depth, 3, 1,
     [](const uint8_t* e, int, const uint16_t* v) { ASSERT_EQ(element_as<int16_t>(e), v[0]); }},
    {"depth_three_channels_repeat", stream::depth, 2, 3,
     [](const uint8_t* e, int, const uint16_t* v) { ASSERT_EQ(element_as<uint16_t>(e), v[0]); }},
    {"depth_code_10_is_16u", stream::depth, 10, 1,
     [](const uint8_t* e, int, const uint16_t* v) { ASSERT_EQ(element_as<uint16_t>(e), v[0]); }},
    {"amplitude_8u_is_an_eighth", stream::amplitude, 0, 1,
     [](const uint8_t* e, int, const uint16_t* v) {
         ASSERT_NEAR(e[0], std::min(255.0, v[0] / 8.0), 0.5);
     }},
    {"amplitude_32f", stream::amplitude, 5, 1,
     [](const uint8_t* e, int, const uint16_t* v) { ASSERT_EQ(element_as<float>(e), v[0]); }},
    {"colour_grey", stream::colour, 0, 1,
     [](const uint8_t* e, int, const uint16_t* v) {
         // The weights show the channel order: v[0] is blue, v[1] green and v[2] red. Pure red,
         // 255 in v[2], gives 76.245 and is stored as 76.
         ASSERT_NEAR(e[0], 0.114 * v[0] + 0.587 * v[1] + 0.299 * v[2], 0.5 + 1e-9);
     }},
    {"colour_with_opaque_alpha", stream::colour, 0, 4,
     [](const uint8_t* e, int ch, const uint16_t* v) { ASSERT_EQ(e[0], ch < 3 ? v[ch] : 255); }},
    {"colour_16u_scales_to_full_range", stream::colour, 2, 3,
     [](const uint8_t* e, int ch, const uint16_t* v) {
         // The factor 257 maps the 8-bit range exactly onto 16 bits, as 255 * 257 = 65535.
         ASSERT_EQ(element_as<uint16_t>(e), v[ch] * 257);
     }},
    {"colour_32f_in_zero_to_one", stream::colour, 5, 3,
     [](const uint8_t* e, int ch, const uint16_t* v) {
         ASSERT_NEAR(element_as<float>(e), v[ch] / 255.0, 1e-6);
     }},
};

class element_type : public ::testing::TestWithParam<conversion_case> {};

TEST_P(element_type, converted_image_matches_the_native_one_and_stays_in_its_buffer) {
    const conversion_case& c = GetParam();
    constexpr int width = 97;  // odd, so rows of 8-bit images are not aligned
    constexpr int height = 61;
    constexpr double t = 0.2;
    std::vector<uint16_t> native(std::size_t(width) * height * 3);
    if (c.kind == stream::colour) {
        std::vector<uint8_t> bgr(native.size());
        vcam::render_rgb(t, 0, {width, height, 0, 3}, bgr.data());
        // Colour bytes are widened to 16 bits so that one check signature serves the three kinds
        // of image.
        native.assign(bgr.begin(), bgr.end());
    } else {
        native = vcam_test::render_u16(
            c.kind == stream::depth ? vcam::render_depth : vcam::render_amplitude, t, 0, width,
            height);
    }
    const vcam::stream_shape shape{width, height, c.type, c.channels};
    const std::size_t bytes = vcam::image_bytes(shape);
    ASSERT_GT(bytes, 0u);
    constexpr std::size_t guard = 64;
    // The image sits between two guard zones of 64 bytes filled with 0xab, so a write just before
    // or after the buffer is noticed below.
    std::vector<uint8_t> out(bytes + 2 * guard, 0xab);
    auto render = c.kind == stream::depth       ? vcam::render_depth
                  : c.kind == stream::amplitude ? vcam::render_amplitude
                                                : vcam::render_rgb;
    render(t, 0, shape, out.data() + guard);
    for (std::size_t i = 0; i < guard; ++i) {
        ASSERT_EQ(out[i], 0xab);
        ASSERT_EQ(out[guard + bytes + i], 0xab);
    }
    // The element size is derived from the byte count. For 16-bit depth with three channels that
    // is 35502 / (97 * 61 * 3) = 2.
    const std::size_t element = bytes / (std::size_t(width) * height * c.channels);
    const int per_pixel = c.kind == stream::colour ? 3 : 1;
    for (std::size_t px = 0; px < std::size_t(width) * height; ++px) {
        for (int ch = 0; ch < c.channels; ++ch) {
            const uint8_t* e = out.data() + guard + (px * c.channels + ch) * element;
            c.check(e, ch, &native[px * per_pixel]);
            // A failed ASSERT inside a check returns from that lambda alone, so the loop must ask
            // for it, or it would go on and report thousands of pixels.
            if (::testing::Test::HasFatalFailure()) {
                FAIL() << "pixel " << px << " channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(conversions, element_type, ::testing::ValuesIn(conversion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
