#include "recording_control.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>

#include "camera_settings.h"
#include "console.h"
#include "frame_queue.h"
#include "log_time.h"
#include "mcap_writer.h"
#include "piece_series.h"
#include "queue_writer.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// How often the recording's own thread looks at its limits.
constexpr auto limit_check_interval = 200ms;

}  // namespace

// One recording: its file, queue and writer thread, and what the cameras
// have offered it. Shared by the camera threads (through running(camera)), the
// recording's own thread and whoever asks for its state.
struct recording_control::session {
    // Counted on the camera threads.
    struct camera_counts {
        std::atomic<uint32_t> frames_seen{0}, imu_seen{0}, status_seen{0};
        std::atomic<uint64_t> frames_dropped{0}, samples_dropped{0};
    };

    session(std::size_t queue_bytes, std::size_t cameras)
        : queue(queue_bytes, 1 << 16, recording::log_time_now), counts(cameras) {}

    uint64_t id = 0;
    std::string name;
    std::unique_ptr<recording::piece_series> files;  // the writer thread's alone once it runs
    std::chrono::steady_clock::time_point started;
    recording::frame_queue queue;
    recording::write_progress progress;
    std::vector<camera_counts> counts;
    std::thread writer_thread;

    // A request to end it, and who waits for the finished file.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop_requested = false;
    recording_end stop_reason = recording_end::request;
    std::vector<recording_done> done;

