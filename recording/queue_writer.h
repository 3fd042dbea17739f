// The writer thread's work: every item of the bounded queue written into the
// recording, quiet chunks flushed within their time span, and the file
// finished once the queue is closed and drained. camera_recorder and
// camera_viewer record through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "camera_recording.h"
#include "frame_queue.h"
#include "mcap_writer.h"

namespace recording {

// What the writer thread has written (written by the writer thread, read by
// any other).
struct write_progress {
    std::atomic<uint64_t> depth{0}, amplitude{0}, rgb{0}, points{0}, imu{0};
    std::atomic<uint64_t> file_bytes{0}, message_bytes{0};
    std::atomic<bool> failed{false};
};

// Runs on the writer thread, the only user of `writer` while it runs. An
// item's `camera` indexes `channels`. `writing` (optional) is called with
// each item just before it goes to the writer: a chunk may reach the disk
// inside that write, so whatever the callback logs is on record before any
// message of the item can be (a process killed in between leaves a line
// without its message, never a message without its line). Returns when the
// queue is closed and drained; the file is then finished unless a write
// failed.
void write_queued_items(mcap_writer& writer, frame_queue& queue,
                        const std::vector<camera_channels>& channels, write_progress& progress,
                        const std::function<void(const queue_item&)>& writing = {});

}  // namespace recording
