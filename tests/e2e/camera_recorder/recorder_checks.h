// What camera_recorder's end-to-end tests read back from its files: every
// message through our reader, the pixel, point and IMU bytes as CRCs keyed as
// in the recorder's --checksums file, and each camera's frame numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "harness.h"

namespace recorder_test {

// "<bytes> <crc32 in hex>" of `bytes`.
std::string crc_text(std::span<const uint8_t> bytes);

// "camera sequence stream" -> "size crc", from the recorder's checksum file.
std::map<std::string, std::string> read_checksums(const std::filesystem::path& path);

// Topic "/camera_<i>/<name>" split into i and name.
bool split_topic(const std::string& topic, std::string& camera, std::string& name);

struct read_back {
    std::map<std::string, std::string> sums;  // as found in the file
    std::map<std::string, int> counts;        // messages per topic name
    int messages = 0;
    bool summary = false;
    std::string error;
    std::vector<std::string> topics;                      // of every message, in order
    std::map<std::string, std::vector<uint32_t>> frames;  // camera -> frame_info sequences
};

// Every message of the file through our reader (only `topics` when given).
read_back read_recording(const std::filesystem::path& path, std::set<std::string> topics = {});

// The options of a run with `args`.
e2e::run_options recorder_args(std::vector<std::string> args);

}  // namespace recorder_test
