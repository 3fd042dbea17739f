// The export on the file system (creation, full disk, overwrite, a
// comma-decimal locale), the file name, and the request it consumes.
#include "pcd_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "gbk_text.h"
#include "pcd_test_points.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using pcd_test::expected_header;
using pcd_test::make_point;
using pcd_test::stream_line_of;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The cloud only points into the vector, which must outlive it and must not grow meanwhile. The
// count is passed separately so that a test can build a cloud whose count and array disagree.
TqPointCloud cloud_over(std::vector<TqCloudPoint>& points, uint32_t count) {
    TqPointCloud cloud{};
    cloud.point_count = count;
    cloud.points = points.empty() ? nullptr : points.data();
    return cloud;
}

TEST(pcd_file_name, is_whole_seconds_of_100ns_ticks_truncated_toward_zero) {
    // One second is 10000000 ticks. 9999999 ticks are still second 0, and -19999999 gives -1,
    // where rounding down would give -2.
    struct {
        int64_t ticks;
        int64_t seconds;
    } const cases[] = {
        {0, 0},  {9999999, 0},    {10000000, 1},   {17000000009999999, 1700000000},
        {-1, 0}, {-10000000, -1}, {-19999999, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole_seconds_from_ticks(c.ticks), c.seconds) << c.ticks;
    }
    EXPECT_EQ(pcd_file_name(1700000000), "SavePointCloudToPCD_1700000000.pcd");
    EXPECT_EQ(pcd_file_name(0), "SavePointCloudToPCD_0.pcd");
    EXPECT_EQ(pcd_file_name(-5), "SavePointCloudToPCD_-5.pcd");
}

// ---------------------------------------------------------------------------
// Files

// A fresh directory that the test works in, removed afterwards.
class pcd_files : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/pcd_export_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_dir_ = fs::current_path();
        // Tests and exports use relative names, so the working directory decides where their files
        // land. The old one is saved first for TearDown.
        fs::current_path(dir_);
        // The request flag outlives a single test; it is cleared before and after each one so that
        // no test inherits a pending request.
        save_requested.store(false);
    }
    void TearDown() override {
        // Leave the directory before deleting it, so that the process is not left in one that no
        // longer exists.
        fs::current_path(previous_dir_);
        std::error_code ignored;
        // A test may have taken away the write permission, without which entries could not be
        // deleted. The error_code overloads keep a failed cleanup from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
        save_requested.store(false);
    }
    // The order of a directory listing is unspecified, so callers compare at most one name.
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.push_back(entry.path().filename());
        }
        return found;
    }

    fs::path dir_;
    fs::path previous_dir_;
};

