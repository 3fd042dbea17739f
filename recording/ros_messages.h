// ROS 2 messages in CDR (little-endian XCDR1, the encapsulation of ROS 2's
// default middleware): sensor_msgs/msg/Image, Imu and PointCloud2, their
// ros2msg schema texts, and decoders that give the fields back for replays.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// builtin_interfaces/msg/Time.
struct ros_time {
    int32_t sec = 0;
    uint32_t nanosec = 0;
};

// A time in microseconds as a ROS time: whole seconds rounded down and the
// rest in nanoseconds (so -1 us is sec -1, nanosec 999999000). Times beyond
// the 32-bit seconds are clamped to its ends.
ros_time ros_time_from_microseconds(int64_t microseconds);
// The inverse, exact for every time ros_time_from_microseconds did not clamp.
int64_t microseconds_from_ros_time(ros_time time);

struct image_fields {
    ros_time stamp;
    std::string_view frame_id;
    uint32_t height = 0;
    uint32_t width = 0;
    std::string_view encoding;
    uint8_t is_bigendian = 0;
    uint32_t step = 0;
    std::span<const uint8_t> data;
};

struct imu_fields {
    ros_time stamp;
    std::string_view frame_id;
    std::array<double, 4> orientation{};  // x, y, z, w
    std::array<double, 9> orientation_covariance{};
    std::array<double, 3> angular_velocity{};
    std::array<double, 9> angular_velocity_covariance{};
    std::array<double, 3> linear_acceleration{};
    std::array<double, 9> linear_acceleration_covariance{};
};

struct point_field {
    std::string_view name;
    uint32_t offset = 0;
    uint8_t datatype = 0;  // 1 INT8 ... 7 FLOAT32, 8 FLOAT64
    uint32_t count = 0;
};

struct point_cloud_fields {
    ros_time stamp;
    std::string_view frame_id;
    uint32_t height = 0;
    uint32_t width = 0;
    std::vector<point_field> fields;
    bool is_bigendian = false;
    uint32_t point_step = 0;
    uint32_t row_step = 0;
    std::span<const uint8_t> data;
    bool is_dense = false;
};

// Encoders: replace `out` with the CDR message, encapsulation header first.
void encode_image(const image_fields& image, std::vector<uint8_t>& out);
void encode_imu(const imu_fields& imu, std::vector<uint8_t>& out);
void encode_point_cloud(const point_cloud_fields& cloud, std::vector<uint8_t>& out);

// Decoders: false for a message that is not a well-formed little-endian CDR
// message of the type. The views point into `message`.
bool decode_image(std::span<const uint8_t> message, image_fields& image);
bool decode_imu(std::span<const uint8_t> message, imu_fields& imu);
bool decode_point_cloud(std::span<const uint8_t> message, point_cloud_fields& cloud);

// Schema names and ros2msg texts (the message definition, then each
// dependency after a line of 80 '=' and "MSG: pkg/Type").
inline constexpr std::string_view image_schema_name = "sensor_msgs/msg/Image";
inline constexpr std::string_view imu_schema_name = "sensor_msgs/msg/Imu";
inline constexpr std::string_view point_cloud_schema_name = "sensor_msgs/msg/PointCloud2";
std::string_view image_schema_text();
std::string_view imu_schema_text();
std::string_view point_cloud_schema_text();

}  // namespace recording
