// camera_recorder: records what one or more cameras deliver (device records,
// settings, every frame with its pixels and results, IMU samples, status
// events) into an MCAP file, or a series of pieces, that robotics tools open.
//
// The library's callback threads only copy into a bounded queue and count;
// one writer thread compresses and writes. When the disk cannot keep up,
// frames are dropped and counted, never buffered without bound. The main
// thread sets up, prints the progress and waits for the end; with --metrics a
// network thread serves the counters.
#include "camera_recorder.h"

#include <TqCameraApi.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "access_control.h"
#include "camera_metrics.h"
#include "camera_recording.h"
#include "camera_settings.h"
#include "check_result.h"
#include "checksum_log.h"
#include "console.h"
#include "device_info.h"
#include "listen_address.h"
#include "log_time.h"
#include "metrics_server.h"
#include "piece_series.h"
#include "queue_writer.h"
#include "recorder_options.h"
#include "recording_head.h"
#include "recording_summary.h"
#include "stop_signals.h"
#include "trigger_thread.h"

namespace {

using namespace std::chrono_literals;
using recording::frame_queue;
using recording::log_time_now;
using recording::queue_item;
using recording::stream;
using recording::write_progress;

// One recorded camera. Its address is the user pointer of its callbacks,
// which read the fixed fields and count in the atomics.
struct recorder_camera {
    int position = 0;    // in the recorder's list
    int list_index = 0;  // in the library's device list
    std::string ip;
    uint64_t handle = 0;
    bool opened = false, frame_registered = false, imu_registered = false,
         status_registered = false, streaming = false;
    int32_t algorithm_mode = 0;
    int32_t work_mode = 0;
    recording::stream_set streams = 0;
    frame_queue* queue = nullptr;
    checksum_log* checksums = nullptr;  // null without --checksums
    std::unique_ptr<camera_metrics> metrics;
    std::thread trigger;
    std::atomic<uint32_t> frames_seen{0}, imu_seen{0}, status_seen{0};
    std::atomic<uint64_t> frames_dropped{0}, imu_dropped{0}, status_dropped{0};
};

// Runs on the library's frame thread of the camera; shares the queue (locked)
// and the camera's counters (atomic). Copies the frame and returns.
void frame_callback(TqFrameData* frame, void* user) {
    auto& camera = *static_cast<recorder_camera*>(user);
    if (frame == nullptr) {
        return;
    }
    const uint32_t sequence = ++camera.frames_seen;
    const bool want_cloud = recording::has_stream(camera.streams, stream::points) &&
                            frame->depth_data.frame_data != nullptr;
    TqPointCloud* cloud = nullptr;
    int32_t cloud_result = 0;
    if (want_cloud) {
        void* pointer = nullptr;
        cloud_result = DcGetPtrValue(frame->handle, TQ_PTR_XYZ_DATA, &pointer);
        cloud = cloud_result >= 0 ? static_cast<TqPointCloud*>(pointer) : nullptr;
    }
    const bool with_points = cloud != nullptr;
    camera.metrics->frame_delivered(*frame, with_points, steady_now_ns());
    queue_item item;
    if (!recording::copy_frame_item(*camera.queue, camera.position, sequence, *frame,
                                    camera.streams, camera.algorithm_mode, want_cloud, cloud_result,
                                    cloud, item)) {
        ++camera.frames_dropped;
        camera.metrics->frame_dropped(*frame, with_points);
        return;
    }
    if (camera.checksums != nullptr) {
        // Of the library's own buffers, not of the copy: a test compares
        // them with what a reader finds in the file.
        std::string lines;
        const TqStreamFrame* descriptors[3] = {&frame->depth_data, &frame->amp_data,
                                               &frame->rgb_data};
        const char* names[3] = {"depth", "amplitude", "rgb"};
        for (int i = 0; i < 3; ++i) {
            if (item.frame->streams[i].pixels_recorded) {
                append_checksum_line(lines, camera.list_index, sequence, names[i],
                                     descriptors[i]->frame_data,
                                     item.frame->streams[i].pixels.size());
            }
        }
        if (cloud != nullptr && !item.frame->cloud_points.empty()) {
            append_checksum_line(lines, camera.list_index, sequence, "points", cloud->points,
                                 std::size_t{cloud->point_count} * sizeof(TqCloudPoint));
        }
        camera.checksums->keep(camera.position, queue_item::kind::frame, sequence,
                               std::move(lines));
    }
    if (!camera.queue->push(std::move(item))) {
        ++camera.frames_dropped;
        camera.metrics->frame_dropped(*frame, with_points);
        if (camera.checksums != nullptr) {
            camera.checksums->forget(camera.position, queue_item::kind::frame, sequence);
        }
    }
}

// Runs on the library's IMU thread of the camera; like frame_callback.
void imu_callback(const TqImuData* sample, void* user) {
    auto& camera = *static_cast<recorder_camera*>(user);
    if (sample == nullptr) {
        return;
    }
    const uint32_t sequence = ++camera.imu_seen;
    camera.metrics->imu_delivered();
    if ((camera.streams & ~static_cast<unsigned>(stream::imu)) == 0) {
        // Only IMU samples are recorded: they tell whether the camera delivers.
        camera.metrics->delivery(steady_now_ns());
    }
    if (camera.checksums != nullptr) {
        // The fields a program reads: the six values and the timestamp.
        std::string line;
        append_checksum_line(line, camera.list_index, sequence, "imu", &sample->accel_x, 32);
        camera.checksums->keep(camera.position, queue_item::kind::imu, sequence, std::move(line));
    }
    if (!camera.queue->push(recording::imu_item(camera.position, sequence, *sample))) {
        ++camera.imu_dropped;
        camera.metrics->imu_dropped();
        if (camera.checksums != nullptr) {
            camera.checksums->forget(camera.position, queue_item::kind::imu, sequence);
        }
    }
}

// Runs on the library's status thread of the camera; like frame_callback.
void status_callback(const TqCameraStatus* status, void* user) {
    auto& camera = *static_cast<recorder_camera*>(user);
    if (status == nullptr) {
        return;
    }
    camera.metrics->status_event(status->status);
    if (!camera.queue->push(
            recording::status_item(camera.position, ++camera.status_seen, *status))) {
        ++camera.status_dropped;
    }
}

// A library result during set-up: warnings are printed and accepted,
// TQ_E_RECONNECTING is accepted, any other error is reported (false).
bool call_succeeded(int32_t result, const char* call, const recorder_camera& camera) {
    if (result == 0 || result == TQ_E_RECONNECTING) {
        return true;
    }
    std::fprintf(stderr, "camera_recorder: %s on camera %s: %s%s\n", call, camera.ip.c_str(),
                 result > 0 ? "warning: " : "", error_text(result));
    return result > 0;
}

// "  12 s  depth 360  amplitude 360  rgb 360  imu 2400  dropped 0  41.2 MB  3.4 MB/s"
std::string progress_text(double seconds, const write_progress& progress,
                          const std::vector<std::unique_ptr<recorder_camera>>& cameras,
                          recording::stream_set streams) {
    uint64_t dropped_frames = 0, dropped_imu = 0;
    for (const auto& camera : cameras) {
        dropped_frames += camera->frames_dropped;
        dropped_imu += camera->imu_dropped + camera->status_dropped;
    }
    char text[256];
    int length = std::snprintf(text, sizeof text, "%5.0f s", seconds);
    const struct {
        stream kind;
        const char* name;
        const std::atomic<uint64_t>& count;
    } counts[] = {{stream::depth, "depth", progress.depth},
                  {stream::amplitude, "amplitude", progress.amplitude},
                  {stream::rgb, "rgb", progress.rgb},
                  {stream::points, "points", progress.points},
                  {stream::imu, "imu", progress.imu}};
    for (const auto& c : counts) {
        if (recording::has_stream(streams, c.kind) && length < static_cast<int>(sizeof text)) {
            length += std::snprintf(text + length, sizeof text - length, "  %s %" PRIu64, c.name,
                                    c.count.load());
        }
    }
    const double megabytes = static_cast<double>(progress.file_bytes) / 1e6;
    if (length < static_cast<int>(sizeof text)) {
        length += std::snprintf(
            text + length, sizeof text - length,
            "  dropped %" PRIu64 " frames %" PRIu64 " samples  %.1f MB  %.1f MB/s", dropped_frames,
            dropped_imu, megabytes, seconds > 0 ? megabytes / seconds : 0.0);
    }
    if (progress.piece != 0 && length < static_cast<int>(sizeof text)) {
        std::snprintf(text + length, sizeof text - length, "  piece %" PRIu64,
                      progress.piece.load());
    }
    return text;
}

// Reads what standard input holds; true when it asks to stop: a line that
// starts with q (or Q), or the end of input.
bool input_asks_to_stop(std::string& line) {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0) {
        return errno != EINTR && errno != EAGAIN;
    }
    if (got == 0) {
        return true;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') {
            const auto first = line.find_first_not_of(" \t\r");
            if (first != std::string::npos && (line[first] == 'q' || line[first] == 'Q')) {
                return true;
            }
            line.clear();
        } else if (line.size() < 256) {
            line += buffer[i];
        }
    }
    return false;
}