TEST_F(pcd_files, save_writes_header_and_points_and_prints_where) {
    std::vector<TqCloudPoint> points = {make_point(1.5f, -2.25f, 1000.0f, 37, 12, 3, 5, 7),
                                        make_point(0, 0, 0)};
    const TqPointCloud cloud = cloud_over(points, 2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SavePointCloudToPCD(&cloud, "cloud.pcd"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              gbk("点云数据已保存到: cloud.pcd (总点数: 2)\n"));
    // x is right-aligned in eight columns, while y and z follow after a single space. The second
    // point shows that the arguments left out of make_point come out as zeros.
    EXPECT_EQ(read_file("cloud.pcd"), expected_header("2") +
                                          "   1.500 -2.250 1000.000   37     12    3 5 7\n"
                                          "   0.000 0.000 0.000    0      0    0 0 0\n");
}

// The old content is 100000 bytes, far more than the new file needs, so any part of it left behind
// would show at the end. The stream is a temporary and is closed before the save begins.
TEST_F(pcd_files, save_overwrites_a_longer_file) {
    { std::ofstream("cloud.pcd") << std::string(100000, 'x'); }
    std::vector<TqCloudPoint> points = {make_point(0, 0, 0)};
    const TqPointCloud cloud = cloud_over(points, 1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SavePointCloudToPCD(&cloud, "cloud.pcd"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("cloud.pcd"),
              expected_header("1") + "   0.000 0.000 0.000    0      0    0 0 0\n");
}

// A cloud larger than one write chunk comes out whole and in order.
TEST_F(pcd_files, save_writes_a_full_frame_cloud_in_order) {
    std::vector<TqCloudPoint> points;
    std::string expected = expected_header("307200");
    for (uint32_t i = 0; i < 307200; ++i) {
        // Each field follows the index in its own way, so swapped, lost or repeated points change
        // the text. Point 641, for example, is row 1, column 1, with x about -3.19, y -0.01 and
        // the 8-bit value 641 - 512 = 129. The signed field runs from -100000 to 207199.
        points.push_back(make_point(
            static_cast<float>(i % 640) * 0.01f - 3.2f, static_cast<float>(i / 640) * -0.01f,
            1.0f + i * 1e-5f, i % 4096, static_cast<int32_t>(i) - 100000, static_cast<uint8_t>(i),
            static_cast<uint16_t>(i / 640), static_cast<uint16_t>(i % 640)));
        expected += stream_line_of(points.back());
    }
    const TqPointCloud cloud = cloud_over(points, 307200);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SavePointCloudToPCD(&cloud, "frame.pcd"));
    testing::internal::GetCapturedStdout();
    // Compared as a bool because EXPECT_EQ would print both texts on a mismatch, and each holds
    // 307200 lines.
    EXPECT_TRUE(read_file("frame.pcd") == expected);
}

TEST_F(pcd_files, save_refuses_a_null_or_empty_cloud) {
    std::vector<TqCloudPoint> no_points;
    std::vector<TqCloudPoint> one_point = {make_point(0, 0, 0)};
    // One cloud has an array but a count of 0, the other a count of 5 but no array. Both get the
    // same message, different from the one for a null cloud.
    const TqPointCloud zero_count = cloud_over(one_point, 0);
    const TqPointCloud count_without_array = cloud_over(no_points, 5);
    struct {
        const char* name;
        const TqPointCloud* cloud;
        std::string message;
    } const cases[] = {
        {"null cloud", nullptr, gbk("点云数据为空，无法保存\n")},
        {"point_count 0", &zero_count, gbk("点云数据中没有有效点，无法保存\n")},
        {"count without points", &count_without_array, gbk("点云数据中没有有效点，无法保存\n")},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SavePointCloudToPCD(c.cloud, "cloud.pcd")) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
        // A refused save must not leave an empty file behind either.
        EXPECT_TRUE(files().empty()) << c.name;
    }
}

// A name that cannot take the file, in a missing directory, where a directory
// stands, or too long for the file system: reported as a file that cannot be
// created, and nothing written.
TEST_F(pcd_files, save_reports_a_file_that_cannot_be_created) {
    std::vector<TqCloudPoint> points = {make_point(0, 0, 0)};
    const TqPointCloud cloud = cloud_over(points, 1);
    fs::create_directory("taken.pcd");
    // Common Linux file systems limit a single name to 255 bytes.
    const std::string too_long(300, 'n');
    for (const std::string& name :
         {std::string("missing_dir/cloud.pcd"), std::string("taken.pcd"), too_long}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SavePointCloudToPCD(&cloud, name.c_str())) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), gbk("无法创建文件: " + name + "\n"))
            << name;
    }
    // Only the directory made above remains, still empty, so no temporary file was left beside it
    // or inside it.
    EXPECT_EQ(files(), std::vector<fs::path>{"taken.pcd"});
    EXPECT_TRUE(fs::is_empty("taken.pcd"));
}

// A full disk: every write fails with ENOSPC. The save must not claim success.
TEST_F(pcd_files, save_reports_a_failed_write) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full to simulate a full disk";
    }
    std::vector<TqCloudPoint> points(1000, make_point(1, 2, 3));
    const TqPointCloud cloud = cloud_over(points, 1000);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SavePointCloudToPCD(&cloud, "/dev/full"));
    // A failed write is reported by the return value alone; nothing is printed, unlike for a file
    // that cannot be created.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A disk that fills up during the export: no file under the final name (an
