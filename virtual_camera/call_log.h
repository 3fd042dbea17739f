// The call log (VCAM_CALL_LOG): one line per library call, appended whole so
// that lines of different threads never mix. Also the one place that writes
// the library's own `vcam: ...` lines to standard error.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vcam {

// Builds one call-log line: the operation, its arguments separated by single
// spaces, and optionally " -> <result>".
class log_line {
  public:
    explicit log_line(std::string_view operation) : text_(operation) {}
    log_line& number(int64_t value);
    log_line& unsigned_number(uint64_t value);
    log_line& boolean(bool value);
    // A text in double quotes (backslash, quote and control characters escaped),
    // or null for a null pointer.
    log_line& text(const char* value);
    log_line& raw(std::string_view value);
    const std::string& str() const { return text_; }
    std::string with_result(int32_t result) const;

  private:
    std::string text_;
};

class call_log {
  public:
    call_log() = default;
    ~call_log();
    call_log(const call_log&) = delete;
    call_log& operator=(const call_log&) = delete;

    // Opens (creates or appends to) the file; an empty path disables the log.
    // False with a reason when the file cannot be opened.
    bool open(const std::string& path, std::string& error);
    bool enabled() const { return fd_ >= 0; }
    // Appends `line` and a line end in one write. The first write that fails
    // is reported on standard error; later lines are still attempted.
    void write(const std::string& line);

  private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    bool write_failed_ = false;  // guarded by mutex_
};

// Writes "vcam: <message>\n" to standard error in one write.
void report(std::string_view message);

}  // namespace vcam
