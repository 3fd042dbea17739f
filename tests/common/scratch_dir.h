// Directories for tests of file writing: a fresh temporary directory, and a
// small tmpfs mounted on one (a disk that fills up, or one that is read-only).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A fresh directory under /tmp, removed with everything in it.
class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "scratch_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` in the directory, as a string for C-style interfaces.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Every name in the directory, hidden ones included.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

  private:
    std::filesystem::path path_;
};

// A tmpfs with `options` (e.g. "size=64k") mounted on a fresh directory,
// unmounted at the end. Needs the right to mount (root): mounted() tells
// whether it worked, so a test can skip instead.
class scratch_mount {
  public:
    explicit scratch_mount(const std::string& options) {
        if (::geteuid() == 0 &&
            ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        }
    }
    ~scratch_mount() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    scratch_mount(const scratch_mount&) = delete;
    scratch_mount& operator=(const scratch_mount&) = delete;

    bool mounted() const { return mounted_; }
    // Mounts it again read-only, keeping what it holds.
    bool make_read_only() {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Mounts it again writable.
    bool make_writable() {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::vector<std::string> names() const { return dir_.names(); }

  private:
    scratch_dir dir_;
    bool mounted_ = false;
};
