// The command line of camera_viewer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct viewer_options {
    std::string listen_host = "127.0.0.1";  // address text as given (brackets removed)
    uint16_t listen_port = 8080;            // 0: the system picks a free port
    bool listen_given = false;              // --listen was on the command line
    std::vector<std::string> camera_ips;    // --camera IP, in order; empty: every camera
    std::string web_root;                   // --web-root DIR; empty: the installed page
    uint64_t record_max_megabytes = 4096;   // --record-max-mb: a recording ends at this size
    uint64_t record_max_seconds = 600;      // --record-max-seconds: or after this long
};

enum class parse_outcome {
    run,          // options are complete: serve
    help,         // --help: print the usage text and end with 0
    usage_error,  // `error` says what is wrong: print it and the usage, end with 2
};

// The usage text printed by --help and after a usage error.
extern const char* const viewer_usage;

parse_outcome parse_viewer_options(int argc, const char* const* argv, viewer_options& options,
                                   std::string& error);