// Waits until the recording should end, printing the progress line once a
// second. Standard input is read only when it is a terminal (`keys`), where a
// person can type q; otherwise (a service, `nohup`, `</dev/null`) only the
// time limit, a stop signal or a write error end it. Returns why it ended.
const char* record_until_stopped(const recorder_options& options, bool keys,
                                 const write_progress& progress,
                                 const std::vector<std::unique_ptr<recorder_camera>>& cameras) {
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    const auto end = options.seconds > 0
                         ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(options.seconds))
                         : std::chrono::steady_clock::time_point::max();
    auto next_tick = start + 1s;
    std::string line;
    bool input_open = keys;
    const char* reason = nullptr;
    while (reason == nullptr) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_tick) {
            const double seconds = std::chrono::duration<double>(now - start).count();
            const std::string text = progress_text(seconds, progress, cameras, options.streams);
            std::fprintf(stderr, terminal ? "\r%s" : "%s\n", text.c_str());
            std::fflush(stderr);
            next_tick += 1s;
        }
        if (stop_requested()) {
            reason = "stop signal";
        } else if (progress.failed) {
            reason = "write error";
        } else if (progress.out_of_space) {
            reason = "low disk space";
        } else if (now >= end) {
            reason = "time";
        }
        if (reason != nullptr) {
            break;
        }
        const auto wake = std::min(next_tick, end);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) + 1ms;
        pollfd fds[2] = {{stop_signal_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int count = input_open ? 2 : 1;
        const int timeout = static_cast<int>(std::min<int64_t>(wait.count(), 1000));
        if (::poll(fds, count, timeout) > 0 && input_open &&
            (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if ((fds[1].revents & POLLNVAL) != 0 || input_asks_to_stop(line)) {
                reason = "q or end of input";
            }
        }
    }
    if (terminal) {
        std::fputc('\n', stderr);
    }
    return reason;
}

// How this run ends, for the start line.
std::string stop_hint(const recorder_options& options, bool keys) {
    char seconds[64] = "";
    if (options.seconds > 0) {
        std::snprintf(seconds, sizeof seconds, "for %g s, ", options.seconds);
    }
    if (keys) {
        return std::string(seconds) + "q and Enter to stop";
    }
    return std::string(seconds) +
           "SIGINT or SIGTERM to stop; standard input is not a terminal and is not read";
}

// Stops and closes every camera that was opened, in the reverse order of
// the set-up; safe for cameras that got only part of the way.
void stop_cameras(std::vector<std::unique_ptr<recorder_camera>>& cameras) {
    // The trigger threads end at their next look at last_key.
    last_key = 'q';
    for (auto& camera : cameras) {
        if (camera->trigger.joinable()) {
            camera->trigger.join();
        }
    }
    for (auto& camera : cameras) {
        if (camera->frame_registered) {
            DcUnregisterFrameCallback(camera->handle);
        }
        if (camera->imu_registered) {
            DcUnregisterImuDataCallback(camera->handle);
        }
        if (camera->streaming) {
            DcStopStream(camera->handle);
        }
        // Last, so the stop's status event is recorded too.
        if (camera->status_registered) {
            DcUnregisterCameraStatusCallback(camera->handle);
        }
        if (camera->opened) {
            DcCloseDevice(camera->handle);
        }
    }
}

// Which list positions to record, or an error message.
bool choose_cameras(const recorder_options& options, const TqDeviceInfo* list, int32_t count,
                    std::vector<int>& chosen, std::string& error) {
    if (count < 1 || list == nullptr) {
        error = "no camera found";
        return false;
    }
    if (options.all_cameras) {
        for (int i = 0; i < count; ++i) {
            chosen.push_back(i);
        }
        return true;
    }
    if (options.camera_ips.empty()) {
        chosen.push_back(0);
        return true;
    }
    for (const std::string& ip : options.camera_ips) {
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i) {
            if (field_text(list[i].ip) == ip) {
                found = i;
            }
        }
        if (found < 0) {
            error = "no camera with IP " + ip + " in the device list";
            return false;
        }
        if (std::find(chosen.begin(), chosen.end(), found) == chosen.end()) {
            chosen.push_back(found);
        }
    }
    return true;
}

