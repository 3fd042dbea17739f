// Checks the camera_viewer end-to-end tests share: a file read whole, and a
// table of requests the viewer must refuse with a given status.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "viewer_client.h"

namespace viewer_test {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct refusal {
    std::string method;
    std::string target;
    int status;
};

// Sends each request and expects its status; a mismatch names the request.
inline void expect_refusals(const running_viewer& viewer, const std::vector<refusal>& refusals) {
    for (const refusal& r : refusals) {
        EXPECT_EQ(http_request(viewer, r.method, r.target).status, r.status)
            << r.method << " " << r.target;
    }
}

}  // namespace viewer_test
