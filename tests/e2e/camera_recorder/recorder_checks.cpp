/*
 * Turns a recording back into values a test can compare. One pass over the messages tallies them
 * by topic and reduces each image, point cloud and IMU payload to a "size crc" string. The key and
 * the string have the form that read_checksums gives the recorder's own checksum file, so the two
 * maps can be compared entry by entry. A failed open or read ends up as text in the result, while
 * a payload that does not decode is a gtest failure and the pass goes on.
 */
#include "recorder_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "crc32.h"
#include "mcap_reader.h"
#include "ros_messages.h"

namespace recorder_test {

std::string crc_text(std::span<const uint8_t> bytes) {
    // Room for the longest result: 20 digits of a 64-bit size, a space, 8 hex digits and the
    // terminating zero make 30.
    char text[32];
    std::snprintf(text, sizeof text, "%zu %08x", bytes.size(),
                  static_cast<unsigned>(recording::crc32_update(0, bytes.data(), bytes.size())));
    return text;
}

// "camera sequence stream" -> "size crc", from the recorder's checksum file.
std::map<std::string, std::string> read_checksums(const std::filesystem::path& path) {
    std::map<std::string, std::string> sums;
    std::ifstream in(path);
    std::string camera, sequence, stream, size, crc;
    // Stops at the first incomplete entry; a file that cannot be opened gives an empty map.
    while (in >> camera >> sequence >> stream >> size >> crc) {
        sums[camera + " " + sequence + " " + stream] = size + " " + crc;
    }
    return sums;
}

// Topic "/camera_<i>/<name>" split into i and name.
bool split_topic(const std::string& topic, std::string& camera, std::string& name) {
    const std::string prefix = "/camera_";
    // The search starts behind the prefix: in "/camera_1/rgb" it finds index 9, so camera is "1"
    // and name "rgb". A shorter topic yields npos.
    const auto slash = topic.find('/', prefix.size());
    if (topic.rfind(prefix, 0) != 0 || slash == std::string::npos) {
        return false;
    }
    camera = topic.substr(prefix.size(), slash - prefix.size());
    name = topic.substr(slash + 1);
    return true;
}

read_back read_recording(const std::filesystem::path& path, std::set<std::string> topics) {
    read_back result;
    recording::mcap_reader reader;
    if (!reader.open(path)) {
        result.error = reader.error();
        return result;
    }
    reader.select_topics(std::move(topics));
    result.summary = reader.has_summary();
    recording::message_view message;
    while (reader.next(message)) {
        // Counted before the split, so messages on topics of another form are included here but
        // not in counts.
        ++result.messages;
        result.topics.push_back(message.channel->topic);
        std::string camera, name;
        if (!split_topic(message.channel->topic, camera, name)) {
            continue;
        }
        ++result.counts[name];
        if (name == "frame_info") {
            result.frames[camera].push_back(message.sequence);
        }
        const std::string key = camera + " " + std::to_string(message.sequence) + " " + name;
        if (name == "depth" || name == "amplitude" || name == "rgb") {
            recording::image_fields image;
            EXPECT_TRUE(recording::decode_image(message.data, image)) << key;
            result.sums[key] = crc_text(image.data);
        } else if (name == "points") {
            recording::point_cloud_fields cloud;
            EXPECT_TRUE(recording::decode_point_cloud(message.data, cloud)) << key;
            result.sums[key] = crc_text(cloud.data);
        } else if (name == "imu") {
            recording::imu_fields imu;
            EXPECT_TRUE(recording::decode_imu(message.data, imu)) << key;
            // The six values and the timestamp as the library's record has them.
            uint8_t record[32];
            const float values[6] = {static_cast<float>(imu.linear_acceleration[0]),
                                     static_cast<float>(imu.linear_acceleration[1]),
                                     static_cast<float>(imu.linear_acceleration[2]),
                                     static_cast<float>(imu.angular_velocity[0]),
                                     static_cast<float>(imu.angular_velocity[1]),
                                     static_cast<float>(imu.angular_velocity[2])};
            const int64_t timestamp = recording::microseconds_from_ros_time(imu.stamp);
            // Six 4-byte floats fill bytes 0 to 23, the timestamp 24 to 31.
            std::memcpy(record, values, 24);
            std::memcpy(record + 24, &timestamp, 8);
            result.sums[key] = crc_text(record);
        }
    }
    result.error = reader.error();
    return result;
}

e2e::run_options recorder_args(std::vector<std::string> args) {
    e2e::run_options options;
    options.args = std::move(args);
    return options;
}

}  // namespace recorder_test
