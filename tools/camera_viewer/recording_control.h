// The viewer's record button: one recording at a time of every camera being
// viewed, in the same MCAP layout as camera_recorder writes, through the same
// bounded queue and writer thread, as one file or in pieces as the start
// request asks. The camera threads only copy into the queue; when it is full
// they drop and count, never wait. Each file is written under a temporary
// name in the folder and renamed when finished.
#pragma once

#include <TqCameraApi.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera_metrics.h"
#include "camera_recording.h"
#include "metrics_page.h"
#include "recording_head.h"

struct recording_limits {
    uint64_t max_bytes = 4096ull << 20;          // the recording ends at this size...
    std::chrono::seconds max_duration{10 * 60};  // ...or after this long
    std::size_t queue_bytes = 256u << 20;        // frames waiting to be written
    recording::stream_set streams = recording::default_streams;
};

// What a start request may ask: pieces, as camera_recorder's --split-seconds
// and --split-mb (0: no such limit; both 0: one file).
struct piece_request {
    uint64_t split_seconds = 0;
    uint64_t split_megabytes = 0;
};

// A file of a finished recording.
struct recorded_file {
    std::string name;  // in the folder
    std::filesystem::path path;
    uint64_t bytes = 0;
};

// Why a recording ended.
enum class recording_end { request, size_limit, time_limit, viewer_stopping, write_error };
// The page's and the log's word for it: "request", "size limit", "time limit",
// "viewer stopping", "write error".
const char* recording_end_text(recording_end end);

// A recording that has ended.
struct finished_recording {
    uint64_t id = 0;    // 1, 2, ... in one run of the viewer
    bool ok = false;    // finished and renamed into place
    std::string error;  // when not ok
    std::string name;   // the recording's name: its file, or what its pieces are numbered after
    std::vector<recorded_file> files;  // the file, or the pieces in order
    uint64_t bytes = 0;                // every file together
    double seconds = 0;
    uint64_t frames = 0;           // frames written, every camera
    uint64_t dropped_frames = 0;   // frames the queue had no room for
    uint64_t dropped_samples = 0;  // IMU samples and status events likewise
    recording_end stopped_by = recording_end::request;
};
using recording_done = std::function<void(const finished_recording&)>;

class recording_control {
  public:
    // Recordings are written into `folder` (the working directory).
    recording_control(std::filesystem::path folder, recording_limits limits);
    // Finishes a running recording.
    ~recording_control();
    recording_control(const recording_control&) = delete;
    recording_control& operator=(const recording_control&) = delete;

    // Main thread, once, before the camera threads start: what every file
    // starts with, and each camera's counters (in the head's camera order).
    void set_cameras(recording::recording_head head, std::vector<camera_metrics*> metrics);

    enum class start_outcome { started, busy, failed };
    // Any thread: opens a new file and starts recording every camera.
    // `busy` while another recording runs or is being finished; `failed`
    // with the reason in `text`. On `started`, `text` is the file's name.
    start_outcome start(const piece_request& pieces, std::string& text);
    // Any thread: ends the running recording; `done` is called once its file
    // is finished (on the recording's own thread). False when none runs.
    bool stop(recording_done done);
    // Ends a running recording and waits until its file is finished (the
    // viewer's end). Safe to call more than once.
    void finish();

    // The state for the page, as a JSON object.
    std::string status_json() const;
    // The figures for /metrics.
    recording_figures figures() const;
    // A recording this viewer made and finished, by id.
    std::optional<finished_recording> finished(uint64_t id) const;

    // Camera threads: copy into the running recording's queue, or nothing
    // when none runs. `camera` is the position given to set_cameras().
    void offer_frame(int camera, const TqFrameData& frame);
    void offer_imu(int camera, const TqImuData& sample);
    void offer_status(int camera, const TqCameraStatus& status);

    struct session;

  private:
    // The running recording when `camera` is one of its cameras, else null.
    std::shared_ptr<session> running(int camera) const;
    void supervise(std::shared_ptr<session> current);
    void count_written(const recording::queue_item& item);
    void join_supervisor();

    const std::filesystem::path folder_;
    const recording_limits limits_;
    recording::recording_head head_;        // set before any thread reads it
    std::vector<camera_metrics*> metrics_;  // likewise
    std::vector<int32_t> algorithm_modes_;  // likewise

    mutable std::mutex mutex_;
    std::shared_ptr<session> current_;            // the recording the cameras feed
    bool finishing_ = false;                      // a recording's file is being finished
    std::shared_ptr<session> finishing_session_;  // that recording
    std::thread supervisor_;
    uint64_t next_id_ = 1;
    std::vector<finished_recording> done_;
    uint64_t finished_bytes_ = 0;  // of every finished recording, for /metrics
};

// A finished recording as the page reads it (JSON object; when it is ok,
// "url" downloads its first file and "pieces" lists every file with its own
// "url").
std::string finished_recording_json(const finished_recording& finished);

// "recording_YYYYMMDD-HHMMSS.mcap" for `time` in local time, with "_N" before
// the extension for N above 1.
std::string recording_file_name(std::time_t time, int n);
