// The on-camera algorithms of the virtual camera: obstacle results, pallet
// results and the obstacle IO word, checked against the rendered scene.
#include "content.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vcam_test::box_out_of_view_t;

// The tests ask for obstacle, pallet and IO results at chosen scene times and compare them with
// each other or with depth and XYZ images rendered from the same scene. box_out_of_view_t serves
// both as the case where nothing is found and as the empty background for finding the box's
// pixels. An obstacle_result's output points into its own vectors, so the box returned here is
// valid only while that result lives. A null return means no box has that name, which some tests
// expect.
const TqObstacleBox* find_box(const vcam::obstacle_result& r, const char* name) {
    for (uint32_t i = 0; i < r.output.number_box; ++i) {
        if (std::strcmp(r.output.obstacle_data[i].type_name, name) == 0) {
            return &r.output.obstacle_data[i];
        }
    }
    return nullptr;
}

class obstacle_output : public ::testing::TestWithParam<double> {};

TEST_P(obstacle_output, arrays_counts_and_names_are_consistent) {
    vcam::obstacle_result result;
    vcam::compute_obstacles(GetParam(), 0, result);
    const TqObstacleOutput& out = result.output;
    EXPECT_EQ(out.state, 0);
    ASSERT_EQ(out.number_3d, result.points.size());
    ASSERT_EQ(out.number_box, result.boxes.size());
    // With no points the pointer must be null; data() of an empty vector need not be.
    ASSERT_EQ(out.cloud_data, result.points.empty() ? nullptr : result.points.data());
    ASSERT_EQ(out.obstacle_data, result.boxes.data());
    EXPECT_GT(out.number_3d, 0u);
    // At most 48 points may be reported, however much of the scene is visible.
    EXPECT_LE(out.number_3d, 48u);
    for (const TqObstacleBox& box : result.boxes) {
        // The search is bounded by the array, so an unterminated name stops the test before strlen
        // could run past the end.
        const void* end = std::memchr(box.type_name, '\0', sizeof box.type_name);
        ASSERT_NE(end, nullptr) << "type_name not terminated";
        EXPECT_EQ(box.type_name_len, int32_t(std::strlen(box.type_name)));
        EXPECT_GT(box.type_name_len, 0);
        EXPECT_LE(box.box_2d_x_min, box.box_2d_x_max);
        EXPECT_LE(box.box_2d_y_min, box.box_2d_y_max);
        EXPECT_GE(box.box_2d_x_min, 0.0f);
        EXPECT_GE(box.box_2d_y_min, 0.0f);
        // 639 and 479 are the last column and row of a 640 x 480 image, so the maxima are
        // inclusive pixel positions.
        EXPECT_LE(box.box_2d_x_max, 639.0f);
        EXPECT_LE(box.box_2d_y_max, 479.0f);
        EXPECT_GT(box.width, 0.0f);
        EXPECT_GT(box.height, 0.0f);
        EXPECT_GT(box.depth, 0.0f);
        EXPECT_GT(box.center[2], 0.0f) << "centre in front of the camera";
    }
    // The wall has to be reported at each tested time, unlike the box, which can leave the view.
    EXPECT_NE(find_box(result, "wall"), nullptr);
    for (const TqObstaclePoint& p : result.points) {
        EXPECT_GT(p.z, 0.5f);
        EXPECT_LT(p.z, 8.0f);
    }
}

// The last time covers a result without the box.
INSTANTIATE_TEST_SUITE_P(times, obstacle_output,
                         ::testing::Values(0.0, 0.7, 3.3, box_out_of_view_t));

TEST(obstacle_result_values, ground_plane_holds_the_floor_points_of_the_xyz_image) {
    vcam::obstacle_result result;
    vcam::compute_obstacles(0.5, 0, result);
    const TqGroundPlane& g = result.output.groundPlane;
    // A normal of length 1 makes a*x + b*y + c*z + d a true distance, which the centimetre check
    // below relies on.
    EXPECT_NEAR(g.a * g.a + g.b * g.b + g.c * g.c, 1.0, 1e-5);
    std::vector<float> xyz(640 * 480 * 3);
    // The image is taken at another time than the plane, which works because the floor does not
    // move and no box hides it then.
    vcam::render_xyz(box_out_of_view_t, 0, 640, 480, xyz.data());
    // Bottom rows show only floor; their points lie on the plane within a centimetre.
    for (int row = 440; row < 480; row += 13) {
        // Samples columns 0, 71, ... 639 in rows 440, 453, 466 and 479, so both image edges and
        // the last row are included.
        for (int col = 0; col < 640; col += 71) {
            // Each pixel holds three floats in millimetres, while the plane is in metres; hence
            // the division by 1000.
            const float* p = &xyz[(row * 640 + col) * 3];
            const double distance =
                g.a * p[0] / 1000.0 + g.b * p[1] / 1000.0 + g.c * p[2] / 1000.0 + g.d;
            EXPECT_NEAR(distance, 0.0, 0.01) << "row " << row << " col " << col;
        }
    }
}

