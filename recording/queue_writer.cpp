/*
 * Drains the frame queue into the files of a piece series and publishes the progress in atomics.
 * write_queued_items pops one item at a time, lets the series end or begin a piece, hands the item
 * to write_item and then copies the series' totals into write_progress. Once writing stops, the
 * same loop goes on popping and recycling without touching the files, until the queue reports that
 * it is finished.
 */
#include "queue_writer.h"

#include <chrono>

#include "log_time.h"

namespace recording {

using namespace std::chrono_literals;

namespace {

// Writes one item into the current file and counts what it wrote.
void write_item(mcap_writer& writer, const camera_channels& camera, const queue_item& item,
                write_progress& progress, std::vector<uint8_t>& scratch) {
    switch (item.type) {
        case queue_item::kind::frame: {
            const recorded_frame& frame = *item.frame;
            // The counts go up only after write_frame returned true, so a frame whose write failed
            // adds to none of them.
            if (write_frame(writer, camera, frame, item.log_time, item.sequence, scratch)) {
                std::atomic<uint64_t>* counts[3] = {&progress.depth, &progress.amplitude,
                                                    &progress.rgb};
                const uint16_t image_channels[3] = {camera.depth, camera.amplitude, camera.rgb};
                for (int i = 0; i < 3; ++i) {
                    // An id of 0xFFFF counts as no channel: a stream with recorded pixels but that
                    // id is left out of the totals.
                    if (frame.streams[i].pixels_recorded && image_channels[i] != 0xFFFF) {
                        ++*counts[i];
                    }
                }
                if (!frame.cloud_points.empty() && camera.points != 0xFFFF) {
                    ++progress.points;
                }
            }
            break;
        }
        case queue_item::kind::imu:
            if (write_imu_sample(writer, camera, item.imu, item.log_time, item.sequence, scratch)) {
                ++progress.imu;
            }
            break;
        case queue_item::kind::status:
            write_status(writer, camera, item.status, item.log_time, item.sequence);
            break;
    }
}

}  // namespace

void write_queued_items(piece_series& files, frame_queue& queue, write_progress& progress,
                        const std::function<void(const queue_item&)>& writing) {
    std::vector<uint8_t> scratch;
    queue_item item;
    // Once the space ran out or a write failed, the rest of the queue is
    // drained without writing, so the producers never wait.
    bool stopped = false;
    progress.piece = files.current_number();
    for (;;) {
        // The timeout wakes the loop when no item comes, which gives the branch below its chance
        // to flush a chunk that has been open too long.
        const auto popped = queue.pop(item, 100ms);
        if (popped == frame_queue::pop_result::finished) {
            break;
        }
        if (popped == frame_queue::pop_result::item && !stopped) {
            // Between two items: a piece may end here and the next begin.
            switch (files.before_item(item.log_time)) {
                case piece_series::step::go_on:
                    break;
                case piece_series::step::out_of_space:
                    progress.out_of_space = true;
                    stopped = true;
                    break;
                case piece_series::step::failed:
                    progress.failed = true;
                    stopped = true;
                    break;
            }
        }
        if (popped == frame_queue::pop_result::timeout) {
            if (!stopped) {
                files.writer().flush_if_older(log_time_now());
            }
        } else if (stopped) {
            // The item at which before_item stopped the series lands here too, as `stopped` is
            // tested again after the switch. IMU and status items are dropped uncounted.
            if (item.type == queue_item::kind::frame) {
                ++progress.frames_not_written;
            }
        } else if (item.camera >= 0 &&
                   static_cast<std::size_t>(item.camera) < files.channels().size()) {
            if (writing) {
                writing(item);
            }
            // The writer and channels are fetched anew for each item, because before_item may just
            // have begun another piece; a reference kept from an earlier pass could belong to the
            // previous file.
            write_item(files.writer(), files.channels()[static_cast<std::size_t>(item.camera)],
                       item, progress, scratch);
        }
        queue.recycle(std::move(item.frame));
        // This also catches a failure inside flush_if_older, which reports nothing to this loop
        // itself.
        if (!stopped && files.writer().failed()) {
            progress.failed = true;
            stopped = true;
        }
        progress.file_bytes = files.bytes_written();
        progress.message_bytes = files.message_bytes();
        progress.piece = files.current_number();
        progress.pieces_deleted = files.deleted_count();
    }
    // After a stop there is nothing left to finish here. Otherwise finishing still writes the last
    // chunk and summary, which is why the byte totals are published once more below.
    if (!stopped && !files.finish()) {
        progress.failed = true;
    }
    progress.file_bytes = files.bytes_written();
    progress.message_bytes = files.message_bytes();
}

}  // namespace recording