// older one stays as it was), no temporary file, and the space given back.
TEST_F(pcd_files, save_on_a_full_disk_leaves_no_partial_file) {
    scratch_mount disk("size=256k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    }
    // Each point takes a line of 46 bytes, so the cloud needs about 4.6 MB and cannot fit on the
    // 256 KB mount.
    std::vector<TqCloudPoint> points(100000, make_point(1.5f, -2.25f, 1000.0f, 37, 12, 3, 5, 7));
    const TqPointCloud cloud = cloud_over(points, 100000);
    const fs::path fresh = disk.path() / "fresh.pcd";
    const fs::path existing = disk.path() / "existing.pcd";
    { std::ofstream(existing) << "old"; }
    for (const fs::path& name : {fresh, existing}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SavePointCloudToPCD(&cloud, name.c_str())) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    }
    // Neither a partial fresh.pcd nor a temporary file may be listed, and the older file must keep
    // its content.
    EXPECT_EQ(disk.names(), std::vector<std::string>{"existing.pcd"});
    EXPECT_EQ(read_file(existing), "old");
    // The same array with a count of 1000 needs about 46 KB. That fits only if the failed exports
    // released the space they had filled.
    const TqPointCloud small = cloud_over(points, 1000);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SavePointCloudToPCD(&small, fresh.c_str()));
    testing::internal::GetCapturedStdout();
}

// A read-only directory, even for root: the export reports the file it cannot
// create, as the message says, and writes nothing.
TEST_F(pcd_files, export_into_a_read_only_mount_fails_and_uses_up_the_request) {
    scratch_mount disk("size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    }
    ASSERT_TRUE(disk.make_read_only());
    // The export names its file without a directory, so the working directory has to be on the
    // mount.
    fs::current_path(disk.path());
    std::vector<TqCloudPoint> points = {make_point(0, 0, 0)};
    const TqPointCloud cloud = cloud_over(points, 1);
    save_requested.store(true);
    testing::internal::CaptureStdout();
    export_point_cloud(&cloud);
    const std::string out = testing::internal::GetCapturedStdout();
    // A working directory on a mount keeps it busy, so go back before disk goes out of scope.
    fs::current_path(dir_);
    // rfind with position 0 tests for a prefix. The seconds in the name depend on the clock, so
    // only the text before and after them is compared.
    EXPECT_EQ(out.rfind(gbk("无法创建文件: SavePointCloudToPCD_"), 0), 0u) << out;
    EXPECT_TRUE(out.ends_with(gbk(".pcd\n") + gbk("SavePointCloudToPCD点云保存失败！\n"))) << out;
    // A failed export uses up the request as well, so it is not repeated with the next cloud.
    EXPECT_FALSE(save_requested.load());
    EXPECT_TRUE(disk.names().empty());
}

// Numbers keep their decimal point whatever locale the process runs in.
class comma_decimal : public std::numpunct<char> {
  protected:
    // Under this facet a stream would print 1234.5 with three decimals as "1.234,500" and 12345 as
    // "12.345". The point in the test below has both values, so the decimal sign and the grouping
    // are each put to the test.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(pcd_files, save_ignores_a_comma_decimal_global_locale) {
    std::vector<TqCloudPoint> points = {make_point(1234.5f, -2.25f, 1000.0f, 37, 12345, 3, 5, 7)};
    const TqPointCloud cloud = cloud_over(points, 1);
    const std::string expected =
        expected_header("1") + "1234.500 -2.250 1000.000   37  12345    3 5 7\n";

    // The locale object takes ownership of the facet and deletes it. A locale built this way has
    // no name, so making it global need not change the C library's locale; that is what the second
    // half is for.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new comma_decimal));
    testing::internal::CaptureStdout();
    // The result is kept and checked only after the old locale is back, so the comparison and its
    // messages do not run under the changed one.
    const bool saved = SavePointCloudToPCD(&cloud, "cpp_locale.pcd");
    testing::internal::GetCapturedStdout();
    std::locale::global(previous);
    EXPECT_TRUE(saved);
    EXPECT_EQ(read_file("cpp_locale.pcd"), expected);

    // The C library's locale as well, when a comma-decimal one is installed.
    const std::string old_c_locale = std::setlocale(LC_ALL, nullptr);
    const char* named = nullptr;
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                  "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
        // setlocale returns null and changes nothing when a locale is not installed; the first one
        // that succeeds stays in effect.
        if (std::setlocale(LC_ALL, candidate) != nullptr) {
            named = candidate;
            break;
        }
    }
    if (named == nullptr) {
        GTEST_SKIP() << "no comma-decimal C locale installed; the C++ locale part ran";
    }
    // Installing a named locale sets the C library's locale too, so both are comma-decimal during
    // this save.
    std::locale::global(std::locale(named));
    testing::internal::CaptureStdout();
    const bool saved_named = SavePointCloudToPCD(&cloud, "c_locale.pcd");
    testing::internal::GetCapturedStdout();
    std::locale::global(previous);
    // Comes after the C++ locale is restored, because that step may set the C locale as well. The
    // old name was copied into a string since later setlocale calls may overwrite the returned
    // text.
    std::setlocale(LC_ALL, old_c_locale.c_str());
    EXPECT_TRUE(saved_named);
    EXPECT_EQ(read_file("c_locale.pcd"), expected);
}