TEST(obstacle_result_values, box_is_reported_where_it_is_seen_and_follows_it) {
    vcam::obstacle_result first;
    vcam::obstacle_result later;
    vcam::obstacle_result gone;
    vcam::compute_obstacles(0.0, 0, first);
    vcam::compute_obstacles(0.5, 0, later);
    vcam::compute_obstacles(box_out_of_view_t, 0, gone);
    const TqObstacleBox* a = find_box(first, "box");
    const TqObstacleBox* b = find_box(later, "box");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(find_box(gone, "box"), nullptr);
    EXPECT_EQ(a->prev_id, b->prev_id) << "the same box keeps its id";
    EXPECT_NE(a->center[0], b->center[0]);
    EXPECT_NE(a->box_2d_x_min, b->box_2d_x_min);

    // The rendered box lies inside the reported rectangle, and the sample points on it
    // lie within the box's size of its reported centre.
    const std::vector<uint16_t> depth = vcam_test::depth_image(0.0);
    // Without the box this is the plain background, so the pixels that differ from it are those
    // the box covers.
    const std::vector<uint16_t> background = vcam_test::depth_image(box_out_of_view_t);
    for (int i = 0; i < 640 * 480; ++i) {
        if (depth[i] != background[i]) {
            // Index i is split into column and row: 12345 gives column 185 and row 19. One pixel
            // of slack allows for rounding at the edges.
            ASSERT_GE(i % 640, a->box_2d_x_min - 1.0f);
            ASSERT_LE(i % 640, a->box_2d_x_max + 1.0f);
            ASSERT_GE(i / 640, a->box_2d_y_min - 1.0f);
            ASSERT_LE(i / 640, a->box_2d_y_max + 1.0f);
        }
    }
    // The full diagonal of the box. Half of it reaches from the centre to a corner, so a 2 x 1 x 2
    // box has reach 3 and its corners lie 1.5 away.
    const float reach =
        std::sqrt(a->width * a->width + a->height * a->height + a->depth * a->depth);
    int on_box = 0;
    for (const TqObstaclePoint& p : first.points) {
        const float dx = p.x - a->center[0];
        const float dy = p.y - a->center[1];
        const float dz = p.z - a->center[2];
        // Counts points within the sphere around the box plus 0.01, which needs no knowledge of
        // the box's orientation.
        on_box += std::sqrt(dx * dx + dy * dy + dz * dz) <= 0.5f * reach + 0.01f ? 1 : 0;
    }
    EXPECT_GE(on_box, 10);
}

TEST(pallet, found_when_in_view_and_pose_changes_with_time) {
    const TqPalletOutput now = vcam::compute_pallet(0.0, 0);
    const TqPalletOutput later = vcam::compute_pallet(0.5, 0);
    EXPECT_EQ(now.ret, 0);
    EXPECT_EQ(later.ret, 0);
    EXPECT_NE(now.x, later.x);
    EXPECT_NE(now.y, later.y);
    EXPECT_NE(now.yaw, later.yaw);
    EXPECT_GT(now.x, 1.0f) << "the pallet stands ahead of the camera";
    // A nonzero ret means no pallet was found.
    EXPECT_NE(vcam::compute_pallet(box_out_of_view_t, 0).ret, 0);
}

// The mode sits above bit 8 and the zones in the low byte: mode 3 with zones 6 is 774. The loop
// covers times 0 to 29.75.
TEST(obstacle_io, carries_the_mode_and_only_the_zones_it_watches) {
    int near_seen = 0;
    int clear_seen = 0;
    for (int step = 0; step < 120; ++step) {
        const double t = step * 0.25;
        // Reset for each time, so zones are compared between modes at one moment only.
        int32_t previous_zones = 0;
        for (int32_t mode = 0; mode <= 4; ++mode) {
            const int32_t io = vcam::obstacle_io(t, 0, mode);
            ASSERT_EQ(io >> 8, mode);
            const int32_t zones = io & 0xff;
            // Mode n may set only the lowest n bits: none in mode 0, up to 3 in mode 2, up to 15
            // in mode 4.
            ASSERT_EQ(zones & ~((1 << (mode == 4 ? 4 : mode)) - 1), 0) << "mode " << mode;
            ASSERT_EQ(zones & previous_zones, previous_zones) << "a wider mode drops a zone";
            // Bit 0 is the nearest zone. Below mode 3 the farther bits are not all watched, so the
            // rule cannot be tested there.
            if (mode >= 3 && (zones & 1)) {
                ASSERT_EQ(zones & 6, 6) << "a nearer zone sets the farther ones";
            }
            previous_zones = zones & 7;
        }
        // Leaves out bit 3, which only mode 4 can set.
        const int32_t all = vcam::obstacle_io(t, 0, 4) & 7;
        near_seen += all == 7 ? 1 : 0;
        clear_seen += all == 0 ? 1 : 0;
    }
    // Both extremes must occur in the scanned times, or the zone checks above could pass without
    // being exercised.
    EXPECT_GT(near_seen, 0);
    EXPECT_GT(clear_seen, 0);
    // A mode outside 0 to 4 gives a zero word; the mode is not carried through, which would make 5
    // read as 1280.
    EXPECT_EQ(vcam::obstacle_io(0.0, 0, 5), 0);
    EXPECT_EQ(vcam::obstacle_io(0.0, 0, -1), 0);
}

}  // namespace
