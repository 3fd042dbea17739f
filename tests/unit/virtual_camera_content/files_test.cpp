// Files the virtual camera writes: the zip log archive and the XYZ PCD file.
#include "content.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test has the library write an archive or point cloud into a scratch directory of its own
// and then reads it back by separate means: libzip for archives, plain line parsing for PCD files.
// Beyond the content, the tests hold the writers to replacing files as a whole: a failed or killed
// write must not damage what stood under the final name, and a completed call must leave no extra
// files. Two tests fork a child to do the writing, so that killing it or limiting its file size
// does not affect the test process.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of one member of a zip archive, read back with libzip.
bool read_zip_member(const fs::path& archive_path, const char* name, std::string& text) {
    int error = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks, so a damaged archive fails here
    // already.
    zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        return false;
    }
    zip_stat_t stat;
    bool ok = zip_stat(archive, name, 0, &stat) == 0;
    if (ok) {
        // Sized from the uncompressed length, so zip_fread can fill it in one call. An empty
        // member gives size 0, and reading 0 bytes counts as success.
        text.assign(stat.size, '\0');
        zip_file_t* member = zip_fopen(archive, name, 0);
        // The null test must come first. A short read or the -1 of an error differs from the size
        // and gives false.
        ok = member != nullptr &&
             zip_fread(member, text.data(), stat.size) == zip_int64_t(stat.size);
        if (member != nullptr) {
            zip_fclose(member);
        }
    }
    // Frees the archive without writing anything back, which is enough for a read-only open.
    zip_discard(archive);
    return ok;
}

// ---------------------------------------------------------------------------
// Log archive.

struct archive_case {
    const char* name;
    // A std::string rather than a C string, because the binary case holds a zero byte.
    std::string text;
};

// GoogleTest finds this by argument lookup, so it must stay in the type's namespace. It prints the
// name alone, which keeps the megabytes of the large case out of failure messages.
void PrintTo(const archive_case& c, std::ostream* os) {
    *os << c.name;
}

class log_archive : public ::testing::TestWithParam<archive_case> {};

// Starts from a file that is not a zip and from a filled error string: success has to replace the
// first and clear the second. The final listing shows that no temporary file stays behind.
TEST_P(log_archive, holds_the_log_text_and_replaces_an_existing_file) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = dir.path() / "VC-7A01_camera_log.zip";
    std::ofstream(path) << "an older file that is not a zip";
    std::string error = "stale";
    ASSERT_TRUE(vcam::write_log_archive(path.string(), GetParam().text, error)) << error;
    EXPECT_TRUE(error.empty());
    std::string stored;
    ASSERT_TRUE(read_zip_member(path, "camera.log", stored));
    EXPECT_EQ(stored, GetParam().text);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"VC-7A01_camera_log.zip"});
}

// The explicit length 4 keeps the zero byte and what follows it; the large text is 3 << 20 =
// 3145728 bytes.
INSTANTIATE_TEST_SUITE_P(texts, log_archive,
                         ::testing::Values(archive_case{"empty", ""},
                                           archive_case{"lines", "boot ok\nstream started\n"},
                                           archive_case{"binary", std::string("a\0b\xff", 4)},
                                           archive_case{"large", std::string(3 << 20, 'x')}),
                         [](const auto& info) { return std::string(info.param.name); });

