// The bounded queue between the library's threads and the writer thread.
// Producers (frame, IMU and status callbacks) only copy and push; when the
// queue holds its byte or item limit, a push is refused and the caller counts
// the drop. Nothing here blocks a producer for longer than a lock.
#pragma once

#include <TqCameraApi.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "camera_recording.h"

namespace recording {

struct queue_item {
    enum class kind { frame, imu, status } type = kind::frame;
    int camera = 0;  // position in the recording's camera list
    uint32_t sequence = 0;
    uint64_t log_time = 0;  // set by push()
    std::unique_ptr<recorded_frame> frame;
    TqImuData imu{};
    TqCameraStatus status{};
    std::size_t bytes = 0;  // what the item counts against the byte limit
};

class frame_queue {
  public:
    // `now` gives the log time (ns) stamped on each item as it is queued.
    frame_queue(std::size_t max_bytes, std::size_t max_items, uint64_t (*now)());

    // Whether an item of `bytes` would fit now (a producer asks before it
    // copies a frame, so a full queue costs no copy).
    bool has_room(std::size_t bytes);
    // A frame record to copy into, reused from written frames when possible.
    std::unique_ptr<recorded_frame> spare_frame();
    // Queues the item, stamping its log time under the lock so log times
    // never go backwards in the queue. False (item dropped) when it does not
    // fit or the queue is closed.
    bool push(queue_item&& item);

    enum class pop_result { item, timeout, finished };
    // The oldest item; `timeout` when none came within `wait`; `finished`
    // once closed and empty.
    pop_result pop(queue_item& item, std::chrono::milliseconds wait);
    // Hands a written frame's buffers back for reuse.
    void recycle(std::unique_ptr<recorded_frame> frame);
    // No more pushes; pop() drains what is queued, then says finished.
    void close();

    std::size_t queued_bytes();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<queue_item> items_;
    std::vector<std::unique_ptr<recorded_frame>> spares_;
    std::size_t bytes_ = 0;
    const std::size_t max_bytes_;
    const std::size_t max_items_;
    uint64_t (*const now_)();
    bool closed_ = false;
};

// Fills `item` for `camera` with a copy of `frame` (see copy_frame) in one of
// the queue's spare records, ready to push. False when the queue has no room
// for the copy now: nothing is copied then, so a full queue costs no copy.
bool copy_frame_item(frame_queue& queue, int camera, uint32_t sequence, const TqFrameData& frame,
                     stream_set streams, int32_t algorithm_mode, bool cloud_fetched,
                     int32_t cloud_result, const TqPointCloud* cloud, queue_item& item);

// Items for an IMU sample and a status event of `camera`.
queue_item imu_item(int camera, uint32_t sequence, const TqImuData& sample);
queue_item status_item(int camera, uint32_t sequence, const TqCameraStatus& status);

}  // namespace recording
