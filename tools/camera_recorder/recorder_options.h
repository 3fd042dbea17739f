// camera_recorder's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_recording.h"
#include "mcap_writer.h"

struct recorder_options {
    std::vector<std::string> camera_ips;  // --camera, repeatable; empty: the first camera
    bool all_cameras = false;             // --all
    double seconds = 0;                   // --seconds; 0: until stopped
    std::string output;                   // --output; empty: recording_<time>.mcap
    bool overwrite = false;               // --overwrite
    recording::stream_set streams = default_streams();
    // --compression: none, lz4, or zstd at a level
    recording::chunk_compression compression = recording::chunk_compression::zstd;
    int zstd_level = 1;
    std::size_t queue_megabytes = 256;  // --queue-mb
    std::string checksums;              // --checksums FILE
    // Pieces: a new file once the current one spans this long or holds this
    // much (0: no such limit; both 0: one file).
    double split_seconds = 0;      // --split-seconds
    uint64_t split_megabytes = 0;  // --split-mb
    uint64_t keep_megabytes = 0;   // --keep-mb: the black box's size (0: keep every piece)
    // --min-free-mb: the free space the recording leaves on its file system
    uint64_t min_free_megabytes = default_min_free_megabytes;
    std::string metrics;  // --metrics ADDR:PORT; empty: no metrics server
    bool help = false;

    // Room for the system beside the recording, and for finishing the last
    // piece (its last chunk, up to 8 MiB, and its summary) when the floor is
    // reached.
    static constexpr uint64_t default_min_free_megabytes = 256;
    // Below this a piece could not always be finished in the room left.
    static constexpr uint64_t least_min_free_megabytes = 16;

    static recording::stream_set default_streams();
};

// Parses the arguments after the program name. False with `error` set to a
// one-line message for a usage error.
bool parse_recorder_options(const std::vector<std::string>& args, recorder_options& options,
                            std::string& error);

// The --help text.
const char* recorder_usage();

// "recording_YYYYMMDD-HHMMSS.mcap" in local time.
std::string default_output_name();
