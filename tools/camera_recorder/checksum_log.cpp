/*
 * Holds text lines in a map under a mutex until their item comes up for writing, then moves them
 * to the file. Lines still waiting at close are discarded with the map, not written.
 */
#include "checksum_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "crc32.h"

checksum_log::~checksum_log() {
    close();
}

bool checksum_log::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void checksum_log::keep(int camera, recording::queue_item::kind type, uint32_t sequence,
                        std::string lines) {
    std::lock_guard lock(mutex_);
    // The kind is in the key because each kind counts its own sequence: frame 5 and IMU sample 5
    // of one camera must not replace each other.
    waiting_[{camera, static_cast<int>(type), sequence}] = std::move(lines);
}

void checksum_log::forget(int camera, recording::queue_item::kind type, uint32_t sequence) {
    std::lock_guard lock(mutex_);
    waiting_.erase({camera, static_cast<int>(type), sequence});
}

void checksum_log::write_lines_of(const recording::queue_item& item) {
    std::string lines;
    {
        // Held only for the map, so callbacks in keep() never wait for the disk.
        std::lock_guard lock(mutex_);
        const auto found = waiting_.find({item.camera, static_cast<int>(item.type), item.sequence});
        if (found == waiting_.end()) {
            // Normal for status events, which are queued without lines.
            return;
        }
        lines = std::move(found->second);
        waiting_.erase(found);
    }
    // Flushed at once, before the item is written: a test that kills the
    // recorder finds the line of every message that reached the file.
    std::fputs(lines.c_str(), file_);
    std::fflush(file_);
}

bool checksum_log::close() {
    if (file_ == nullptr) {
        return true;
    }
    // Read before fclose, which ends the stream's life but can itself fail on the last flush.
    const bool ok = std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    // Makes the destructor's second close a no-op.
    file_ = nullptr;
    return ok && closed;
}

void append_checksum_line(std::string& lines, int list_index, uint32_t sequence, const char* what,
                          const void* data, std::size_t size) {
    char line[128];
    // Zero-padded: a CRC of 0x1a2b prints as 00001a2b.
    std::snprintf(line, sizeof line, "%d %" PRIu32 " %s %zu %08" PRIx32 "\n", list_index, sequence,
                  what, size, recording::crc32_update(0, data, size));
    lines += line;
}
