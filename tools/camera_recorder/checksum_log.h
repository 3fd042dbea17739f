// The recorder's --checksums file: a CRC-32 of every buffer the library
// delivered and the recorder queued, one line each, "<camera> <sequence>
// <stream> <bytes> <crc32 in hex>" (camera: the position in the library's
// device list; stream: depth, amplitude, rgb, points or imu). Tests compare
// these lines with what a reader finds in the file.
//
// The library's callback threads make an item's lines from the library's own
// buffers (not from the copy) and leave them here before they queue the item,
// and take them back when the queue refuses it; the writer thread writes them
// just before the item goes to the writer. A chunk may reach the disk inside
// that write, so a recorder killed in between leaves a line without its
// message, never a message without its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "frame_queue.h"

class checksum_log {
  public:
    checksum_log() = default;
    ~checksum_log();
    checksum_log(const checksum_log&) = delete;
    checksum_log& operator=(const checksum_log&) = delete;

    // Creates (or truncates) the file. False with `error` set on failure.
    bool open(const std::string& path, std::string& error);
    // Whether a file is open: without one, nothing is computed.
    bool enabled() const { return file_ != nullptr; }

    // Callback threads: the lines of the item of `camera` (the recorder's
    // position), `type` and `sequence`, kept until the item is written...
    void keep(int camera, recording::queue_item::kind type, uint32_t sequence, std::string lines);
    // ...or dropped, when the queue refused the item.
    void forget(int camera, recording::queue_item::kind type, uint32_t sequence);

    // Writer thread: writes and flushes the lines of `item`, if any.
    void write_lines_of(const recording::queue_item& item);

    // Closes the file; false when a write failed.
    bool close();

  private:
    using key = std::tuple<int, int, uint32_t>;
    std::mutex mutex_;
    std::map<key, std::string> waiting_;
    std::FILE* file_ = nullptr;
};

// Appends the line of `size` bytes at `data` to `lines`.
void append_checksum_line(std::string& lines, int list_index, uint32_t sequence, const char* what,
                          const void* data, std::size_t size);
