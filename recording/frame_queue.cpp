/*
 * Passes items from several producers to a consumer through one deque guarded by one mutex, with a
 * byte and an item limit. A producer fills an item, for frames through copy_frame_item(), and then
 * calls push(), which checks the limits again because another producer may have taken the room
 * meanwhile. Frame records go round: spare_frame() to push() to pop() to recycle(), so their
 * buffers can be reused.
 */
#include "frame_queue.h"

namespace recording {

frame_queue::frame_queue(std::size_t max_bytes, std::size_t max_items, uint64_t (*now)())
    : max_bytes_(max_bytes), max_items_(max_items), now_(now) {}

bool frame_queue::has_room(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // push() keeps bytes_ at or below max_bytes_, so the subtraction cannot wrap; adding `bytes`
    // to bytes_ instead could.
    return !closed_ && items_.size() < max_items_ && bytes <= max_bytes_ - bytes_;
}

std::unique_ptr<recorded_frame> frame_queue::spare_frame() {
    {
        std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            auto frame = std::move(spares_.back());
            spares_.pop_back();
            return frame;
        }
    }
    return std::make_unique<recorded_frame>();
}

bool frame_queue::push(queue_item&& item) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || items_.size() >= max_items_ || item.bytes > max_bytes_ - bytes_) {
            // A refused frame's record goes back to the spares, as its buffers are still good for
            // the next copy.
            if (item.frame) {
                spares_.push_back(std::move(item.frame));
            }
            return false;
        }
        item.log_time = now_();
        bytes_ += item.bytes;
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
}

frame_queue::pop_result frame_queue::pop(queue_item& item, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock, so spurious wake-ups do not end the wait. Items
    // still queued after close() are handed out before `finished` is returned.
    if (!ready_.wait_for(lock, wait, [this] { return !items_.empty() || closed_; })) {
        return pop_result::timeout;
    }
    if (items_.empty()) {
        return pop_result::finished;
    }
    item = std::move(items_.front());
    items_.pop_front();
    bytes_ -= item.bytes;
    return pop_result::item;
}

void frame_queue::recycle(std::unique_ptr<recorded_frame> frame) {
    if (!frame) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Keep as many spares as the byte limit could ever hold frames; more
    // would only be memory nobody uses.
    if (spares_.size() < max_items_) {
        spares_.push_back(std::move(frame));
    }
}

void frame_queue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    // Every waiting pop() has to see the closed flag, so one wake-up is not enough.
    ready_.notify_all();
}

std::size_t frame_queue::queued_bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool copy_frame_item(frame_queue& queue, int camera, uint32_t sequence, const TqFrameData& frame,
                     stream_set streams, int32_t algorithm_mode, bool cloud_fetched,
                     int32_t cloud_result, const TqPointCloud* cloud, queue_item& item) {
    const std::size_t bytes = frame_copy_bytes(frame, streams, cloud);
    if (!queue.has_room(bytes)) {
        return false;
    }
    item.type = queue_item::kind::frame;
    item.camera = camera;
    item.sequence = sequence;
    item.bytes = bytes;
    item.frame = queue.spare_frame();
    copy_frame(frame, streams, algorithm_mode, cloud_fetched, cloud_result, cloud, *item.frame);
    return true;
}

queue_item imu_item(int camera, uint32_t sequence, const TqImuData& sample) {
    queue_item item;
    item.type = queue_item::kind::imu;
    item.camera = camera;
    item.sequence = sequence;
    item.imu = sample;
    // Samples without a frame count with the size of the item itself, so they use up the byte
    // limit too.
    item.bytes = sizeof(queue_item);
    return item;
}

queue_item status_item(int camera, uint32_t sequence, const TqCameraStatus& status) {
    queue_item item;
    item.type = queue_item::kind::status;
    item.camera = camera;
    item.sequence = sequence;
    item.status = status;
    item.bytes = sizeof(queue_item);
    return item;
}

}  // namespace recording
