// One camera served to the browser: the library's frames are fetched on a
// worker thread of their own, copied, and encoded once on an encoder thread;
// status events and IMU samples come from the library's callback threads.
// A slow encoder or network costs frames, never the camera's rate.
#pragma once

#include <TqCameraApi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "camera_metrics.h"
#include "camera_recording.h"
#include "message_exchange.h"
#include "recording_control.h"
#include "views.h"

// The texts of an open camera's TqDeviceInfo, copied.
struct camera_identity {
    int index = 0;       // among the served cameras
    int list_index = 0;  // in the library's device list
    uint64_t handle = 0;
    TqDeviceInfo info{};  // the record as the open filled it
    std::string id;
    std::string ip;
    std::string sn;
    std::string firmware_ver;
    std::string img_algor_ver;
    std::string name;
};

camera_identity identity_of(int index, int list_index, uint64_t handle, const TqDeviceInfo& info);

// Lowers the calling thread's scheduling priority below the camera workers'
// (niceness 10): encoding and serving give way to fetching frames.
void yield_to_cameras();

// The files of one snapshot: bytes as the library delivered them (PGM, PNG)
// and the PCD the library wrote with DcSaveXYZ, all of one frame.
struct snapshot_file {
    std::string name;  // download name, e.g. "VC-7A01_1234_depth.pgm"
    std::string content_type;
    std::shared_ptr<const std::string> bytes;
};
struct snapshot_result {
    bool ok = false;
    std::string error;  // when not ok
    int32_t frame_id = -1;
    std::vector<snapshot_file> files;
};
using snapshot_done = std::function<void(snapshot_result)>;

// How long a snapshot request waits for a frame before it fails.
inline constexpr std::chrono::seconds snapshot_deadline{5};

// A frame's streams copied out of the library's buffers, with what the
// encoder needs to describe them.
struct captured_frame {
    int32_t frame_id = -1;
    int64_t delivered_unix_us = 0;
    uint32_t camera_skipped = 0;
    int64_t depth_timestamp = 0;
    int64_t amp_timestamp = 0;
    int64_t rgb_timestamp = 0;
    cv::Mat depth;  // owning copies; empty when the frame has no such stream
    cv::Mat amp;
    cv::Mat rgb;
    int points_width = 0;  // decimated XYZ grid
    int points_height = 0;
    std::vector<float> points;
    std::string algorithm_json;  // empty when the frame carries no result
};

class camera_feed {
  public:
    // `scratch_dir` is the viewer's private temporary folder (snapshots are
    // written there, read back and removed); `recordings` gets a copy of
    // what the camera delivers while a recording runs.
    camera_feed(camera_identity identity, message_exchange& exchange,
                std::filesystem::path scratch_dir, recording_control& recordings);
    ~camera_feed();
    camera_feed(const camera_feed&) = delete;
    camera_feed& operator=(const camera_feed&) = delete;

    // Registers the status and IMU callbacks, starts the stream and the
    // threads. False with a reason when the stream cannot be started.
    bool start(std::string& error);
    // Ends the threads, unregisters the callbacks, stops the stream and closes
    // the camera. Safe to call twice and without start().
    void stop();

    const camera_identity& identity() const { return identity_; }
    // The camera's settings as read at start() (what a recording holds).
    const std::vector<recording::setting_reading>& settings() const { return settings_; }

    // Any thread: the next frame's files go to `done` (called on the worker
    // thread), or a failure after `snapshot_deadline` or at stop.
    void request_snapshot(snapshot_done done);

    // The camera information as a JSON object (for the page's hello message).
    std::string identity_json() const;

    // What the camera delivered and what became of it (for /metrics and
    // /healthz); counted on the camera's threads, read by any.
    camera_metrics& metrics() { return metrics_; }
    const camera_metrics& metrics() const { return metrics_; }

  private:
    struct pending_snapshot {
        snapshot_done done;
        std::chrono::steady_clock::time_point deadline;
    };

    void frame_loop();
    void encoder_loop();
    void capture(const TqFrameData& frame, int64_t delivered_unix_us, captured_frame& captured);
    void serve_snapshots(const captured_frame& captured);
    void fail_snapshots(bool only_overdue, const std::string& reason);
    void encode_and_publish(const captured_frame& frame, uint32_t viewer_skipped);
    void publish_image(channel stream, const captured_frame& frame, const cv::Mat& image,
                       int64_t timestamp, payload_encoding encoding, uint32_t viewer_skipped);
    void publish_imu();
    void wait_before_retry(std::chrono::milliseconds pause);

    static void status_callback(const TqCameraStatus* status, void* user);
    static void imu_callback(const TqImuData* sample, void* user);

    camera_identity identity_;
    message_exchange& exchange_;
    std::filesystem::path scratch_dir_;
    recording_control& recordings_;
    camera_metrics metrics_;
    std::vector<recording::setting_reading> settings_;
    bool started_ = false;
    bool closed_ = false;
    bool soft_trigger_ = false;

    std::atomic<bool> stopping_{false};
    std::thread worker_;
    std::thread encoder_;

    // Worker -> encoder: the newest captured frame (a newer one replaces it).
    std::mutex frame_mutex_;
    std::condition_variable frame_ready_;
    std::shared_ptr<captured_frame> next_frame_;
    uint32_t viewer_skipped_ = 0;
    view_buffers view_buffers_;  // encoder thread only

    // Library IMU thread -> encoder.
    struct imu_values {
        int64_t timestamp;
        float values[6];
    };
    std::mutex imu_mutex_;
    std::vector<imu_values> imu_samples_;
    uint32_t imu_lost_ = 0;

    // Any thread -> worker.
    std::mutex snapshot_mutex_;
    std::vector<pending_snapshot> snapshots_;

    // Worker only.
    int32_t last_frame_id_ = -1;
    uint32_t camera_skipped_ = 0;
    std::chrono::steady_clock::time_point last_failure_print_{};
};
