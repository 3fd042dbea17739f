// IMU samples of the virtual camera.
#include "content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Samples the IMU over simulated time and checks the physics: total acceleration stays near 9.81,
// tilted slightly forward, while the rotation stays slow but varies. The second test checks that a
// sample depends only on its arguments and that the given timestamp is passed through unchanged.
TEST(imu_sample, gravity_points_down_and_forward_with_the_mounting) {
    float gyro_min = 1e9f;
    float gyro_max = -1e9f;
    // 400 steps of 0.05 cover times 0 to 19.95, long enough for the rotation rate to vary.
    for (int i = 0; i < 400; ++i) {
        const double t = i * 0.05;
        const TqImuData s = vcam::imu_sample(t, 0, 1000 + i);
        const double norm =
            std::sqrt(s.accel_x * s.accel_x + s.accel_y * s.accel_y + s.accel_z * s.accel_z);
        ASSERT_NEAR(norm, 9.81, 0.06) << "t=" << t;
        // Camera looks down: gravity mostly along +y, some along +z, none sideways.
        ASSERT_GT(s.accel_y, 9.0f);
        ASSERT_GT(s.accel_z, 1.0f);
        ASSERT_NEAR(s.accel_x, 0.0f, 0.05f);
        ASSERT_EQ(s.timestamp, 1000 + i);
        ASSERT_LT(std::fabs(s.gyro_y), 0.1f) << "a slow rotation";
        gyro_min = std::min(gyro_min, s.gyro_y);
        gyro_max = std::max(gyro_max, s.gyro_y);
    }
    EXPECT_GT(gyro_max - gyro_min, 0.02f) << "the rotation rate changes over time";
}

TEST(imu_sample, same_time_gives_the_same_sample_and_neighbours_differ) {
    const TqImuData a = vcam::imu_sample(1.25, 1, 42);
    const TqImuData b = vcam::imu_sample(1.25, 1, 42);
    const TqImuData c = vcam::imu_sample(1.255, 1, 43);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_NE(a.accel_y, c.accel_y);
    // Even a time that is not a number must give a sample with its timestamp intact.
    EXPECT_EQ(vcam::imu_sample(NAN, 0, -7).timestamp, -7);
}

}  // namespace
