// Files the virtual camera library writes: the camera's log archive (a zip)
// and the XYZ image as a PCD point cloud.
#include "content.h"

#include <zip.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcam {
namespace {

std::string zip_reason(zip_error_t* error) {
    return zip_error_strerror(error);
}

// A file written whole or not at all. An ordinary target is written under a
// temporary name in its own directory and renamed over the final name only
// when complete and closed, so a failed or interrupted write never leaves a
// partial file under that name (an existing file stays as it was). A target
// that exists and is not a regular file (a device, a FIFO) cannot be replaced
// by a rename without destroying the node, so it is written in place.
class whole_file {
  public:
    explicit whole_file(const std::string& path) : final_path_(path) {}
    whole_file(const whole_file&) = delete;
    whole_file& operator=(const whole_file&) = delete;
    // Removes the temporary file unless commit() renamed it into place.
    ~whole_file() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
        }
    }

    std::FILE* open() {
        struct stat target {};
        const bool exists = ::stat(final_path_.c_str(), &target) == 0;
        if (exists && !S_ISREG(target.st_mode)) {
            file_ = std::fopen(final_path_.c_str(), "wb");
            return file_;
        }
        // An existing file this process may not write stays as it is, as it
        // would with a plain open; a replaced file keeps its permissions.
        if (exists && ::access(final_path_.c_str(), W_OK) != 0) {
            return nullptr;
        }
        // A symbolic link keeps pointing where it did: the file it names is replaced.
        std::string place = final_path_;
        struct stat link {};
        if (::lstat(final_path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = ::realpath(final_path_.c_str(), nullptr)) {
                place = resolved;
                std::free(resolved);
            }
        }
        const std::size_t slash = place.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : place.substr(0, slash + 1);
        // Short enough for any file system's name limit whatever the final name.
        const std::string base =
            slash == std::string::npos ? place.substr(0, 64) : place.substr(slash + 1, 64);
        static std::atomic<unsigned> serial{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate =
                directory + "." + base + ".part-" + std::to_string(::getpid()) + "-" +
                std::to_string(serial.fetch_add(1)) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() %
                               1000000007);
            // Created new (never through an existing name) with the usual
            // permissions of a new file (0666 less the umask).
            const int fd = ::open(candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return nullptr;
            }
            if (exists) {
                ::fchmod(fd, target.st_mode & 07777);
            }
            file_ = ::fdopen(fd, "wb");
            if (file_ == nullptr) {
                ::close(fd);
                ::unlink(candidate.c_str());
                return nullptr;
            }
            temporary_ = candidate;
            renamed_to_ = place;
            return file_;
        }
        return nullptr;
    }

    // Flushes and closes the file and renames it into place. False when any of
    // that failed; the final name is then left as it was.
    bool commit() {
        if (file_ == nullptr) {
            return false;
        }
        // A full disk often shows only when buffered data is flushed or the file closed.
        const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed || !closed) {
            return false;
        }
        if (temporary_.empty()) {
            return true;
        }
        if (::rename(temporary_.c_str(), renamed_to_.c_str()) != 0) {
            return false;
        }
        temporary_.clear();
        return true;
    }

  private:
    std::string final_path_;
    std::string renamed_to_;
    std::string temporary_;  // empty when writing in place or once renamed
    std::FILE* file_ = nullptr;
};

}  // namespace

bool write_log_archive(const std::string& path, const std::string& log_text, std::string& error) {
    // libzip writes into a temporary file beside `path` and renames it over `path`
    // only when the whole archive is written, so a failure leaves no partial file
    // and an existing file is replaced whole.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, code);
        error = "cannot create " + path + ": " + zip_reason(&reason);
        zip_error_fini(&reason);
        return false;
    }
    zip_source_t* source = zip_source_buffer(archive, log_text.data(), log_text.size(), 0);
    if (source == nullptr) {
        error = "cannot add camera.log to " + path + ": " + zip_strerror(archive);
        zip_discard(archive);
        return false;
    }
    if (zip_file_add(archive, "camera.log", source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        error = "cannot add camera.log to " + path + ": " + zip_strerror(archive);
        zip_source_free(source);
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) < 0) {
        error = "cannot write " + path + ": " + zip_strerror(archive);
        zip_discard(archive);
        return false;
    }
    error.clear();
    return true;
}

// An ASCII PCD 0.7 file of the points that were hit (z not 0), coordinates as
// stored. Numbers are formatted with std::to_chars, which ignores the locale.
// The file appears whole or not at all (see whole_file).
bool write_xyz_pcd(const std::string& path, const float* xyz, int32_t width, int32_t height) {
    if (width < 0 || height < 0 || (xyz == nullptr && width > 0 && height > 0)) {
        return false;
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const auto valid = [](const float* p) {
        return p[2] != 0.0f && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    std::size_t points = 0;
    for (std::size_t i = 0; i < count; ++i) {
        points += valid(xyz + 3 * i) ? 1 : 0;
    }

    whole_file file(path);
    std::FILE* const out = file.open();
    if (out == nullptr) {
        return false;
    }
    std::string text;
    text.reserve(1 << 16);
    const auto append_number = [&text](auto value) {
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        text.append(buffer, ec == std::errc() ? end : buffer);
    };
    bool written = true;
    const auto flush = [&]() {
        written = written && std::fwrite(text.data(), 1, text.size(), out) == text.size();
        text.clear();
    };
    text +=
        "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n"
        "TYPE F F F\nCOUNT 1 1 1\nWIDTH ";
    append_number(points);
    text += "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS ";
    append_number(points);
    text += "\nDATA ascii\n";
    for (std::size_t i = 0; i < count && written; ++i) {
        const float* p = xyz + 3 * i;
        if (!valid(p)) {
            continue;
        }
        append_number(p[0]);
        text += ' ';
        append_number(p[1]);
        text += ' ';
        append_number(p[2]);
        text += '\n';
        if (text.size() >= (1 << 16) - 64) {
            flush();
        }
    }
    flush();
    return written && file.commit();
}

}  // namespace vcam
