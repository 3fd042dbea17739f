/*
 * Counts what one camera delivers, drops and has written, and judges from the timing whether it is
 * still delivering. Frame callbacks raise the per-stream counters, and each delivered frame also
 * updates the last delivery time and a smoothed interval. The two query methods compare those with
 * the time passed in. That time must come from the same clock as start_ns, in nanoseconds.
 */
#include "camera_metrics.h"

#include <algorithm>
#include <chrono>

const char* metric_stream_name(metric_stream stream) {
    switch (stream) {
        case metric_stream::depth:
            return "depth";
        case metric_stream::amplitude:
            return "amplitude";
        case metric_stream::rgb:
            return "rgb";
        case metric_stream::points:
            return "points";
        case metric_stream::imu:
            return "imu";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new stream is not handled above.
    return "unknown";
}

// The steady clock does not jump when the wall clock is set. Its values are meaningful only as
// differences.
int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

camera_metrics::camera_metrics(int list_index, std::string ip, int64_t start_ns)
    : list_index_(list_index), ip_(std::move(ip)), start_ns_(start_ns) {}

namespace {

// The streams a frame carries: those whose buffer is there.
template <typename Count>
void for_each_stream(const TqFrameData& frame, bool with_points, Count count) {
    if (frame.depth_data.frame_data != nullptr) {
        count(metric_stream::depth);
    }
    if (frame.amp_data.frame_data != nullptr) {
        count(metric_stream::amplitude);
    }
    if (frame.rgb_data.frame_data != nullptr) {
        count(metric_stream::rgb);
    }
    if (with_points) {
        count(metric_stream::points);
    }
}

}  // namespace

// Timing is updated once per frame, however many streams it carries. A dropped frame raises its
// own counters but leaves the timing alone.
void camera_metrics::frame_delivered(const TqFrameData& frame, bool with_points, int64_t now_ns) {
    for_each_stream(frame, with_points, [this](metric_stream s) { ++delivered_[index(s)]; });
    delivery(now_ns);
}

void camera_metrics::frame_dropped(const TqFrameData& frame, bool with_points) {
    for_each_stream(frame, with_points, [this](metric_stream s) { ++dropped_[index(s)]; });
}

void camera_metrics::item_written(const recording::queue_item& item) {
    if (item.type == recording::queue_item::kind::imu) {
        bytes_[index(metric_stream::imu)] += sizeof(TqImuData);
        return;
    }
    if (item.type != recording::queue_item::kind::frame || !item.frame) {
        return;
    }
    // The order must match the order of the frame's streams array, since the same index is used
    // for both.
    const metric_stream images[3] = {metric_stream::depth, metric_stream::amplitude,
                                     metric_stream::rgb};
    for (std::size_t i = 0; i < 3; ++i) {
        if (item.frame->streams[i].pixels_recorded) {
            bytes_[index(images[i])] += item.frame->streams[i].pixels.size();
        }
    }
    bytes_[index(metric_stream::points)] += item.frame->cloud_points.size() * sizeof(TqCloudPoint);
}

void camera_metrics::status_event(int32_t status) {
    last_status_ = status;
    ++status_events_;
}

// One thread times the deliveries of a camera, so the load and the store
// need no lock; the serving thread only reads.
void camera_metrics::delivery(int64_t now_ns) {
    // Zero stands for "no delivery yet". The first delivery therefore gives no interval, and
    // neither does a time that has not advanced, though the stored time is replaced in both cases.
    const int64_t last = last_delivery_ns_.exchange(now_ns);
    if (last == 0 || now_ns <= last) {
        return;
    }
    // An average over about the last eight intervals: one late frame moves
    // it a little, a camera that changed its rate moves it within a second.
    const int64_t interval = now_ns - last;
    const int64_t smoothed = interval_ns_;
    // The first interval is taken as it is. After that, a smoothed 100 ms and a new interval of
    // 180 ms give 100 + 80 / 8 = 110 ms.
    interval_ns_ = smoothed == 0 ? interval : smoothed + (interval - smoothed) / 8;
}

double camera_metrics::seconds_since_delivery(int64_t now_ns) const {
    // Read once into a local, so the test for zero and the subtraction use the same value even if
    // a delivery comes in between. Such a delivery can also be later than now_ns, which the clamp
    // to 0 absorbs. Before the first delivery the time counts from start_ns_.
    const int64_t last = last_delivery_ns_;
    return static_cast<double>(std::max<int64_t>(0, now_ns - (last != 0 ? last : start_ns_))) / 1e9;
}

bool camera_metrics::delivering(int64_t now_ns) const {
    const int64_t last = last_delivery_ns_;
    if (last == 0) {
        return now_ns - start_ns_ <= first_frame_grace_ns;
    }
    // The limit grows with the camera's own pace, so a slow camera is not taken for a stalled one.
    // After a single delivery the interval is still 0 and least_stall_ns decides.
    const int64_t allowed = std::max(least_stall_ns, stalled_after_intervals * interval_ns_.load());
    return now_ns - last <= allowed;
}
