#include "piece_series.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "log_time.h"

namespace recording {

namespace {

// How often the free space is looked at: at the rig's 38 MB/s, a tenth of a
// second is about 4 MB, well inside any sensible floor.
constexpr uint64_t space_check_interval_ns = 100'000'000;

constexpr std::string_view mcap_extension = ".mcap";
constexpr std::string_view temporary_suffix = ".partial";

// "dir/rig.mcap" -> "dir/rig"; a name without the extension stays as it is.
std::string series_stem(const std::string& path) {
    return path.ends_with(mcap_extension) ? path.substr(0, path.size() - mcap_extension.size())
                                          : path;
}

// The piece number of `file_name` when it is "<stem>_<digits>.mcap" (with
// `partial_too`, also "<stem>_<digits>.mcap.partial"); 0 otherwise.
uint64_t piece_number_of(std::string_view file_name, std::string_view stem, bool partial_too) {
    if (partial_too && file_name.ends_with(temporary_suffix)) {
        file_name.remove_suffix(temporary_suffix.size());
    }
    if (!file_name.starts_with(stem) || !file_name.ends_with(mcap_extension) ||
        file_name.size() < stem.size() + 1 + 4 + mcap_extension.size() ||
        file_name[stem.size()] != '_') {
        return 0;
    }
    const std::string_view digits = file_name.substr(
        stem.size() + 1, file_name.size() - stem.size() - 1 - mcap_extension.size());
    uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() > 18) {
        return 0;
    }
    return number;
}

// Renames `from` to `to` unless `to` exists (then nothing changes).
bool rename_without_replacing(const std::string& from, const std::string& to, std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link refuses an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::string piece_path(const std::string& path, uint64_t number) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "_%04llu", static_cast<unsigned long long>(number));
    return series_stem(path) + digits + std::string(mcap_extension);
}

piece_series::piece_series(series_options options, file_head head)
    : options_(std::move(options)), head_(std::move(head)) {}

bool piece_series::open() {
    if (splits(options_)) {
        // The series goes on after what its folder already holds: nothing is
        // ever overwritten, and a recorder started again (after a reboot, by
        // its service) adds to the same black box.
        namespace fs = std::filesystem;
        const fs::path stem_path(series_stem(options_.path));
        const fs::path folder = stem_path.has_parent_path() ? stem_path.parent_path() : ".";
        const std::string stem = stem_path.filename().string();
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            const uint64_t number = piece_number_of(name, stem, true);
            if (number == 0) {
                continue;
            }
            next_number_ = std::max(next_number_, number + 1);
            std::error_code status_error;
            if (options_.keep_bytes != 0 && !name.ends_with(temporary_suffix) &&
                entry.symlink_status(status_error).type() == fs::file_type::regular) {
                uint64_t bytes = entry.file_size(status_error);
                bytes = status_error ? 0 : bytes;
                older_pieces_.push_back(
                    {(stem_path.has_parent_path() ? folder / name : fs::path(name)).string(),
                     number, bytes});
                kept_bytes_ += bytes;
            }
        }
        std::sort(older_pieces_.begin(), older_pieces_.end(),
                  [](const series_file& a, const series_file& b) { return a.number < b.number; });
    }
    const bool opened = open_file(log_time_now());
    // The first piece's time runs from its first item: its head is written
    // before any item exists.
    piece_start_ns_ = 0;
    return opened;
}

bool piece_series::open_file(uint64_t log_time) {
    current_ = {};
    if (splits(options_)) {
        current_.number = next_number_++;
        current_.path = piece_path(options_.path, current_.number);
    } else {
        current_.path = options_.path;
    }
    writing_path_ =
        options_.temporary_names ? current_.path + std::string(temporary_suffix) : current_.path;
    writer_ = std::make_unique<mcap_writer>();
    channels_.clear();
    // A single file may replace an existing one when asked; a piece never does.
    const bool overwrite = options_.overwrite && !splits(options_);
    if (!writer_->open(writing_path_, overwrite, options_.writer)) {
        error_ = writer_->error();
        return false;
    }
    file_open_ = true;
    if (!head_(*writer_, log_time, channels_) || writer_->failed()) {
        error_ = writer_->failed() ? writer_->error() : "cannot write the head of " + writing_path_;
        return false;
    }
    piece_start_ns_ = log_time;
    return true;
}

