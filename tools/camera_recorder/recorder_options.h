// camera_recorder's command line.
#pragma once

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
    bool help = false;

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