// The three places are a missing parent directory, a path that is itself a directory, and an empty
// path.
TEST(log_archive_failure, unwritable_places_fail_with_a_reason_and_leave_nothing) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    fs::create_directory(dir.path() / "a_directory");
    for (const fs::path& path :
         {dir.path() / "missing" / "log.zip", dir.path() / "a_directory", fs::path("")}) {
        std::string error;
        EXPECT_FALSE(vcam::write_log_archive(path.string(), "text", error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a_directory"});
    EXPECT_TRUE(fs::is_empty(dir.path() / "a_directory"));
}

// ---------------------------------------------------------------------------
// PCD file.

// A 3 x 2 XYZ image with two pixels that were not hit.
const std::vector<float> small_xyz = {
    -1.5f, 2.25f, 1000.0f, 0.0f,  0.0f, 0.0f,    0.125f,    -3.0f, 512.5f,
    0.0f,  0.0f,  0.0f,    1e-3f, 7.0f, 4321.0f, -123.456f, 0.5f,  1.0f,
};

// WIDTH and POINTS are 4 because two of the six pixels in small_xyz were not hit. With those
// pixels dropped the grid is lost, so the cloud is written as one row. The full-frame test relies
// on there being 11 lines.
const char* const pcd_header_lines[] = {
    "# .PCD v0.7 - Point Cloud Data file format",
    "VERSION 0.7",
    "FIELDS x y z",
    "SIZE 4 4 4",
    "TYPE F F F",
    "COUNT 1 1 1",
    "WIDTH 4",
    "HEIGHT 1",
    "VIEWPOINT 0 0 0 1 0 0 0",
    "POINTS 4",
    "DATA ascii",
};

// Reads the file back: header lines as they are, then points parsed in the classic locale.
void expect_small_pcd(const fs::path& path) {
    std::istringstream in(read_file(path));
    // A stream takes the global locale when it is built, so this keeps the parsing independent of
    // it.
    in.imbue(std::locale::classic());
    std::string line;
    for (const char* expected : pcd_header_lines) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, expected);
    }
    std::vector<float> points;
    while (std::getline(in, line)) {
        // A comma would be the decimal mark of another locale.
        EXPECT_EQ(line.find(','), std::string::npos) << line;
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        float x, y, z;
        ASSERT_TRUE(fields >> x >> y >> z) << line;
        // A fourth field on the line is an error, so this extraction has to fail.
        std::string rest;
        EXPECT_FALSE(fields >> rest) << line;
        points.insert(points.end(), {x, y, z});
    }
    const std::vector<float> expected = {-1.5f, 2.25f, 1000.0f, 0.125f,    -3.0f, 512.5f,
                                         1e-3f, 7.0f,  4321.0f, -123.456f, 0.5f,  1.0f};
    // Compared exactly: the text needs enough digits for values such as -123.456f to come back as
    // the same float, and the hit pixels must keep their image order.
    EXPECT_EQ(points, expected);
}

TEST(pcd_file, header_and_points_of_the_hit_pixels) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = dir.path() / "xyz.pcd";
    std::ofstream(path) << "older content that is longer than nothing at all";
    ASSERT_TRUE(vcam::write_xyz_pcd(path.string(), small_xyz.data(), 3, 2));
    expect_small_pcd(path);
}

TEST(pcd_file, numbers_are_written_in_the_classic_locale_whatever_the_global_one) {
    const char* const comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    std::locale comma;
    const char* name = nullptr;
    for (const char* candidate : comma_locales) {
        // The constructor throws when the system lacks the locale, so the loop tries the next
        // name.
        try {
            comma = std::locale(candidate);
            name = candidate;
            break;
        } catch (const std::runtime_error&) {
        }
    }
    if (name == nullptr) {
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = dir.path() / "xyz.pcd";
    // Both the C++ and the C locale are switched, so the writer is tested whether it formats
    // through streams or through the printf family.
    const std::locale previous = std::locale::global(comma);
    const std::string previous_c = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, name);
    const bool written = vcam::write_xyz_pcd(path.string(), small_xyz.data(), 3, 2);
    std::setlocale(LC_ALL, previous_c.c_str());
    std::locale::global(previous);
    // Checked only after the locales are put back, because a failing ASSERT leaves the test at
    // once and the comma locale would stay on for later tests.
    ASSERT_TRUE(written);
    expect_small_pcd(path);
}

TEST(pcd_file, a_full_frame_has_one_point_per_hit_pixel) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<float> xyz(640 * 480 * 3);
    vcam::render_xyz(0.0, 0, 640, 480, xyz.data());
    std::size_t hits = 0;
    for (std::size_t i = 0; i < 640 * 480; ++i) {
        // A pixel counts as hit when its z, the third of its three floats, is not zero.
        hits += xyz[i * 3 + 2] != 0.0f ? 1 : 0;
    }
    const fs::path path = dir.path() / "frame.pcd";
    ASSERT_TRUE(vcam::write_xyz_pcd(path.string(), xyz.data(), 640, 480));
    std::istringstream in(read_file(path));
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        if (line.rfind("POINTS ", 0) == 0) {
            EXPECT_EQ(line, "POINTS " + std::to_string(hits));
        }
    }
    // One line per hit pixel after the 11 header lines; a skipped or doubled point would show
    // here.
    EXPECT_EQ(lines, 11 + hits);
}