// The files of a recording as the summary names them: the file, or the first
// and last piece kept.
std::string files_text(const recording::piece_series& files, const std::string& output) {
    const auto& kept = files.finished_files();
    if (kept.empty() || kept.front().number == 0) {
        return kept.empty() ? output : kept.front().path;
    }
    std::string text = kept.front().path;
    if (kept.size() > 1) {
        text += " to " + kept.back().path;
    }
    text += " (" + std::to_string(kept.size()) + (kept.size() == 1 ? " piece" : " pieces");
    if (files.deleted_count() > 0) {
        text += ", " + std::to_string(files.deleted_count()) + " older deleted";
    }
    return text + ")";
}

// --metrics: the server of /metrics and /healthz, started; null with a
// message when it cannot listen.
std::unique_ptr<metrics_server> serve_metrics(
    const recorder_options& options, const std::vector<std::unique_ptr<recorder_camera>>& cameras,
    const write_progress& progress, frame_queue& queue, bool& failed) {
    std::string host;
    uint16_t port = 0;
    split_listen_address(options.metrics, host, port);
    std::vector<const camera_metrics*> counters;
    for (const auto& camera : cameras) {
        counters.push_back(camera->metrics.get());
    }
    const uint64_t capacity = uint64_t{options.queue_megabytes} << 20;
    auto server = std::make_unique<metrics_server>(
        [counters, &progress, &queue, capacity] {
            recording_figures figures;
            figures.recording = true;
            figures.piece = progress.piece;
            figures.file_bytes = progress.file_bytes;
            figures.pieces_deleted = progress.pieces_deleted;
            figures.queue_bytes = queue.queued_bytes();
            figures.queue_capacity_bytes = capacity;
            return metrics_page("camera_recorder", counters, figures, steady_now_ns());
        },
        [counters] { return health_check(counters, steady_now_ns()); });
    // Any address but the loopback ones needs the token, as the viewer's.
    std::string token;
    if (needs_access_token(host)) {
        token = make_access_token();
        if (token.empty()) {
            std::fprintf(stderr, "camera_recorder: cannot read /dev/urandom for an access token\n");
            failed = true;
            return nullptr;
        }
    }
    std::string error;
    if (!server->listen(host, port, token, error)) {
        std::fprintf(stderr, "camera_recorder: %s\n", error.c_str());
        failed = true;
        return nullptr;
    }
    server->start();
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string base = "http://" + shown + ":" + std::to_string(server->port());
    const std::string query = token.empty() ? "" : "?token=" + token;
    std::fprintf(stderr, "camera_recorder: metrics at %s/metrics%s and %s/healthz%s\n",
                 base.c_str(), query.c_str(), base.c_str(), query.c_str());
    return server;
}

}  // namespace

