// ROS 2 CDR messages: the exact bytes of a small image (alignment is where
// encoders go wrong), round trips of all three messages, and the time
// conversion at its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ros_messages.h"

namespace {

using namespace recording;

// A literal byte list catches an error that encode_image and decode_image share, which a round
// trip alone would let through; the decode afterwards reads the same bytes back.
TEST(RosMessages, ImageBytesFollowCdrAlignment) {
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
    image_fields image;
    image.stamp = {7, 8};
    image.frame_id = "ab";
    image.height = 1;
    image.width = 3;
    image.encoding = "16UC1";
    // One row of 3 pixels at 2 bytes each gives 6, which is also the size of the data.
    image.step = 6;
    image.data = pixels;
    std::vector<uint8_t> out;
    encode_image(image, out);
    // Padding is counted from the end of the 4-byte encapsulation: stamp 8, string length 4 and
    // "ab" with its NUL 3 make 15, so one zero brings height to offset 16. String lengths include
    // the NUL, hence 3 for "ab" and 6 for "16UC1".
    const std::vector<uint8_t> expected = {0, 1, 0, 0,  // encapsulation: CDR little-endian
                                           7, 0, 0, 0, 8,   0,   0,   0,  // stamp
                                           3, 0, 0, 0, 'a', 'b', 0,       // frame_id with its NUL
                                           0,                             // padding to 4
                                           1, 0, 0, 0, 3,   0,   0,   0,  // height, width
                                           6, 0, 0, 0, '1', '6', 'U', 'C', '1', 0,   // encoding
                                           0,                                        // is_bigendian
                                           0,                                        // padding to 4
                                           6, 0, 0, 0,                               // step
                                           6, 0, 0, 0, 1,   2,   3,   4,   5,   6};  // data
    EXPECT_EQ(out, expected);

    image_fields back;
    ASSERT_TRUE(decode_image(out, back));
    EXPECT_EQ(back.stamp.sec, 7);
    EXPECT_EQ(back.stamp.nanosec, 8u);
    EXPECT_EQ(back.frame_id, "ab");
    EXPECT_EQ(back.encoding, "16UC1");
    EXPECT_EQ(back.step, 6u);
    EXPECT_EQ(std::vector<uint8_t>(back.data.begin(), back.data.end()), pixels);
}

TEST(RosMessages, ImuAndPointCloudRoundTrip) {
    imu_fields imu;
    // The nanoseconds count forward from the second even for negative times: -3 s plus 0.999999 s
    // is -2.000001 s.
    imu.stamp = {-3, 999'999'000};
    imu.frame_id = "camera_0_imu";
    imu.orientation = {0, 0, 0, 1};
    // By ROS convention, -1 in the first covariance element says that the message carries no
    // orientation estimate.
    imu.orientation_covariance[0] = -1;
    // NaN compares unequal to itself, so this component is checked with isnan below instead of by
    // comparing the arrays.
    imu.angular_velocity = {0.5, -0.25, std::numeric_limits<double>::quiet_NaN()};
    imu.linear_acceleration = {0.1f, 9.81f, -0.0f};
    std::vector<uint8_t> out;
    // The 37 doubles counted below are 4 for the orientation, 3 for each of the two vectors and 9
    // for each of the three covariances: 4 + 6 + 27.
    encode_imu(imu, out);
    // Encapsulation 4, then stamp 8 + frame_id 4+13 padded to 8 (32), then
    // 37 doubles.
    EXPECT_EQ(out.size(), 4u + 32u + 37u * 8u);
    imu_fields imu_back;
    ASSERT_TRUE(decode_imu(out, imu_back));
    EXPECT_EQ(imu_back.stamp.sec, -3);
    EXPECT_EQ(imu_back.frame_id, "camera_0_imu");
    EXPECT_EQ(imu_back.orientation_covariance[0], -1);
    EXPECT_EQ(imu_back.linear_acceleration, imu.linear_acceleration);
    EXPECT_TRUE(std::isnan(imu_back.angular_velocity[2]));

    std::vector<uint8_t> points(56);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The product wraps at 256 (index 37 gives 259, stored as 3), yet all 56 bytes differ
        // because 7 is odd, so a shifted or repeated byte shows up in the comparison.
        points[i] = static_cast<uint8_t>(i * 7);
    }
    point_cloud_fields cloud;
    cloud.frame_id = "camera_0_depth";
    cloud.height = 1;
    cloud.width = 2;
    // The checks look at the second entry because a decoder reaches it correctly only after
    // walking the first one, whose size depends on its name.
    cloud.fields = {{"x", 0, 7, 1}, {"index", 20, 2, 1}};
    cloud.point_step = 28;
    cloud.row_step = 56;
    cloud.data = points;
    // The buffer still holds the IMU message, so the encoder has to replace the contents; appended
    // bytes would leave the decoder reading the IMU message first.
    encode_point_cloud(cloud, out);
    point_cloud_fields cloud_back;
    ASSERT_TRUE(decode_point_cloud(out, cloud_back));
    ASSERT_EQ(cloud_back.fields.size(), 2u);
    EXPECT_EQ(cloud_back.fields[1].name, "index");
    EXPECT_EQ(cloud_back.fields[1].offset, 20u);
    EXPECT_EQ(cloud_back.fields[1].datatype, 2);
    EXPECT_EQ(cloud_back.point_step, 28u);
    EXPECT_EQ(std::vector<uint8_t>(cloud_back.data.begin(), cloud_back.data.end()), points);
}

