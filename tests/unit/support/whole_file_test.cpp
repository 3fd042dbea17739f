// Files written whole or not at all: what ends up under the final name, and
// that no temporary file is left, when the writing succeeds, fails on a full
// or read-only disk, is abandoned, or is killed.
#include "whole_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(whole_file, a_commit_puts_the_whole_file_in_place_replacing_the_old_one) {
    scratch_dir dir;
    const fs::path name = dir.path() / "cloud.pcd";
    put_file(name, std::string(100000, 'o'));
    const std::string bytes(3 << 20, 'n');
    {
        whole_file file(name.string());
        ASSERT_TRUE(file.is_open());
        ASSERT_TRUE(file.write(bytes.data(), bytes.size() / 2));
        // Until the commit the old file stands under the name, untouched.
        EXPECT_EQ(file_bytes(name), std::string(100000, 'o'));
        ASSERT_TRUE(file.write(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2));
        ASSERT_TRUE(file.commit());
    }
    EXPECT_TRUE(file_bytes(name) == bytes);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"cloud.pcd"});
    // The mode a newly created file gets: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(whole_file, without_a_commit_nothing_appears_and_nothing_is_left) {
    scratch_dir dir;
    const fs::path fresh = dir.path() / "fresh.png";
    const fs::path existing = dir.path() / "existing.png";
    put_file(existing, "old");
    for (const fs::path& name : {fresh, existing}) {
        whole_file file(name.string());
        ASSERT_TRUE(file.is_open());
        ASSERT_TRUE(file.write("new", 3));
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"existing.png"});
    EXPECT_EQ(file_bytes(existing), "old");
}

TEST(whole_file, a_missing_directory_opens_nothing) {
    scratch_dir dir;
    whole_file file((dir.path() / "missing" / "depth.pgm").string());
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(dir.names().empty());
}

// Names that cannot take a file are refused before anything is written, and
// say so: a caller reports them as a file that cannot be created.
TEST(whole_file, a_name_that_cannot_take_a_file_opens_nothing_and_says_why) {
    scratch_dir dir;
    fs::create_directory(dir.path() / "cloud.pcd");
    for (const std::string& name :
         {dir.file("cloud.pcd"), dir.file(std::string(300, 'n') + ".pcd"), dir.file("")}) {
        whole_file file(name);
        EXPECT_FALSE(file.is_open()) << name;
        EXPECT_TRUE(file.final_name_refused()) << name;
        EXPECT_FALSE(file.commit()) << name;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"cloud.pcd"});
    EXPECT_TRUE(fs::is_directory(dir.path() / "cloud.pcd"));
}

// A name that refuses the file only at the rename (here a directory made
// while the file was written) is reported the same way, and the finished
// temporary file goes too.
TEST(whole_file, a_rename_refused_at_the_commit_leaves_nothing_and_says_why) {
    scratch_dir dir;
    const fs::path name = dir.path() / "cloud.pcd";
    whole_file file(name.string());
    ASSERT_TRUE(file.is_open());
    ASSERT_TRUE(file.write("points", 6));
    fs::create_directory(name);
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(file.final_name_refused());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"cloud.pcd"});
    EXPECT_TRUE(fs::is_directory(name));
}

TEST(whole_file, a_full_disk_fails_and_leaves_the_old_file_and_no_temporary_one) {
    scratch_mount disk("size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
    }
    const fs::path name = disk.path() / "rgb.png";
    put_file(name, "old");
    const std::string bytes(256 * 1024, 'n');
    EXPECT_FALSE(write_whole_file(name.string(), bytes.data(), bytes.size()));
    {
        // A write that fails is not a name that refuses the file.
        whole_file file(name.string());
        ASSERT_TRUE(file.is_open());
        EXPECT_FALSE(file.write(bytes.data(), bytes.size()));
        EXPECT_FALSE(file.commit());
        EXPECT_FALSE(file.final_name_refused());
    }
    EXPECT_EQ(disk.names(), std::vector<std::string>{"rgb.png"});
    EXPECT_EQ(file_bytes(name), "old");
    // The space is free again: the abandoned file is gone for good.
    EXPECT_TRUE(write_whole_file(name.string(), bytes.data(), 32 * 1024));
}

TEST(whole_file, a_read_only_directory_fails_and_keeps_the_old_file) {
    scratch_mount disk("size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    }
    const fs::path name = disk.path() / "amp.pgm";
    put_file(name, "old");
    ASSERT_TRUE(disk.make_read_only());
    EXPECT_FALSE(write_whole_file(name.string(), "new", 3));
    EXPECT_EQ(disk.names(), std::vector<std::string>{"amp.pgm"});
    EXPECT_EQ(file_bytes(name), "old");
}

// A device under the final name is written, not replaced by a file.
TEST(whole_file, a_device_is_written_in_place) {
    EXPECT_TRUE(write_whole_file("/dev/null", "bytes", 5));
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(write_whole_file("/dev/full", "bytes", 5));
        ASSERT_EQ(::stat("/dev/full", &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode));
    }
}

// A writer killed halfway (SIGKILL: no handler runs) leaves no file at all
// where the file system can hold a file without a name.
TEST(whole_file, a_killed_writer_leaves_nothing) {
    scratch_dir dir;
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) {
        GTEST_SKIP() << "this file system has no unnamed files; a hidden temporary file would stay";
    }
    ::close(probe);
    const fs::path name = dir.path() / "cloud.pcd";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        whole_file file(name.string());
        const std::string bytes(1 << 20, 'n');
        if (file.write(bytes.data(), bytes.size())) {
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
