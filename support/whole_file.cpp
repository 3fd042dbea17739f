#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The directory part of `name` ("." when it has none).
std::string directory_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The file name without its directory part.
std::string base_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// ".<name>.<6 characters>" beside the final name; the name part is cut so the
// whole stays within the usual 255-byte limit of a file name.
std::string temporary_name_for(const std::string& final_name) {
    static std::atomic<unsigned long> counter{0};
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long long mix = static_cast<unsigned long long>(
                                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (static_cast<unsigned long long>(::getpid()) << 32) ^
                             (counter.fetch_add(1) * 7919ULL);
    std::string suffix(6, 'x');
    for (char& c : suffix) {
        c = alphabet[mix % (sizeof(alphabet) - 1)];
        mix = mix / (sizeof(alphabet) - 1) + mix * 2654435761ULL;
    }
    const std::size_t slash = final_name.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : final_name.substr(0, slash + 1);
    return prefix + "." + base_of(final_name).substr(0, 240) + "." + suffix;
}

// Runs `attempt` with fresh temporary names until one is not taken.
template <typename Attempt>
int with_free_temporary_name(const std::string& final_name, std::string& chosen, Attempt attempt) {
    for (int tries = 0; tries < 100; ++tries) {
        chosen = temporary_name_for(final_name);
        const int result = attempt(chosen);
        if (result >= 0 || errno != EEXIST) {
            return result;
        }
    }
    return -1;
}

// True when the file system of its directory takes a name as long as that of
// `final_name`.
bool name_fits(const std::string& final_name) {
    const long longest = ::pathconf(directory_of(final_name).c_str(), _PC_NAME_MAX);
    return longest <= 0 || base_of(final_name).size() <= static_cast<std::size_t>(longest);
}

bool unnamed_files_can_be_linked() {
    // A file without a name is given one through its /proc entry.
    static const bool proc_present = ::access("/proc/self/fd", F_OK) == 0;
    return proc_present;
}

}  // namespace

whole_file::whole_file(std::string final_name) : final_name_(std::move(final_name)) {
    // A name that cannot take a file (a directory stands there, or the name is
    // too long) is refused before anything is written. Only a hint that saves
    // writing a doomed file: the rename in commit() decides in the end.
    struct stat existing {};
    const bool exists = ::stat(final_name_.c_str(), &existing) == 0;
    if (final_name_.empty() || final_name_.back() == '/' || (exists && S_ISDIR(existing.st_mode)) ||
        !name_fits(final_name_)) {
        final_name_refused_ = true;
        return;
    }
    // A device or a pipe under the final name is written as it is: there is no
    // file to complete, and renaming over it would replace the device itself.
    if (exists && !S_ISREG(existing.st_mode)) {
        fd_ = ::open(final_name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        writes_in_place_ = fd_ >= 0;
        return;
    }
    // First choice: a file that has no name at all until it is complete, so
    // even a killed process leaves nothing behind.
    if (unnamed_files_can_be_linked()) {
        fd_ = ::open(directory_of(final_name_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
    if (fd_ < 0) {
        // File systems without unnamed files: a hidden name beside the final one.
        fd_ = with_free_temporary_name(final_name_, temporary_name_, [](const std::string& name) {
            return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        });
        if (fd_ < 0) {
            temporary_name_.clear();
        }
    }
}

whole_file::~whole_file() {
    abandon();
}

bool whole_file::is_open() const {
    return fd_ >= 0;
}

bool whole_file::final_name_refused() const {
    return final_name_refused_;
}

bool whole_file::write(const char* data, std::size_t size) {
    if (fd_ < 0 || failed_) {
        return false;
    }
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed_ = true;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool whole_file::commit() {
    if (fd_ < 0 || failed_) {
        abandon();
        return false;
    }
    if (writes_in_place_) {
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed == 0;
    }
    if (temporary_name_.empty()) {
        // The unnamed file gets its temporary name now, complete.
        const std::string fd_path = "/proc/self/fd/" + std::to_string(fd_);
        const int linked =
            with_free_temporary_name(final_name_, temporary_name_, [&](const std::string& name) {
                return ::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(),
                                AT_SYMLINK_FOLLOW);
            });
        if (linked != 0) {
            temporary_name_.clear();
            abandon();
            return false;
        }
    }
    // A failed close can mean data that never reached the file.
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        abandon();
        return false;
    }
    if (std::rename(temporary_name_.c_str(), final_name_.c_str()) != 0) {
        final_name_refused_ = true;
        abandon();
        return false;
    }
    temporary_name_.clear();
    return true;
}

void whole_file::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_name_.empty()) {
        ::unlink(temporary_name_.c_str());
        temporary_name_.clear();
    }
    failed_ = true;
}

bool write_whole_file(const std::string& final_name, const void* data, std::size_t size) {
    whole_file file(final_name);
    return file.write(static_cast<const char*>(data), size) && file.commit();
}
