#include "queue_writer.h"

#include <chrono>

#include "log_time.h"

namespace recording {

using namespace std::chrono_literals;

void write_queued_items(mcap_writer& writer, frame_queue& queue,
                        const std::vector<camera_channels>& channels, write_progress& progress,
                        const std::function<void(const queue_item&)>& writing) {
    std::vector<uint8_t> scratch;
    queue_item item;
    for (;;) {
        const auto popped = queue.pop(item, 100ms);
        if (popped == frame_queue::pop_result::finished) {
            break;
        }
        if (popped == frame_queue::pop_result::timeout) {
            writer.flush_if_older(log_time_now());
        } else if (!writer.failed() && item.camera >= 0 &&
                   static_cast<std::size_t>(item.camera) < channels.size()) {
            const camera_channels& camera = channels[static_cast<std::size_t>(item.camera)];
            if (writing) {
                writing(item);
            }
            switch (item.type) {
                case queue_item::kind::frame: {
                    const recorded_frame& frame = *item.frame;
                    if (write_frame(writer, camera, frame, item.log_time, item.sequence, scratch)) {
                        std::atomic<uint64_t>* counts[3] = {&progress.depth, &progress.amplitude,
                                                            &progress.rgb};
                        const uint16_t image_channels[3] = {camera.depth, camera.amplitude,
                                                            camera.rgb};
                        for (int i = 0; i < 3; ++i) {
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
                    if (write_imu_sample(writer, camera, item.imu, item.log_time, item.sequence,
                                         scratch)) {
                        ++progress.imu;
                    }
                    break;
                case queue_item::kind::status:
                    write_status(writer, camera, item.status, item.log_time, item.sequence);
                    break;
            }
            progress.file_bytes = writer.figures().file_bytes;
            progress.message_bytes = writer.figures().message_bytes;
        }
        queue.recycle(std::move(item.frame));
        if (writer.failed()) {
            progress.failed = true;
        }
    }
    if (!writer.failed()) {
        writer.finish();
    }
    progress.file_bytes = writer.figures().file_bytes;
    progress.failed = writer.failed();
}

}  // namespace recording