    uint64_t dropped_frames() const {
        uint64_t sum = 0;
        for (const camera_counts& c : counts) {
            sum += c.frames_dropped;
        }
        return sum;
    }
    uint64_t dropped_samples() const {
        uint64_t sum = 0;
        for (const camera_counts& c : counts) {
            sum += c.samples_dropped;
        }
        return sum;
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
};

const char* recording_end_text(recording_end end) {
    switch (end) {
        case recording_end::request:
            return "request";
        case recording_end::size_limit:
            return "size limit";
        case recording_end::time_limit:
            return "time limit";
        case recording_end::viewer_stopping:
            return "viewer stopping";
        case recording_end::write_error:
            return "write error";
    }
    return "request";
}

std::string recording_file_name(std::time_t time, int n) {
    std::tm local{};
    localtime_r(&time, &local);
    char name[64];
    std::strftime(name, sizeof name, "recording_%Y%m%d-%H%M%S", &local);
    std::string text = name;
    if (n > 1) {
        text += "_" + std::to_string(n);
    }
    return text + ".mcap";
}

std::string finished_recording_json(const finished_recording& finished) {
    json value = {{"id", finished.id},
                  {"ok", finished.ok},
                  {"name", finished.name},
                  {"bytes", finished.bytes},
                  {"seconds", finished.seconds},
                  {"frames", finished.frames},
                  {"dropped_frames", finished.dropped_frames},
                  {"dropped_samples", finished.dropped_samples},
                  {"stopped_by", recording_end_text(finished.stopped_by)}};
    if (finished.ok) {
        // One file at /api/recording/file/ID; pieces at .../ID/N, N from 1.
        const std::string url = "/api/recording/file/" + std::to_string(finished.id);
        const bool pieces = finished.files.size() != 1 || finished.files[0].name != finished.name;
        json files = json::array();
        for (std::size_t i = 0; i < finished.files.size(); ++i) {
            files.push_back({{"name", finished.files[i].name},
                             {"bytes", finished.files[i].bytes},
                             {"url", pieces ? url + "/" + std::to_string(i + 1) : url}});
        }
        value["url"] = files.empty() ? json(url) : files[0]["url"];
        value["pieces"] = std::move(files);
    } else {
        value["error"] = finished.error;
    }
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

recording_control::recording_control(std::filesystem::path folder, recording_limits limits)
    : folder_(std::move(folder)), limits_(limits) {}

recording_control::~recording_control() {
    finish();
}

void recording_control::set_cameras(recording::recording_head head,
                                    std::vector<camera_metrics*> metrics) {
    head_ = std::move(head);
    head_.streams = limits_.streams;
    metrics_ = std::move(metrics);
    algorithm_modes_.clear();
    for (const recording::head_camera& camera : head_.cameras) {
        algorithm_modes_.push_back(
            recording::current_value(camera.settings, TQ_INT_ALGORITHM_MODE));
    }
}

std::shared_ptr<recording_control::session> recording_control::running(int camera) const {
    std::lock_guard lock(mutex_);
    if (!current_ || camera < 0 || static_cast<std::size_t>(camera) >= current_->counts.size()) {
        return nullptr;
    }
    return current_;
}

recording_control::start_outcome recording_control::start(const piece_request& pieces,
                                                          std::string& text) {
    std::lock_guard lock(mutex_);
    if (current_) {
        text = "a recording is running (one at a time): stop it first";
        return start_outcome::busy;
    }
    if (finishing_) {
        text = "the last recording is still being finished";
        return start_outcome::busy;
    }
    // The last recording's thread has passed its last use of the lock.
    if (supervisor_.joinable()) {
        supervisor_.join();
    }
    auto s = std::make_shared<session>(limits_.queue_bytes, head_.cameras.size());

    // A name of our own making, never one from the request: the time, and a
    // number when that name is taken (two recordings in one second).
    recording::series_options options;
    options.split_ns = pieces.split_seconds * 1'000'000'000;
    options.split_bytes = pieces.split_megabytes << 20;
    options.temporary_names = true;
    options.writer.sync_interval_ns = 1'000'000'000;
    const std::time_t now = std::time(nullptr);
    bool named = false;
    for (int n = 1; n <= 100 && !named; ++n) {
        s->name = recording_file_name(now, n);
        options.path = (folder_ / s->name).string();
        const std::string first =
            recording::splits(options) ? recording::piece_path(options.path, 1) : options.path;
        std::error_code ec;
        named = !std::filesystem::exists(std::filesystem::symlink_status(first, ec)) &&
                !std::filesystem::exists(std::filesystem::symlink_status(first + ".partial", ec));
    }
    if (!named) {
        text = "no free file name for a recording in " + folder_.string();
        return start_outcome::failed;
    }
    // Each file starts as camera_recorder's do: the device list, then each
    // camera's channels, device record and settings.
    const recording::recording_head* head = &head_;
    s->files = std::make_unique<recording::piece_series>(
        options, [head](recording::mcap_writer& writer, uint64_t log_time,
                        std::vector<recording::camera_channels>& channels) {
            return recording::write_recording_head(writer, *head, log_time, channels);
        });
    if (!s->files->open()) {
        text = s->files->error();
        return start_outcome::failed;
    }

    s->id = next_id_++;
    s->started = std::chrono::steady_clock::now();
    session* raw = s.get();
    s->writer_thread = std::thread([this, raw] {
        // Runs the writer thread: the only user of the files from here on.
        // It runs at the camera workers' priority, as camera_recorder's does:
        // below them (as the encoders are) it would fall behind whenever the
        // browsers keep the processor busy, and the recording would lose
        // the frames the page is allowed to lose. When it falls behind all
        // the same, the queue fills and frames are dropped and counted.
        recording::write_queued_items(
            *raw->files, raw->queue, raw->progress,
            [this](const recording::queue_item& item) { count_written(item); });
    });
    current_ = s;
    supervisor_ = std::thread(&recording_control::supervise, this, s);
    print_line(std::cout, "camera_viewer: recording to ",
               std::filesystem::path(s->files->current_path()).filename().string());
    text = s->name;
    return start_outcome::started;
}

bool recording_control::stop(recording_done done) {
    // Lock order: the control's, then the session's (the recording's thread
    // never holds both), so a callback added here is always called.
    std::lock_guard lock(mutex_);
    if (!current_) {
        return false;
    }
    {
        std::lock_guard session_lock(current_->mutex);
        if (!current_->stop_requested) {
            current_->stop_requested = true;
            current_->stop_reason = recording_end::request;
        }
        if (done) {
            current_->done.push_back(std::move(done));
        }
    }
    current_->wake.notify_all();
    return true;
}

void recording_control::finish() {
    {
        std::lock_guard lock(mutex_);
        if (current_) {
            std::lock_guard session_lock(current_->mutex);
            if (!current_->stop_requested) {
                current_->stop_requested = true;
                current_->stop_reason = recording_end::viewer_stopping;
            }
            current_->wake.notify_all();
        }
    }
    join_supervisor();
}

void recording_control::join_supervisor() {
    std::thread supervisor;
    {
        std::lock_guard lock(mutex_);
        supervisor = std::move(supervisor_);
    }
    if (supervisor.joinable()) {
        supervisor.join();
    }
}

// Runs on the recording's own thread: waits for a stop request, a write
// error or a limit, then ends the recording, finishes and renames the file,
// and tells whoever waits. Shares the session (its lock) and, briefly, the
// control's state under the control's lock.
void recording_control::supervise(std::shared_ptr<session> s) {
    std::optional<recording_end> reason;
    {
        std::unique_lock lock(s->mutex);
        for (;;) {
            if (s->stop_requested) {
                reason = s->stop_reason;
            } else if (s->progress.failed) {
                reason = recording_end::write_error;
            } else if (s->progress.file_bytes >= limits_.max_bytes) {
                reason = recording_end::size_limit;
            } else if (std::chrono::steady_clock::now() - s->started >= limits_.max_duration) {
                reason = recording_end::time_limit;
            }
            if (reason) {
                break;
            }
            s->wake.wait_for(lock, limit_check_interval);
        }
    }
    // No camera thread starts a new copy for it from here; the queue drains.
    {
        std::lock_guard lock(mutex_);
        current_.reset();
        finishing_ = true;
        finishing_session_ = s;
    }
    s->queue.close();
    s->writer_thread.join();

    finished_recording result;
    result.id = s->id;
    result.name = s->name;
    result.seconds = s->seconds();
    result.frames = s->progress.depth + s->progress.amplitude + s->progress.rgb;
    result.dropped_frames = s->dropped_frames();
    result.dropped_samples = s->dropped_samples();
    result.bytes = s->files->bytes_written();
    for (const recording::series_file& file : s->files->finished_files()) {
        const std::filesystem::path path(file.path);
        result.files.push_back({path.filename().string(), path, file.bytes});
    }
    result.stopped_by = s->progress.failed ? recording_end::write_error : *reason;
    if (s->progress.failed) {
        // What was written before the error stays readable under the
        // temporary name; it never takes the final one.
        result.error = s->files->error() + "; what was written before the error stays in " +
                       s->files->current_path() + ".partial";
    } else {
        result.ok = true;
    }
    if (result.ok) {
        print_line(std::cout, "camera_viewer: recording saved: ", result.name, " (",
                   result.bytes / 1000000, " MB, ", result.seconds, " s, dropped ",
                   result.dropped_frames, " frames ", result.dropped_samples,
                   " samples; stopped by ", recording_end_text(result.stopped_by), ")");
    } else {
        print_line(std::cerr, "camera_viewer: recording failed: ", result.error);
    }

    std::vector<recording_done> waiting;
    {
        std::lock_guard lock(s->mutex);
        waiting.swap(s->done);
    }
    {
        std::lock_guard lock(mutex_);
        done_.push_back(result);
        finished_bytes_ += result.bytes;
        finishing_ = false;
        finishing_session_.reset();
    }
    for (const recording_done& done : waiting) {
        done(result);
    }
}

std::string recording_control::status_json() const {
    std::lock_guard lock(mutex_);
    json value = {{"recording", current_ != nullptr},
                  {"finishing", finishing_},
                  {"max_bytes", limits_.max_bytes},
                  {"max_seconds", limits_.max_duration.count()}};
    if (current_) {
        const session& s = *current_;
        value["name"] = s.name;
        value["piece"] = s.progress.piece.load();
        value["seconds"] = s.seconds();
        value["bytes"] = s.progress.file_bytes.load();
        value["frames"] = {{"depth", s.progress.depth.load()},
                           {"amplitude", s.progress.amplitude.load()},
                           {"rgb", s.progress.rgb.load()},
                           {"imu", s.progress.imu.load()}};
        value["dropped_frames"] = s.dropped_frames();
        value["dropped_samples"] = s.dropped_samples();
    }
    value["last"] =
        done_.empty() ? json(nullptr) : json::parse(finished_recording_json(done_.back()));
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

recording_figures recording_control::figures() const {
    std::lock_guard lock(mutex_);
    recording_figures figures;
    figures.file_bytes = finished_bytes_;
    figures.queue_capacity_bytes = limits_.queue_bytes;
    if (current_) {
        figures.recording = true;
        figures.piece = current_->progress.piece;
        figures.file_bytes += current_->progress.file_bytes;
        figures.queue_bytes = current_->queue.queued_bytes();
    }
    if (finishing_session_) {
        // Still being written out: its bytes count until they join the
        // finished ones, so the total never goes back.
        figures.file_bytes += finishing_session_->progress.file_bytes;
    }
    return figures;
}

// Runs on the recording's writer thread: the bytes each stream wrote.
void recording_control::count_written(const recording::queue_item& item) {
    if (item.camera >= 0 && static_cast<std::size_t>(item.camera) < metrics_.size()) {
        metrics_[static_cast<std::size_t>(item.camera)]->item_written(item);
    }
}

std::optional<finished_recording> recording_control::finished(uint64_t id) const {
    std::lock_guard lock(mutex_);
    for (const finished_recording& recording : done_) {
        if (recording.id == id && recording.ok) {
            return recording;
        }
    }
    return std::nullopt;
}

// Runs on a camera's worker thread: copies the frame while the library's
// buffers are valid, or counts it as dropped when the queue is full.
void recording_control::offer_frame(int camera, const TqFrameData& frame) {
    const std::shared_ptr<session> s = running(camera);
    if (!s) {
        return;
    }
    session::camera_counts& counts = s->counts[static_cast<std::size_t>(camera)];
    recording::queue_item item;
    if (!recording::copy_frame_item(s->queue, camera, ++counts.frames_seen, frame, limits_.streams,
                                    algorithm_modes_[static_cast<std::size_t>(camera)], false, 0,
                                    nullptr, item) ||
        !s->queue.push(std::move(item))) {
        ++counts.frames_dropped;
        metrics_[static_cast<std::size_t>(camera)]->frame_dropped(frame, false);
    }
}

// Runs on the library's IMU thread of the camera.
void recording_control::offer_imu(int camera, const TqImuData& sample) {
    if (!recording::has_stream(limits_.streams, recording::stream::imu)) {
        return;
    }
    const std::shared_ptr<session> s = running(camera);
    if (!s) {
        return;
    }
    session::camera_counts& counts = s->counts[static_cast<std::size_t>(camera)];
    if (!s->queue.push(recording::imu_item(camera, ++counts.imu_seen, sample))) {
        ++counts.samples_dropped;
        metrics_[static_cast<std::size_t>(camera)]->imu_dropped();
    }
}

// Runs on the library's status thread of the camera.
void recording_control::offer_status(int camera, const TqCameraStatus& status) {
    const std::shared_ptr<session> s = running(camera);
    if (!s) {
        return;
    }
    session::camera_counts& counts = s->counts[static_cast<std::size_t>(camera)];
    if (!s->queue.push(recording::status_item(camera, ++counts.status_seen, status))) {
        ++counts.samples_dropped;
    }
}