TEST(pcd_file, write_failures_return_false) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<float> xyz(640 * 480 * 3);
    vcam::render_xyz(0.0, 0, 640, 480, xyz.data());
    // A full device accepts the open and fails on writing or closing.
    EXPECT_FALSE(vcam::write_xyz_pcd("/dev/full", xyz.data(), 640, 480));
    // This cloud is only a few hundred bytes, so a buffering writer may not meet the error until
    // it flushes or closes.
    EXPECT_FALSE(vcam::write_xyz_pcd("/dev/full", small_xyz.data(), 3, 2));
    EXPECT_FALSE(
        vcam::write_xyz_pcd((dir.path() / "missing" / "xyz.pcd").string(), xyz.data(), 640, 480));
    EXPECT_FALSE(vcam::write_xyz_pcd(dir.path().string(), small_xyz.data(), 3, 2));
    // Bad arguments, here null data and below a negative width, must be refused by a false return
    // too.
    EXPECT_FALSE(vcam::write_xyz_pcd((dir.path() / "null.pcd").string(), nullptr, 3, 2));
    EXPECT_FALSE(
        vcam::write_xyz_pcd((dir.path() / "negative.pcd").string(), small_xyz.data(), -3, 2));
}

TEST(pcd_file, a_write_killed_half_way_leaves_no_file_under_the_final_name) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = dir.path() / "xyz.pcd";
    // Large enough that the writer is caught in the middle: every point hit.
    const int32_t width = 2048;
    const int32_t height = 2048;
    // That is 4194304 points. The value must not be zero, or the pixels would count as not hit and
    // be left out.
    std::vector<float> xyz(std::size_t(width) * height * 3, 1.25f);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vcam::write_xyz_pcd(path.string(), xyz.data(), width, height);
        // _exit skips destructors and exit handlers, so the child does not clean up objects it
        // shares by copy with the parent, such as dir.
        _exit(0);
    }
    // Kill the writer once some of its data has reached the disk.
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
        // Looks at the files in the directory whatever their names, so the test does not depend on
        // how the writer names its unfinished file.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            std::error_code ec;
            if (fs::file_size(e.path(), ec) > (1u << 20)) {
                caught = true;
            }
        }
        if (!caught) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Sent even if the child has already ended: until waitpid collects it, its process id cannot
    // pass to another process.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A normal exit means the write was complete before the signal came, so there is no
    // interrupted write to judge.
    if (WIFEXITED(status)) {
        GTEST_SKIP() << "the writer finished before it could be interrupted";
    }
    EXPECT_TRUE(caught);
    EXPECT_FALSE(fs::exists(path));
}

TEST(pcd_file, a_failed_write_keeps_the_earlier_file_and_leaves_nothing_else) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = dir.path() / "xyz.pcd";
    ASSERT_TRUE(vcam::write_xyz_pcd(path.string(), small_xyz.data(), 3, 2));
    const std::string before = read_file(path);
    std::vector<float> xyz(640 * 480 * 3);
    vcam::render_xyz(0.0, 0, 640, 480, xyz.data());
    // Writes past a file-size limit fail as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal's default action would end the child; once ignored, the write that passes the
        // limit returns an error to the writer instead.
        signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is far less than a full frame needs as text. The limit applies to the child
        // alone.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The result is turned round: exit code 0 means the write failed, as it should.
        _exit(vcam::write_xyz_pcd(path.string(), xyz.data(), 640, 480) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    EXPECT_EQ(read_file(path), before);
    // The part written before the failure must be gone as well.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"xyz.pcd"});
}

TEST(pcd_file, permissions_are_the_usual_or_kept_and_a_link_keeps_its_target) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = dir.path() / "xyz.pcd";
    // With this mask a new file's usual 0666 becomes 0644, which is what the test expects. The old
    // mask is restored before the first ASSERT that could leave the test.
    const mode_t mask = umask(022);
    const bool written = vcam::write_xyz_pcd(path.string(), small_xyz.data(), 3, 2);
    umask(mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // A replaced file keeps its permissions.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The mode is now 0640, which differs from the 0644 of a new file, so losing it in the
    // replacement would show.
    ASSERT_TRUE(vcam::write_xyz_pcd(path.string(), small_xyz.data(), 3, 2));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The relative target is resolved from the link's own directory, so it names the file written
    // above.
    fs::create_symlink("xyz.pcd", dir.path() / "link.pcd");
    // A size of 1 x 1 writes the first pixel only. Finding POINTS 1 in xyz.pcd then proves that
    // the write went through the link.
    ASSERT_TRUE(vcam::write_xyz_pcd((dir.path() / "link.pcd").string(), small_xyz.data(), 1, 1));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.pcd"));
    EXPECT_NE(read_file(path).find("POINTS 1\n"), std::string::npos);
}

}  // namespace
