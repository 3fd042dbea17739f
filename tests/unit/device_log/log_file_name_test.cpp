// The log archive's file name: the camera id with "_camera_log.zip", always a
// plain name in the working directory whatever the device reports as its id.
#include "log_file_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct name_case {
    std::string name;
    std::string camera_id;
    std::string expected;
};

void PrintTo(const name_case& c, std::ostream* os) {
    *os << c.name;
}

class LogFileName : public ::testing::TestWithParam<name_case> {};

TEST_P(LogFileName, StaysInWorkingDirectory) {
    const name_case& c = GetParam();
    const std::string name = log_file_name(c.camera_id);
    EXPECT_EQ(name, c.expected);
    // One path component that names a file, never a directory.
    const std::filesystem::path path(name);
    EXPECT_FALSE(path.has_parent_path()) << name;
    EXPECT_FALSE(path.has_root_path()) << name;
    EXPECT_NE(path.filename(), ".");
    EXPECT_NE(path.filename(), "..");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFileName,
    ::testing::ValuesIn(std::vector<name_case>{
        {"PlainId", "ABC", "ABC_camera_log.zip"},
        {"ParentDirectory", "../evil", ".._evil_camera_log.zip"},
        {"AbsolutePath", "/tmp/x", "_tmp_x_camera_log.zip"},
        {"NestedDirectories", "a/b/c", "a_b_c_camera_log.zip"},
        {"Backslashes", "..\\..\\win", ".._.._win_camera_log.zip"},
        {"OnlySeparator", "/", "__camera_log.zip"},
        {"EmptyId", "", "_camera_log.zip"},
        {"Dot", ".", "._camera_log.zip"},
        {"DotDot", "..", ".._camera_log.zip"},
        {"OtherCharactersKept", "VC-7A01 cam.1", "VC-7A01 cam.1_camera_log.zip"},
    }),
    [](const ::testing::TestParamInfo<name_case>& info) { return info.param.name; });

}  // namespace
