// Snapshots: their bytes stay those imwrite writes, and a failure leaves no
// file and never throws. A test program of its own, as the snapshot code is a
// library of its own (the image codecs are slow to load; see support/).
#include "snapshot.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct snapshot_case {
    const char* name;
    const char* file_name;
    int type;
};

void PrintTo(const snapshot_case& c, std::ostream* out) {
    *out << c.name;
}

class snapshot_bytes : public testing::TestWithParam<snapshot_case> {};

// The bytes are those imwrite writes for the same image and name.
TEST_P(snapshot_bytes, are_those_imwrite_writes) {
    scratch_dir dir;
    cv::Mat image(48, 64, GetParam().type);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(60000));
    const fs::path ours = dir.path() / GetParam().file_name;
    const fs::path reference = dir.path() / (std::string("reference_") + GetParam().file_name);
    write_snapshot(ours.c_str(), image);
    ASSERT_TRUE(cv::imwrite(reference.string(), image));
    const std::string written = file_bytes(ours);
    EXPECT_FALSE(written.empty());
    EXPECT_TRUE(written == file_bytes(reference));
    EXPECT_EQ(dir.names().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    snapshots, snapshot_bytes,
    testing::Values(snapshot_case{"depth_16bit_pgm", "depth.pgm", CV_16UC1},
                    snapshot_case{"amp_16bit_pgm", "amp.pgm", CV_16UC1},
                    snapshot_case{"amp_8bit_pgm", "amp8.pgm", CV_8UC1},
                    snapshot_case{"rgb_png", "rgb.png", CV_8UC3},
                    snapshot_case{"depth_16bit_png", "depth.png", CV_16UC1},
                    snapshot_case{"float_pgm_converted", "float.pgm", CV_32FC1}),
    [](const testing::TestParamInfo<snapshot_case>& info) { return std::string(info.param.name); });

TEST(write_snapshot, failures_leave_no_file_and_never_throw) {
    scratch_dir dir;
    const cv::Mat image(4, 4, CV_8UC3, cv::Scalar::all(7));
    // No encoder for the name, an empty image, a missing directory.
    write_snapshot((dir.path() / "snapshot.unknown").c_str(), image);
    write_snapshot((dir.path() / "empty.png").c_str(), cv::Mat());
    write_snapshot((dir.path() / "missing" / "rgb.png").c_str(), image);
    EXPECT_TRUE(dir.names().empty());
}

TEST(write_snapshot, a_full_disk_leaves_the_old_snapshot) {
    scratch_mount disk("size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    }
    const fs::path name = disk.path() / "rgb.png";
    std::ofstream(name, std::ios::binary) << "old";
    cv::Mat image(512, 512, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    write_snapshot(name.c_str(), image);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"rgb.png"});
    EXPECT_EQ(file_bytes(name), "old");
}

}  // namespace
