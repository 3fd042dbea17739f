/*
 * Formats call-log lines and appends them to a file through plain POSIX writes. A caller builds a
 * log_line by chaining arguments, turns it into a string, and passes that to call_log::write,
 * which adds the line end and writes under a mutex. The log must be opened first; until then,
 * writes do nothing. Log lines and standard error messages share one write loop.
 */
#include "call_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vcam {

namespace {

// Writes all of `data` to `fd`, retrying after signals and short writes.
// Returns 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // A short write moves on: if 4 of 10 bytes are taken, the next round writes the remaining
        // 6.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Zero bytes written sets no errno and would make the loop spin forever, so it is treated
        // as an I/O error.
        if (n == 0) {
            return EIO;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

log_line& log_line::number(int64_t value) {
    text_ += ' ';
    text_ += std::to_string(value);
    return *this;
}

// Kept apart from number() because handles above the int64_t maximum would otherwise print as
// negative.
log_line& log_line::unsigned_number(uint64_t value) {
    text_ += ' ';
    text_ += std::to_string(value);
    return *this;
}

log_line& log_line::boolean(bool value) {
    text_ += value ? " 1" : " 0";
    return *this;
}

log_line& log_line::text(const char* value) {
    if (value == nullptr) {
        text_ += " null";
        return *this;
    }
    text_ += " \"";
    for (const char* p = value; *p != '\0'; ++p) {
        // As unsigned char, bytes from 0x80 up do not compare as negative, so UTF-8 text passes
        // unescaped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += static_cast<char>(c);
        } else if (c == '\n') {
            text_ += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text_ += escaped;
        } else {
            text_ += static_cast<char>(c);
        }
    }
    text_ += '"';
    return *this;
}

// Adds the value without quotes or escaping, so it must not contain a line end.
log_line& log_line::raw(std::string_view value) {
    text_ += ' ';
    text_ += value;
    return *this;
}

std::string log_line::with_result(int32_t result) const {
    return text_ + " -> " + std::to_string(result);
}

call_log::~call_log() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool call_log::open(const std::string& path, std::string& error) {
    if (path.empty()) {
        return true;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open call log \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    // Set only on success. write() reads fd_ without the mutex, so open the log before other
    // threads use it.
    fd_ = fd;
    path_ = path;
    return true;
}

void call_log::write(const std::string& line) {
    if (fd_ < 0) {
        return;
    }
    std::string whole = line;
    whole += '\n';
    // Held across the retries, so another thread's line cannot land inside a partly written one.
    std::lock_guard lock(mutex_);
    const int failure = write_all(fd_, whole.data(), whole.size());
    // A log with lines missing must not pass for a whole one: the first failed
    // write is reported (once, so a full disk does not flood standard error).
    if (failure != 0 && !write_failed_) {
        write_failed_ = true;
        report("cannot write call log \"" + path_ + "\": " + std::strerror(failure) +
               "; lines are missing from it");
    }
}

void report(std::string_view message) {
    std::string line = "vcam: ";
    line += message;
    line += '\n';
    // A failure here is ignored, as there is nowhere left to report it.
    write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace vcam