// Truncated or inflated messages are refused, never read past.
TEST(RosMessages, DecodersRefuseDamagedMessages) {
    const std::vector<uint8_t> pixels(64, 9);
    image_fields image;
    image.encoding = "mono8";
    image.data = pixels;
    std::vector<uint8_t> out;
    encode_image(image, out);
    image_fields back;
    // Tries each proper prefix, from no bytes at all to one byte short; the full length is left
    // out because that message is whole.
    for (std::size_t size = 0; size < out.size(); ++size) {
        EXPECT_FALSE(decode_image(std::span(out.data(), size), back)) << size;
    }
    std::vector<uint8_t> big_endian = out;
    big_endian[1] = 0x00;  // CDR big-endian is not what ROS 2 writes here
    EXPECT_FALSE(decode_image(big_endian, back));
    std::vector<uint8_t> inflated = out;
    const uint32_t huge = 0xFFFFFFF0u;
    // The pixels come last, so their length field is the 4 bytes just before them. The value lies
    // 16 below 2^32, so a bounds check that added it to a position in 32 bits could wrap to a
    // small number and pass.
    std::memcpy(&inflated[out.size() - pixels.size() - 4], &huge, 4);
    EXPECT_FALSE(decode_image(inflated, back));
}

// One conversion: the input and the seconds and nanoseconds expected from it.
struct time_case {
    int64_t microseconds;
    int32_t sec;
    uint32_t nanosec;
    bool exact;  // converts back to the same microseconds
};

class RosTime : public ::testing::TestWithParam<time_case> {};

TEST_P(RosTime, FromMicroseconds) {
    const time_case& c = GetParam();
    const ros_time time = ros_time_from_microseconds(c.microseconds);
    EXPECT_EQ(time.sec, c.sec);
    EXPECT_EQ(time.nanosec, c.nanosec);
    // Compares two booleans, so a clamped time must also fail to convert back; a row marked
    // inexact is a check of its own, not a skipped one.
    EXPECT_EQ(microseconds_from_ros_time(time) == c.microseconds, c.exact);
}

// Seconds round down, so -1 microsecond becomes second -1 plus 999'999'000 ns. The fourth row is
// the last microsecond whose second fits in 32 bits; the largest input clamps to that same time,
// and the smallest clamps to the lowest second with 0 ns.
INSTANTIATE_TEST_SUITE_P(
    Edges, RosTime,
    ::testing::Values(time_case{0, 0, 0, true},
                      time_case{1'700'000'000'123'456, 1'700'000'000, 123'456'000, true},
                      time_case{-1, -1, 999'999'000, true},
                      time_case{2'147'483'647'999'999, 2'147'483'647, 999'999'000, true},
                      time_case{std::numeric_limits<int64_t>::max(), 2'147'483'647, 999'999'000,
                                false},
                      time_case{std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int32_t>::min(), 0, false}));

}  // namespace
