// Reading a scenario file (load_scenario_file of scenario.h): the file
// opening and its checks, so that a path naming a device, a FIFO or a huge
// file fails with a message instead of blocking or filling memory; the text
// then goes to the parser. Runs on the thread that builds the library state.
#include "scenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vcam {

namespace {

// Closes a file descriptor when it goes out of scope.
struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// What a file that is not a regular file is, for the message.
const char* kind_of_file(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// Reads the whole scenario file into `text`. Only a regular file of at most
// max_scenario_file_bytes is read: a device such as /dev/zero would never
// end, a FIFO could block for ever, and a huge file would take the process's
// memory. The file is opened without blocking (a FIFO with no writer opens at
// once) and checked on the open descriptor, so it cannot be swapped in between.
bool read_scenario_text(const std::string& path, std::string& text, std::string& error) {
    const std::string quoted = "\"" + path + "\"";
    fd_guard file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = "cannot read scenario file " + quoted + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        error = "cannot read scenario file " + quoted + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot read scenario file " + quoted + ": it is " + kind_of_file(info.st_mode) +
                ", not a regular file";
        return false;
    }
    const std::string too_large = "cannot read scenario file " + quoted +
                                  ": larger than the limit of 64 MB for a scenario file";
    if (info.st_size > max_scenario_file_bytes) {
        error = too_large;
        return false;
    }
    // The size may change while the file is read; never read past the limit.
    text.clear();
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot read scenario file " + quoted + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (static_cast<long long>(text.size()) + n > max_scenario_file_bytes) {
            error = too_large;
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool load_scenario_file(const std::string& path, scenario& out, std::string& error) {
    std::string text;
    if (!read_scenario_text(path, text, error)) {
        return false;
    }
    std::string reason;
    if (!parse_scenario(text, out, reason)) {
        error = "bad scenario file \"" + path + "\": " + reason;
        return false;
    }
    return true;
}

}  // namespace vcam
