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
#include "queue_writer.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// How often the recording's own thread looks at its limits.
constexpr auto limit_check_interval = 200ms;

// Renames `from` to `to` unless `to` exists (then nothing changes).
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::string& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link refuses an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    error = "cannot rename " + from.string() + " to " + to.string() + ": " + std::strerror(errno);
    return false;
}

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
    std::filesystem::path path, temporary_path;
    std::chrono::steady_clock::time_point started;
    recording::mcap_writer writer;  // the writer thread's alone once it runs
    recording::frame_queue queue;
    recording::write_progress progress;
    std::vector<recording::camera_channels> channels;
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
        value["url"] = "/api/recording/file/" + std::to_string(finished.id);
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

void recording_control::set_cameras(recorded_device_list list,
                                    std::vector<recorded_camera> cameras) {
    list_ = std::move(list);
    cameras_ = std::move(cameras);
    algorithm_modes_.clear();
    for (const recorded_camera& camera : cameras_) {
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

recording_control::start_outcome recording_control::start(std::string& text) {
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
    auto s = std::make_shared<session>(limits_.queue_bytes, cameras_.size());

    // A name of our own making, never one from the request: the time, and a
    // number when that name is taken (two recordings in one second).
    const std::time_t now = std::time(nullptr);
    bool named = false;
    for (int n = 1; n <= 100 && !named; ++n) {
        s->name = recording_file_name(now, n);
        s->path = folder_ / s->name;
        s->temporary_path = folder_ / (s->name + ".partial");
        std::error_code ec;
        named = !std::filesystem::exists(std::filesystem::symlink_status(s->path, ec)) &&
                !std::filesystem::exists(std::filesystem::symlink_status(s->temporary_path, ec));
    }
    if (!named) {
        text = "no free file name for a recording in " + folder_.string();
        return start_outcome::failed;
    }
    recording::writer_options options;
    options.sync_interval_ns = 1'000'000'000;
    if (!s->writer.open(s->temporary_path.string(), false, options)) {
        text = s->writer.error();
        return start_outcome::failed;
    }

    // The file starts as camera_recorder's does: the device list, then each
    // camera's channels, device record and settings.
    const recording::recording_schemas schemas = recording::add_recording_schemas(s->writer);
    const uint16_t list_channel = recording::add_device_list_channel(s->writer, schemas);
    std::vector<int> recorded_indexes;
    for (const recorded_camera& camera : cameras_) {
        recorded_indexes.push_back(camera.list_index);
    }
    recording::write_device_list(s->writer, list_channel, recording::log_time_now(),
                                 list_.api_version, list_.result, list_.devices.data(),
                                 static_cast<int32_t>(list_.devices.size()), recorded_indexes);
    for (const recorded_camera& camera : cameras_) {
        s->channels.push_back(
            recording::add_camera_channels(s->writer, schemas, camera.list_index, limits_.streams));
        recording::write_device_info(s->writer, s->channels.back(), recording::log_time_now(),
                                     camera.handle, camera.info);
        recording::write_settings(s->writer, s->channels.back(), recording::log_time_now(),
                                  camera.settings);
    }
    if (s->writer.failed()) {
        text = s->writer.error();
        std::error_code ec;
        std::filesystem::remove(s->temporary_path, ec);
        return start_outcome::failed;
    }

    s->id = next_id_++;
    s->started = std::chrono::steady_clock::now();
    session* raw = s.get();
    s->writer_thread = std::thread([raw] {
        // Runs the writer thread: the only user of the writer from here on.
        // It runs at the camera workers' priority, as camera_recorder's does:
        // below them (as the encoders are) it would fall behind whenever the
        // browsers keep the processor busy, and the recording would lose
        // the frames the page is allowed to lose. When it falls behind all
        // the same, the queue fills and frames are dropped and counted.
        recording::write_queued_items(raw->writer, raw->queue, raw->channels, raw->progress);
    });
    current_ = s;
    supervisor_ = std::thread(&recording_control::supervise, this, s);
    print_line(std::cout, "camera_viewer: recording to ", s->name);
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
    }
    s->queue.close();
    s->writer_thread.join();

    finished_recording result;
    result.id = s->id;
    result.name = s->name;
    result.path = s->path;
    result.seconds = s->seconds();
    result.frames = s->progress.depth + s->progress.amplitude + s->progress.rgb;
    result.dropped_frames = s->dropped_frames();
    result.dropped_samples = s->dropped_samples();
    result.bytes = s->writer.figures().file_bytes;
    result.stopped_by = s->writer.failed() ? recording_end::write_error : *reason;
    if (s->writer.failed()) {
        // What was written before the error stays readable under the
        // temporary name; it never takes the final one.
        result.error = s->writer.error() + "; what was written before the error stays in " +
                       s->temporary_path.string();
    } else {
        result.ok = rename_without_replacing(s->temporary_path, s->path, result.error);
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
        finishing_ = false;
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
