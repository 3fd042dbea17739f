// What one camera has delivered and what became of it, as both tools count it
// for GET /metrics, and the rule of GET /healthz: a camera delivers while its
// last frame is no older than a few of its own frame intervals.
//
// Each counter is written by one of the camera's threads (the frame callback
// or fetch loop, the IMU and status callbacks, the recording's writer thread)
// and read by the thread that serves the metrics: every member is atomic, and
// counters only ever go up.
#pragma once

#include <TqCameraApi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "frame_queue.h"

// The streams the metrics count, as their "stream" label names them.
enum class metric_stream { depth, amplitude, rgb, points, imu };
inline constexpr int metric_stream_count = 5;
const char* metric_stream_name(metric_stream stream);

// How late a frame may be before the camera counts as no longer delivering:
// this many of its frame intervals (smoothed over the last frames)...
inline constexpr int stalled_after_intervals = 5;
// ...but never less than this (a loaded machine delays single frames), and
// this long after the start when no frame has come yet.
inline constexpr int64_t least_stall_ns = 500'000'000;
inline constexpr int64_t first_frame_grace_ns = 3'000'000'000;

// The steady clock in nanoseconds, the time base of the delivery checks.
int64_t steady_now_ns();

class camera_metrics {
  public:
    // `list_index` and `ip` are the camera's labels; counting starts at
    // `start_ns` (steady clock).
    camera_metrics(int list_index, std::string ip, int64_t start_ns);
    camera_metrics(const camera_metrics&) = delete;
    camera_metrics& operator=(const camera_metrics&) = delete;

    // Frame thread: a frame the library delivered at `now_ns`, counted for
    // each stream it carries; it also times the delivery for the health rule.
    void frame_delivered(const TqFrameData& frame, bool with_points, int64_t now_ns);
    // Frame thread: that frame did not fit the recording's queue.
    void frame_dropped(const TqFrameData& frame, bool with_points);
    // IMU thread.
    void imu_delivered() { ++delivered_[index(metric_stream::imu)]; }
    void imu_dropped() { ++dropped_[index(metric_stream::imu)]; }
    // Status thread.
    void status_event(int32_t status);
    // Writer thread: counts the bytes of each stream's data in `item` (a
    // frame's pixels and point records, an IMU sample) as written.
    void item_written(const recording::queue_item& item);
    // For a camera that delivers no frames on purpose (only IMU samples are
    // recorded): its IMU samples time the delivery instead.
    void delivery(int64_t now_ns);

    int list_index() const { return list_index_; }
    const std::string& ip() const { return ip_; }
    uint64_t delivered(metric_stream stream) const { return delivered_[index(stream)]; }
    uint64_t dropped(metric_stream stream) const { return dropped_[index(stream)]; }
    uint64_t written_bytes(metric_stream stream) const { return bytes_[index(stream)]; }
    uint64_t status_events() const { return status_events_; }
    // The last status event's code; -1 before any.
    int32_t last_status() const { return last_status_; }

    // Seconds since the last delivery (since the start before the first).
    double seconds_since_delivery(int64_t now_ns) const;
    // Whether the camera still delivers at `now_ns` (see the constants above).
    bool delivering(int64_t now_ns) const;

  private:
    static std::size_t index(metric_stream stream) { return static_cast<std::size_t>(stream); }

    const int list_index_;
    const std::string ip_;
    const int64_t start_ns_;
    std::array<std::atomic<uint64_t>, metric_stream_count> delivered_{};
    std::array<std::atomic<uint64_t>, metric_stream_count> dropped_{};
    std::array<std::atomic<uint64_t>, metric_stream_count> bytes_{};
    std::atomic<uint64_t> status_events_{0};
    std::atomic<int32_t> last_status_{-1};
    std::atomic<int64_t> last_delivery_ns_{0};  // 0: none yet
    std::atomic<int64_t> interval_ns_{0};       // smoothed; 0: not known yet
};
