// The writer thread's work: every item of the bounded queue written into the
// recording's files (one file, or pieces: see piece_series.h), quiet chunks
// flushed within their time span, and the last file finished once the queue
// is closed and drained. camera_recorder and camera_viewer record through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "frame_queue.h"
#include "piece_series.h"

namespace recording {

// What the writer thread has written (written by the writer thread, read by
// any other).
struct write_progress {
    std::atomic<uint64_t> depth{0}, amplitude{0}, rgb{0}, points{0}, imu{0};
    // Every file of the recording together (pieces deleted since included).
    std::atomic<uint64_t> file_bytes{0}, message_bytes{0};
    std::atomic<uint64_t> piece{0};           // the piece being written (0: a single file)
    std::atomic<uint64_t> pieces_deleted{0};  // by the black box
    std::atomic<bool> failed{false};          // a write failed (see the series' error())
    // The free space fell below its floor with nothing left to delete: the
    // file was finished and nothing more is written.
    std::atomic<bool> out_of_space{false};
    // Frames still queued when writing stopped (out of space, write error),
    // which never reached a file.
    std::atomic<uint64_t> frames_not_written{0};
};

// Runs on the writer thread, the only user of `files` while it runs. An
// item's `camera` indexes the series' channels. `writing` (optional) is called
// with each item just before it goes to the writer: a chunk may reach the
// disk inside that write, so whatever the callback logs is on record before
// any message of the item can be (a process killed in between leaves a line
// without its message, never a message without its line). Returns when the
// queue is closed and drained; the last file is then finished unless a write
// failed or the space ran out (which finished it already).
void write_queued_items(piece_series& files, frame_queue& queue, write_progress& progress,
                        const std::function<void(const queue_item&)>& writing = {});

}  // namespace recording