// ---------------------------------------------------------------------------
// The request

TEST_F(pcd_files, export_waits_for_a_cloud_and_a_request) {
    std::vector<TqCloudPoint> points = {make_point(0, 0, 0)};
    const TqPointCloud cloud = cloud_over(points, 1);

    testing::internal::CaptureStdout();
    export_point_cloud(&cloud);  // no request
    save_requested.store(true);
    // A missing cloud must leave the request pending for the next one, whereas an empty cloud uses
    // it up, as a later test shows.
    export_point_cloud(nullptr);  // no cloud: the request stays
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(save_requested.load());
    EXPECT_TRUE(files().empty());
}

TEST_F(pcd_files, export_writes_one_file_named_after_the_clock_and_clears_the_request) {
    std::vector<TqCloudPoint> points = {make_point(1.5f, -2.25f, 1000.0f, 37, 12, 3, 5, 7)};
    const TqPointCloud cloud = cloud_over(points, 1);
    save_requested.store(true);
    // The clock is read before and after the export, because a second may pass in between; a name
    // from any second in that range is accepted below.
    const int64_t before = wall_clock_seconds();
    testing::internal::CaptureStdout();
    export_point_cloud(&cloud);
    // Without a new request this call must write no second file and print nothing, which the file
    // count and the exact output confirm.
    export_point_cloud(&cloud);  // the request is used up
    const std::string out = testing::internal::GetCapturedStdout();
    const int64_t after = wall_clock_seconds();

    EXPECT_FALSE(save_requested.load());
    const std::vector<fs::path> written = files();
    ASSERT_EQ(written.size(), 1u);
    const std::string name = written[0].string();
    bool named_after_clock = false;
    for (int64_t s = before; s <= after; ++s) {
        named_after_clock = named_after_clock || name == pcd_file_name(s);
    }
    EXPECT_TRUE(named_after_clock) << name;
    // One export prints two lines: the first from the save itself with the name and point count,
    // the second from the export with the outcome.
    EXPECT_EQ(out, gbk("点云数据已保存到: " + name + " (总点数: 1)\n") +
                       gbk("SavePointCloudToPCD点云保存成功！\n"));
    EXPECT_EQ(read_file(name),
              expected_header("1") + "   1.500 -2.250 1000.000   37     12    3 5 7\n");
}

TEST_F(pcd_files, export_of_an_empty_cloud_fails_and_uses_up_the_request) {
    std::vector<TqCloudPoint> points;
    const TqPointCloud cloud = cloud_over(points, 0);
    save_requested.store(true);
    testing::internal::CaptureStdout();
    export_point_cloud(&cloud);
    // The save's reason comes first, then the export's own failure line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              gbk("点云数据中没有有效点，无法保存\n") + gbk("SavePointCloudToPCD点云保存失败！\n"));
    EXPECT_FALSE(save_requested.load());
    EXPECT_TRUE(files().empty());
}

TEST_F(pcd_files, export_into_a_read_only_directory_fails_and_uses_up_the_request) {
    // Root may write regardless of permission bits, so the export would succeed; the read-only
    // mount test covers that case.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root";
    }
    // Read and execute without write: the directory can still be listed and entered, but no file
    // can be created in it. TearDown gives the permissions back.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<TqCloudPoint> points = {make_point(0, 0, 0)};
    const TqPointCloud cloud = cloud_over(points, 1);
    save_requested.store(true);
    testing::internal::CaptureStdout();
    export_point_cloud(&cloud);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind(gbk("无法创建文件: SavePointCloudToPCD_"), 0), 0u) << out;
    EXPECT_TRUE(out.ends_with(gbk(".pcd\n") + gbk("SavePointCloudToPCD点云保存失败！\n"))) << out;
    EXPECT_FALSE(save_requested.load());
}

}  // namespace