bool piece_series::finish_file() {
    if (!file_open_) {
        return true;
    }
    file_open_ = false;
    if (!writer_->finish()) {
        error_ = writer_->error();
        return false;
    }
    current_.bytes = writer_->figures().file_bytes;
    finished_bytes_ += current_.bytes;
    finished_message_bytes_ += writer_->figures().message_bytes;
    if (options_.temporary_names &&
        !rename_without_replacing(writing_path_, current_.path, error_)) {
        return false;
    }
    finished_.push_back(current_);
    kept_bytes_ += current_.bytes;
    return true;
}

bool piece_series::finish() {
    return finish_file();
}

std::string piece_series::error() const {
    if (error_.empty() && writer_ && writer_->failed()) {
        return writer_->error();
    }
    return error_;
}

uint64_t piece_series::bytes_written() const {
    return finished_bytes_ + (file_open_ ? writer_->figures().file_bytes : 0);
}

uint64_t piece_series::message_bytes() const {
    return finished_message_bytes_ + (file_open_ ? writer_->figures().message_bytes : 0);
}

// The oldest finished piece, earlier runs' first; never the one being written.
bool piece_series::delete_oldest() {
    std::vector<series_file>& from = !older_pieces_.empty() ? older_pieces_ : finished_;
    if (from.empty()) {
        return false;
    }
    const series_file oldest = from.front();
    from.erase(from.begin());
    kept_bytes_ -= std::min(kept_bytes_, oldest.bytes);
    if (::unlink(oldest.path.c_str()) != 0 && errno != ENOENT) {
        // Not ours to delete after all (permissions changed): it stays, and
        // counts no more against the limit, so the loop ends.
        return true;
    }
    ++deleted_;
    return true;
}

bool piece_series::space_is_short(uint64_t now) {
    if (options_.min_free_bytes == 0 || now - last_space_check_ns_ < space_check_interval_ns) {
        return false;
    }
    last_space_check_ns_ = now;
    struct statvfs space {};
    const std::filesystem::path folder = std::filesystem::path(writing_path_).parent_path();
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &space) != 0) {
        return false;  // unknown: the writes themselves will tell
    }
    return static_cast<uint64_t>(space.f_bavail) * space.f_frsize < options_.min_free_bytes;
}

piece_series::step piece_series::before_item(uint64_t log_time) {
    if (!file_open_ || writer_->failed()) {
        return step::failed;
    }
    while (space_is_short(log_time)) {
        // The oldest pieces go first; when none is left the current file is
        // finished while there is still room for its last chunk and summary.
        if (options_.keep_bytes == 0 || !delete_oldest()) {
            return finish_file() ? step::out_of_space : step::failed;
        }
        last_space_check_ns_ = 0;  // look again at once
    }
    if (piece_start_ns_ == 0) {
        piece_start_ns_ = log_time;
    }
    if (splits(options_)) {
        const bool full =
            options_.split_bytes != 0 && writer_->figures().file_bytes >= options_.split_bytes;
        const bool long_enough =
            options_.split_ns != 0 && log_time >= piece_start_ns_ + options_.split_ns;
        if ((full || long_enough) && (!finish_file() || !open_file(log_time))) {
            return step::failed;
        }
    }
    if (options_.keep_bytes != 0) {
        while (kept_bytes_ + writer_->figures().file_bytes > options_.keep_bytes &&
               delete_oldest()) {
        }
    }
    return step::go_on;
}

}  // namespace recording