int camera_recorder(const std::vector<std::string>& args) {
    recorder_options options;
    std::string usage_error;
    if (!parse_recorder_options(args, options, usage_error)) {
        std::fprintf(stderr, "camera_recorder: %s\n(camera_recorder --help shows the options)\n",
                     usage_error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(recorder_usage(), stdout);
        return 0;
    }
    const std::string output = options.output.empty() ? default_output_name() : options.output;

    recording::start_log_clock();

    DcSetInfoOutput(1, true, "", 0);
    const char* version = DcGetApiVersion();
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    const int32_t list_result = DcGetDeviceList(&list, &count, 4);
    if (list_result < 0) {
        std::fprintf(stderr, "camera_recorder: cannot list the cameras: %s\n",
                     error_text(list_result));
        return 1;
    }
    std::vector<int> chosen;
    std::string choice_error;
    if (!choose_cameras(options, list, count, chosen, choice_error)) {
        std::fprintf(stderr, "camera_recorder: %s\n", choice_error.c_str());
        return 1;
    }
    checksum_log checksums;
    if (!options.checksums.empty()) {
        std::string error;
        if (!checksums.open(options.checksums, error)) {
            std::fprintf(stderr, "camera_recorder: %s\n", error.c_str());
            return 1;
        }
    }

    // What every file of the recording starts with: the device list, then
    // each camera's records, read as the cameras are opened.
    recording::recording_head head;
    head.api_version = version != nullptr ? std::string(version, strnlen(version, 4096)) : "";
    head.list_result = list_result;
    head.devices.assign(list, list + count);
    head.streams = options.streams;

    frame_queue queue(options.queue_megabytes << 20, 1 << 16, log_time_now);
    write_progress progress;
    std::vector<std::unique_ptr<recorder_camera>> cameras;
    int status = 0;
    const int64_t start_ns = steady_now_ns();
    for (int list_index : chosen) {
        auto camera = std::make_unique<recorder_camera>();
        camera->position = static_cast<int>(cameras.size());
        camera->list_index = list_index;
        camera->ip = std::string(field_text(list[list_index].ip));
        camera->streams = options.streams;
        camera->queue = &queue;
        camera->checksums = checksums.enabled() ? &checksums : nullptr;
        camera->metrics = std::make_unique<camera_metrics>(list_index, camera->ip, start_ns);
        TqDeviceInfo info{};
        // The first camera by position when none was named, as the samples
        // open it; named cameras by their IP.
        const bool by_position = options.camera_ips.empty() && !options.all_cameras;
        const int32_t opened =
            by_position ? DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &camera->handle, &info)
                        : DcOpenDevice(TQ_OPEN_MODE_IP, camera->ip.c_str(), &camera->handle, &info);
        camera->opened = opened >= 0 || opened == TQ_E_RECONNECTING;
        cameras.push_back(std::move(camera));
        recorder_camera& c = *cameras.back();
        if (!call_succeeded(opened, "opening", c)) {
            status = 1;
            break;
        }
        std::vector<recording::setting_reading> settings = recording::read_settings(c.handle);
        c.algorithm_mode = recording::current_value(settings, TQ_INT_ALGORITHM_MODE);
        c.work_mode = recording::current_value(settings, TQ_INT_WORK_MODE);
        head.cameras.push_back({list_index, c.handle, info, std::move(settings)});
    }

    recording::series_options file_options;
    file_options.path = output;
    file_options.split_ns = static_cast<uint64_t>(options.split_seconds * 1e9);
    file_options.split_bytes = options.split_megabytes << 20;
    file_options.keep_bytes = options.keep_megabytes << 20;
    file_options.min_free_bytes = options.min_free_megabytes << 20;
    file_options.overwrite = options.overwrite;
    file_options.writer.compression = options.compression;
    file_options.writer.zstd_level = options.zstd_level;
    file_options.writer.sync_interval_ns = 1'000'000'000;
    recording::piece_series files(
        file_options, [&head](recording::mcap_writer& writer, uint64_t log_time,
                              std::vector<recording::camera_channels>& channels) {
            return recording::write_recording_head(writer, head, log_time, channels);
        });
    if (status == 0 && !files.open()) {
        std::fprintf(stderr, "camera_recorder: %s\n", files.error().c_str());
        status = 1;
    }
    // Read before the writer thread starts: from then on it owns `files`,
    // and it may already be on the next piece when the start line is printed.
    const uint64_t first_piece = files.current_number();

    // The writer thread: the only user of `files` from here until it ends.
    std::thread writer_worker;
    if (status == 0) {
        writer_worker = std::thread([&files, &queue, &progress, &checksums, &cameras] {
            recording::write_queued_items(
                files, queue, progress, [&checksums, &cameras](const queue_item& item) {
                    if (checksums.enabled()) {
                        checksums.write_lines_of(item);
                    }
                    cameras[static_cast<std::size_t>(item.camera)]->metrics->item_written(item);
                });
        });
    }

    // Callbacks and streams; frames start arriving on the library's threads.
    const bool want_frames = (options.streams & ~static_cast<unsigned>(stream::imu)) != 0;
    for (std::size_t i = 0; status == 0 && i < cameras.size(); ++i) {
        recorder_camera& c = *cameras[i];
        c.status_registered = call_succeeded(
            DcRegisterCameraStatusCallback(c.handle, status_callback, &c), "status callback", c);
        if (want_frames) {
            c.frame_registered = call_succeeded(
                DcRegisterFrameCallback(c.handle, frame_callback, &c), "frame callback", c);
        }
        if (recording::has_stream(options.streams, stream::imu)) {
            c.imu_registered = call_succeeded(DcRegisterImuDataCallback(c.handle, imu_callback, &c),
                                              "IMU callback", c);
        }
        c.streaming = call_succeeded(DcStartStream(c.handle), "starting the stream", c);
        if (!c.status_registered || (want_frames && !c.frame_registered) || !c.streaming ||
            (recording::has_stream(options.streams, stream::imu) && !c.imu_registered)) {
            status = 1;
            break;
        }
        // In software-trigger mode frames come only when triggered.
        if (c.work_mode == TQ_WORK_MODE_SOFT_TRIGGER) {
            c.trigger = std::thread(trigger_thread, c.handle);
        }
    }

    std::unique_ptr<metrics_server> metrics;
    if (status == 0 && !options.metrics.empty()) {
        bool failed = false;
        metrics = serve_metrics(options, cameras, progress, queue, failed);
        status = failed ? 1 : 0;
    }

    const char* reason = "set-up failed";
    if (status == 0) {
        const bool keys = ::isatty(STDIN_FILENO) == 1;
        const std::string target =
            recording::splits(file_options)
                ? recording::piece_path(output, first_piece) + " and the pieces after it"
                : output;
        std::fprintf(stderr, "camera_recorder: recording %zu camera%s to %s (%s)\n", cameras.size(),
                     cameras.size() == 1 ? "" : "s", target.c_str(),
                     stop_hint(options, keys).c_str());
        reason = record_until_stopped(options, keys, progress, cameras);
    }
    const double seconds = recording::log_clock_seconds();
    stop_cameras(cameras);
    queue.close();
    if (writer_worker.joinable()) {
        writer_worker.join();
    }
    if (metrics) {
        metrics->stop();
    }
    if (!checksums.close()) {
        std::fprintf(stderr, "camera_recorder: cannot write %s\n", options.checksums.c_str());
        status = 1;
    }
    if (progress.failed) {
        std::fprintf(stderr,
                     "camera_recorder: %s\ncamera_recorder: %s holds what was written before "
                     "the error and reads without its summary\n",
                     files.error().c_str(), files.current_path().c_str());
        return 1;
    }
    if (status != 0 && !progress.out_of_space) {
        return 1;  // set-up failed: the reason is printed already
    }
    if (progress.out_of_space) {
        // One message: what ended, why, and what was not written.
        std::fprintf(stderr,
                     "camera_recorder: the free space on the file system of %s fell below %" PRIu64
                     " MB: %s was finished and the recording stopped (%" PRIu64
                     " queued frames not written)\n",
                     files.current_path().c_str(), options.min_free_megabytes,
                     files.current_path().c_str(), progress.frames_not_written.load());
        status = 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const uint64_t items_recorded =
        progress.depth + progress.amplitude + progress.rgb + progress.points + progress.imu;
    std::printf("%s\nstopped by %s; %s: %s; cpu %.2f s\n",
                progress_text(seconds, progress, cameras, options.streams).c_str(), reason,
                files_text(files, output).c_str(),
                size_summary(files.bytes_written(), files.message_bytes(), items_recorded).c_str(),
                cpu_seconds);
    return status;
}
