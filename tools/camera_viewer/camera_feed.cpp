/*
 * Runs one camera for the viewer: it fetches frames, copies them, answers snapshot requests, and
 * encodes and publishes what clients watch. A worker thread requests each frame and copies it
 * while the library's buffers are valid, then leaves it in a one-frame slot; an encoder thread
 * takes the newest copy from there, so slow encoding costs skipped frames and not a delayed
 * camera. Status and IMU data arrive through library callbacks on other threads. Separate mutexes
 * guard the frame slot, the waiting snapshots and the IMU samples. The feed closes the camera
 * handle it was given, after its threads have ended and its callbacks are unregistered.
 */
#include "camera_feed.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "camera_settings.h"
#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "obstacle_result.h"
#include "snapshot.h"
#include "stream_image.h"
#include "views.h"

namespace {

using json = nlohmann::json;

// Bounds the memory used when the encoder thread falls behind; imu_callback drops the oldest
// sample once this many wait.
constexpr std::size_t max_waiting_imu_samples = 1000;

int64_t unix_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A text for JSON: bytes that are not valid UTF-8 (camera texts are 8-bit)
// are replaced rather than ending the dump with an exception.
std::string json_text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The flag is false for JSON text and true for the header-and-bytes messages publish_image builds.
shared_message text_message(std::string text) {
    return std::make_shared<const wire_message>(wire_message{std::move(text), false});
}

// Letters, digits, '.', '-' and '_' of a camera text, for file names: a name
// built from camera data never carries a directory part.
std::string file_name_part(const std::string& text) {
    std::string part;
    for (const char c : text) {
        // Every other byte, a dot or a slash included, becomes one underscore: "../a b" turns into
        // "___a_b".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        part += plain ? c : '_';
    }
    return part.empty() ? std::string("camera") : part;
}

// Null means the file could not be opened, which is how serve_snapshots learns that a stream was
// not written. An empty file gives an empty string, not null.
std::shared_ptr<const std::string> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>());
    return in.bad() ? nullptr : bytes;
}

// Has three outcomes: JSON null without a record, which capture takes as nothing to send; kind and
// state alone when the reading is not valid; and the full result otherwise. The output's fields
// are read only after the no_record case is excluded.
json obstacle_json(const TqObstacleOutput* output) {
    json result = {{"kind", TQ_APP_RESULT_OBSTACLE}};
    const obstacle_reading reading = read_obstacle_state(output);
    if (reading == obstacle_reading::no_record) {
        return nullptr;
    }
    result["state"] = output->state;
    if (reading != obstacle_reading::valid) {
        return result;
    }
    result["ground_a"] = output->groundPlane.a;
    json boxes = json::array();
    // The loops run to the count this helper returns, while number_box and number_3d are passed on
    // as the camera gave them. The array lengths may therefore differ from those numbers.
    const uint32_t box_count = obstacle_entries_to_read(output->obstacle_data, output->number_box);
    for (uint32_t i = 0; i < box_count; ++i) {
        const TqObstacleBox& box = output->obstacle_data[i];
        boxes.push_back({{"x_min", box.box_2d_x_min},
                         {"y_min", box.box_2d_y_min},
                         {"x_max", box.box_2d_x_max},
                         {"y_max", box.box_2d_y_max},
                         {"width", box.width},
                         {"height", box.height},
                         {"depth", box.depth},
                         {"center", {box.center[0], box.center[1], box.center[2]}},
                         {"type_idx", box.type_idx},
                         {"type_name", std::string(obstacle_type_name(box))}});
    }
    json points = json::array();
    const uint32_t point_count = obstacle_entries_to_read(output->cloud_data, output->number_3d);
    for (uint32_t i = 0; i < point_count; ++i) {
        const TqObstaclePoint& point = output->cloud_data[i];
        points.push_back({point.x, point.y, point.z, point.r, point.g, point.b});
    }
    result["number_box"] = output->number_box;
    result["number_3d"] = output->number_3d;
    result["boxes"] = std::move(boxes);
    result["points"] = std::move(points);
    return result;
}

// ret travels with the pose whatever its value, so the receiver has to look at it before using x,
// y and yaw.
json pallet_json(const TqPalletOutput* output) {
    if (output == nullptr) {
        return nullptr;
    }
    return {{"kind", TQ_APP_RESULT_PALLET},
            {"ret", output->ret},
            {"x", output->x},
            {"y", output->y},
            {"yaw", output->yaw}};
}

}  // namespace

// Acts on the calling thread alone, since Linux takes a thread id here. It therefore has to be
// called from inside the thread that should yield, as encoder_loop does.
void yield_to_cameras() {
    // A niceness above the worker threads' 0: when the processor is short,
    // the cameras' threads run first and the clients lose frames instead.
    // Raising one's own niceness needs no privilege; a failure changes nothing.
    errno = 0;
    // getpriority may return -1 as a genuine niceness, so errno, cleared beforehand, is what tells
    // an error from a value. The maximum below means the niceness is not lowered: 0 becomes 10, 15
    // stays 15.
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::max(current, 10));
    }
}

// The values are matched to camera_identity by position, so their order here has to follow that
// type.
camera_identity identity_of(int index, int list_index, uint64_t handle, const TqDeviceInfo& info) {
    return {index,
            list_index,
            handle,
            info,
            std::string(field_text(info.id)),
            std::string(field_text(info.ip)),
            std::string(field_text(info.sn)),
            std::string(field_text(info.firmware_ver)),
            std::string(field_text(info.img_algor_ver)),
            std::string(field_text(info.name))};
}

// metrics_ is built from identity_, not from the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so identity_ must stay declared
// before metrics_.
camera_feed::camera_feed(camera_identity identity, message_exchange& exchange,
                         std::filesystem::path scratch_dir, recording_control& recordings)
    : identity_(std::move(identity)),
      exchange_(exchange),
      scratch_dir_(std::move(scratch_dir)),
      recordings_(recordings),
      metrics_(identity_.list_index, identity_.ip, steady_now_ns()) {}

// Closes the camera even if start was not called or failed.
camera_feed::~camera_feed() {
    stop();
}

std::string camera_feed::identity_json() const {
    return json_text({{"index", identity_.index},
                      {"id", identity_.id},
                      {"ip", identity_.ip},
                      {"sn", identity_.sn},
                      {"firmware_ver", identity_.firmware_ver},
                      {"img_algor_ver", identity_.img_algor_ver},
                      {"name", identity_.name}});
}

// Fails only when the stream cannot be started; a missing status or IMU callback is printed and
// the feed runs without it. After a failure the callbacks may still be registered and the device
// is open, so stop or the destructor has to follow.
bool camera_feed::start(std::string& error) {
    const uint64_t handle = identity_.handle;
    // Status events from the open on: the library reports the current state
    // at registration, so the page's timeline starts with it.
    if (const int32_t result = DcRegisterCameraStatusCallback(handle, status_callback, this);
        result != 0) {
        print_line(std::cerr, "camera_viewer: camera ", identity_.ip,
                   ": no status events: ", error_text(result));
    }
    // IMU samples need the same settings imu_stream makes before the stream
    // starts; their results are not examined there either.
    if (const int32_t result = DcRegisterImuDataCallback(handle, imu_callback, this); result != 0) {
        print_line(std::cerr, "camera_viewer: camera ", identity_.ip,
                   ": no IMU samples: ", error_text(result));
    }
    DcSetBoolValue(handle, TQ_BOOL_OPTION_3023, true);
    DcSetIntValue(handle, TQ_INT_OPTION_1101, 0);
    DcSetIntValue(handle, TQ_INT_OPTION_1102, 0);

    // Every setting, as a recording of this camera starts with them; read
    // once here, before the stream and the threads start.
    settings_ = recording::read_settings(handle);

    // Set before the worker thread exists, so frame_loop can read it without a lock.
    soft_trigger_ =
        recording::current_value(settings_, TQ_INT_WORK_MODE) == TQ_WORK_MODE_SOFT_TRIGGER;

    const int32_t started = DcStartStream(handle);
    // A camera that is reconnecting counts as started: frame_loop keeps asking until frames come.
    if (started < 0 && started != TQ_E_RECONNECTING) {
        error = error_text(started);
        return false;
    }
    // The threads come last because they use what was set up above. started_ tells stop that there
    // is a stream to end.
    started_ = true;
    worker_ = std::thread(&camera_feed::frame_loop, this);
    encoder_ = std::thread(&camera_feed::encoder_loop, this);
    return true;
}

// closed_ lets an explicit stop be followed by the destructor without closing the handle twice. It
// is checked and set without a lock here, so two threads must not call stop at the same time.
void camera_feed::stop() {
    if (closed_) {
        return;
    }
    closed_ = true;
    // The flag is set before the wake-up so that woken threads see it. Both waits on frame_ready_
    // are timed, so a wake-up that arrives just before a thread sleeps costs at most that wait,
    // 300 ms at the longest.
    stopping_.store(true);
    frame_ready_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
    if (encoder_.joinable()) {
        encoder_.join();
    }
    // With the worker gone, no frame will serve the requests still waiting. stopping_ was set
    // earlier, and request_snapshot checks it under the same mutex, so a request is either in the
    // list by now and failed here or refused there.
    fail_snapshots(false, "the viewer is stopping");
    // Callbacks go before the stream stops, and all before the camera closes:
    // no callback can reach this object once it is gone.
    const uint64_t handle = identity_.handle;
    DcUnregisterImuDataCallback(handle);
    DcUnregisterCameraStatusCallback(handle);
    if (started_) {
        DcStopStream(handle);
    }
    DcCloseDevice(handle);
}

// Runs on the library's status thread for this camera; shares the exchange
// and the recordings (both locked inside) and nothing else.
void camera_feed::status_callback(const TqCameraStatus* status, void* user) {
    if (status == nullptr || user == nullptr) {
        return;
    }
    // user is the this pointer that start passed at registration.
    auto* feed = static_cast<camera_feed*>(user);
    feed->metrics_.status_event(status->status);
    feed->recordings_.offer_status(feed->identity_.index, *status);
    feed->exchange_.publish_event(
        text_message(json_text({{"type", "status"},
                                {"camera", feed->identity_.index},
                                {"status", status->status},
                                {"timestamp", status->timestamp},
                                {"received_unix_ms", unix_microseconds() / 1000}})));
}

// Runs on the library's IMU thread for this camera; shares imu_samples_ with
// the encoder thread under imu_mutex_, and the recordings (locked inside).
void camera_feed::imu_callback(const TqImuData* sample, void* user) {
    if (sample == nullptr || user == nullptr) {
        return;
    }
    auto* feed = static_cast<camera_feed*>(user);
    feed->metrics_.imu_delivered();
    feed->recordings_.offer_imu(feed->identity_.index, *sample);
    std::lock_guard<std::mutex> lock(feed->imu_mutex_);
    // The running total imu_lost_ goes out with each batch. With 1000 samples waiting, the next
    // one pushes out the oldest, the total rises by one and the size stays 1000.
    if (feed->imu_samples_.size() >= max_waiting_imu_samples) {
        feed->imu_samples_.erase(feed->imu_samples_.begin());
        ++feed->imu_lost_;
    }
    feed->imu_samples_.push_back({sample->timestamp,
                                  {sample->accel_x, sample->accel_y, sample->accel_z,
                                   sample->gyro_x, sample->gyro_y, sample->gyro_z}});
}

// Sleeps for the pause but returns early when the feed stops. It is called from the worker thread,
// which is also the one that sends notify_one for new frames, so it cannot take a wake-up meant
// for the encoder.
void camera_feed::wait_before_retry(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(frame_mutex_);
    frame_ready_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

// Runs on the worker thread: the only thread that asks for frames, so the
// library's frame record is read here while it is valid.
void camera_feed::frame_loop() {
    const uint64_t handle = identity_.handle;
    while (!stopping_.load()) {
        if (soft_trigger_) {
            // In this mode a trigger goes out before each frame request. If it fails, no frame is
            // requested and the loop starts again after the pause.
            if (DcSetCmd(handle, TQ_CMD_SOFT_TRIGGER) != 0) {
                wait_before_retry(std::chrono::milliseconds(300));
                continue;
            }
        }
        const int32_t result = DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME);
        // Taken right after the request returns, so the copying below does not add to the delivery
        // time clients see.
        const int64_t delivered = unix_microseconds();
        // Comes before the frame is looked at, so a request already past its deadline fails even
        // if this frame could have served it.
        fail_snapshots(true, "no frame from the camera in time");
        if (!frame_ready(result)) {
            // A reconnecting camera or a missed frame: try again shortly, and
            // say so at most once a second.
            const auto now = std::chrono::steady_clock::now();
            // With a pause of 100 ms, a camera that is gone could otherwise print up to ten lines
            // a second.
            if (now - last_failure_print_ >= std::chrono::seconds(1)) {
                last_failure_print_ = now;
                print_line(std::cerr, "camera_viewer: camera ", identity_.ip,
                           ": no frame: ", error_text(result));
            }
            wait_before_retry(std::chrono::milliseconds(100));
            continue;
        }
        TqFrameData* frame = nullptr;
        if (DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, reinterpret_cast<void**>(&frame)) != 0 ||
            frame == nullptr) {
            continue;
        }
        // Metrics and recordings get the frame before the state check below, so they also cover
        // frames the viewer does not show.
        metrics_.frame_delivered(*frame, false, steady_now_ns());
        // A running recording gets every frame as delivered, its state
        // included; it copies or drops, never waits.
        recordings_.offer_frame(identity_.index, *frame);
        // Frames in state zero and in these two other states go on to the viewer and to snapshots.
        if (frame->frame_state != 0 && frame->frame_state != TQ_E_FRAME_ID_NOT_MATCH &&
            frame->frame_state != TQ_E_MULTI_MACHINE_SIGNAL) {
            continue;
        }
        auto captured = std::make_shared<captured_frame>();
        capture(*frame, delivered, *captured);
        // Has to come before the move below, which empties captured, and before the next frame
        // request, which replaces the library's current frame.
        serve_snapshots(*captured);
        {
            std::lock_guard<std::mutex> lock(frame_mutex_);
            // The slot holds one frame and the newest wins. Replacing a waiting one adds to a
            // running total that is sent in the image headers.
            if (next_frame_) {
                ++viewer_skipped_;  // the encoder had not taken the previous one
            }
            next_frame_ = std::move(captured);
        }
        frame_ready_.notify_one();
    }
}

// Copies what the viewer needs out of the library's frame. It also updates last_frame_id_ and
// camera_skipped_ without a lock, so it belongs to the worker thread.
void camera_feed::capture(const TqFrameData& frame, int64_t delivered_unix_us,
                          captured_frame& captured) {
    captured.delivered_unix_us = delivered_unix_us;
    if (frame.ext_info != nullptr) {
        captured.frame_id = frame.ext_info->depth_frame_id;
        // Gaps in the camera's frame ids are frames it never delivered.
        if (last_frame_id_ >= 0 && captured.frame_id > last_frame_id_ + 1) {
            camera_skipped_ += static_cast<uint32_t>(captured.frame_id - last_frame_id_ - 1);
        }
        last_frame_id_ = captured.frame_id;
    }
    captured.camera_skipped = camera_skipped_;
    // Copies: the library's buffers are gone at the next frame request.
    if (keep_stream_image(frame.depth_data, captured.depth)) {
        captured.depth_timestamp = frame.depth_data.sensor_timestamp;
        // Points are fetched only along with a depth image, whose size and timestamp they share.
        float* xyz = nullptr;
        if (DcGetPtrValue(identity_.handle, TQ_PTR_XYZ_IMAGE, reinterpret_cast<void**>(&xyz)) ==
                0 &&
            xyz != nullptr) {
            decimate_xyz(xyz, frame.depth_data.width, frame.depth_data.height, point_step,
                         captured.points);
            // Rounded up, so a last partial step still counts: with a step of 4, a width of 642
            // gives (642 + 3) / 4 = 161. encode_and_publish lays the point values out by this
            // width and height, so they have to match what decimate_xyz stores.
            captured.points_width = (frame.depth_data.width + point_step - 1) / point_step;
            captured.points_height = (frame.depth_data.height + point_step - 1) / point_step;
        }
    }
    if (keep_stream_image(frame.amp_data, captured.amp)) {
        captured.amp_timestamp = frame.amp_data.sensor_timestamp;
    }
    if (keep_stream_image(frame.rgb_data, captured.rgb)) {
        captured.rgb_timestamp = frame.rgb_data.sensor_timestamp;
    }
    // app_result_kind decides which type app_result is cast to, so the two must be read together.
    // The result is turned into text here because the encoder thread runs when the library's
    // record may be gone.
    json result = nullptr;
    if (frame.app_result_kind == TQ_APP_RESULT_OBSTACLE) {
        result = obstacle_json(static_cast<const TqObstacleOutput*>(frame.app_result));
    } else if (frame.app_result_kind == TQ_APP_RESULT_PALLET) {
        result = pallet_json(static_cast<const TqPalletOutput*>(frame.app_result));
    }
    if (!result.is_null()) {
        result["type"] = "algorithm";
        result["camera"] = identity_.index;
        result["frame_id"] = captured.frame_id;
        captured.algorithm_json = json_text(result);
    }
}

// The answer comes through done: from the worker thread with a frame or an overdue error, or from
// the thread that runs stop. When the feed is already stopping, done runs at once on the caller's
// thread with snapshot_mutex_ held, so it must not request another snapshot from this feed.
void camera_feed::request_snapshot(snapshot_done done) {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    if (stopping_.load()) {
        snapshot_result result;
        result.error = "the viewer is stopping";
        done(std::move(result));
        return;
    }
    snapshots_.push_back({std::move(done), std::chrono::steady_clock::now() + snapshot_deadline});
}

// Moves the affected requests out under the lock and calls them after it is released, so a slow
// callback does not hold up new requests.
void camera_feed::fail_snapshots(bool only_overdue, const std::string& reason) {
    std::vector<pending_snapshot> failed;
    {
        std::lock_guard<std::mutex> lock(snapshot_mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = snapshots_.begin(); it != snapshots_.end();) {
            if (!only_overdue || it->deadline <= now) {
                failed.push_back(std::move(*it));
                it = snapshots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (pending_snapshot& request : failed) {
        snapshot_result result;
        result.error = reason;
        request.done(std::move(result));
    }
}

// Runs on the worker thread while the frame is still the library's current
// one, so DcSaveXYZ writes the points of the very frame whose images are kept.
void camera_feed::serve_snapshots(const captured_frame& captured) {
    std::vector<pending_snapshot> requests;
    {
        std::lock_guard<std::mutex> lock(snapshot_mutex_);
        requests.swap(snapshots_);
    }
    if (requests.empty()) {
        return;
    }
    snapshot_result result;
    result.frame_id = captured.frame_id;
    std::error_code ec;
    // The file names are fixed, so the camera's index in the folder name keeps feeds that share
    // scratch_dir_ apart.
    const std::filesystem::path folder =
        scratch_dir_ / ("camera" + std::to_string(identity_.index));
    std::filesystem::create_directories(folder, ec);
    const std::string prefix =
        file_name_part(identity_.id) + "_" + std::to_string(captured.frame_id) + "_";
    struct part {
        const char* file;
        const char* content_type;
        const cv::Mat* image;  // null: the library writes the file
    };
    const part parts[] = {{"depth.pgm", "image/x-portable-graymap", &captured.depth},
                          {"amp.pgm", "image/x-portable-graymap", &captured.amp},
                          {"rgb.png", "image/png", &captured.rgb},
                          {"xyz.pcd", "application/octet-stream", nullptr}};
    for (const part& p : parts) {
        const std::filesystem::path path = folder / p.file;
        // Removes a leftover first. The writers' results are not examined, so a file that exists
        // afterwards is the sign that this frame was written.
        std::filesystem::remove(path, ec);
        if (p.image != nullptr) {
            if (p.image->empty()) {
                continue;  // the frame has no such stream
            }
            write_snapshot(path.c_str(), *p.image);
        } else if (!captured.depth.empty()) {
            DcSaveXYZ(identity_.handle, path.c_str());
        }
        if (auto bytes = read_file_bytes(path)) {
            result.files.push_back({prefix + p.file, p.content_type, std::move(bytes)});
        }
        std::filesystem::remove(path, ec);
    }
    // One readable file is enough for success; streams that are missing or failed are just absent
    // from the list.
    result.ok = !result.files.empty();
    if (!result.ok) {
        result.error = "the frame held nothing that could be written";
    }
    for (pending_snapshot& request : requests) {
        // Each request gets its own copy of the result, while the file contents are shared through
        // pointers.
        request.done(result);
    }
}

// Runs on the encoder thread: takes the newest captured frame, encodes each
// stream once and publishes it; flushes IMU samples at least every 50 ms.
void camera_feed::encoder_loop() {
    yield_to_cameras();
    while (true) {
        std::shared_ptr<captured_frame> frame;
        uint32_t skipped = 0;
        {
            std::unique_lock<std::mutex> lock(frame_mutex_);
            // Wakes for a new frame, for stopping, or after 50 ms with neither. In the last case
            // frame stays null and the round serves the IMU samples alone.
            frame_ready_.wait_for(lock, std::chrono::milliseconds(50),
                                  [this] { return next_frame_ || stopping_.load(); });
            // Checked before the slot, so a frame still waiting at the end is dropped.
            if (stopping_.load()) {
                return;
            }
            frame = std::move(next_frame_);
            next_frame_.reset();
            skipped = viewer_skipped_;
        }
        // Nobody watching: nothing is encoded.
        if (!exchange_.has_clients()) {
            std::lock_guard<std::mutex> lock(imu_mutex_);
            imu_samples_.clear();
            continue;
        }
        if (frame) {
            encode_and_publish(*frame, skipped);
        }
        publish_imu();
    }
}

// Builds one binary message, a header followed by the payload, and publishes it on the given
// channel. An image that is absent, too large or cannot be encoded is left out without an error,
// and the other channels go on.
void camera_feed::publish_image(channel stream, const captured_frame& frame, const cv::Mat& image,
                                int64_t timestamp, payload_encoding encoding,
                                uint32_t viewer_skipped) {
    // The header carries width and height in 16 bits, so a larger image would be sent with a wrong
    // size.
    if (image.empty() || image.cols > 65535 || image.rows > 65535) {
        return;
    }
    frame_header header;
    header.stream = stream;
    // Narrowed to eight bits, so indexes have to stay below 256 for clients to tell cameras apart.
    header.camera = static_cast<uint8_t>(identity_.index);
    header.value_bytes = static_cast<uint8_t>(image.elemSize1());
    header.width = static_cast<uint16_t>(image.cols);
    header.height = static_cast<uint16_t>(image.rows);
    header.values_per_pixel = static_cast<uint8_t>(image.channels());
    header.frame_id = frame.frame_id;
    header.sensor_timestamp = timestamp;
    header.delivered_unix_us = frame.delivered_unix_us;
    header.camera_skipped = frame.camera_skipped;
    header.viewer_skipped = viewer_skipped;
    wire_message message{{}, true};
    // The deflate and raw branches read this many bytes in one run from image.data, so the image
    // must be continuous, without gaps between its rows. A 160 by 120 image of three floats per
    // pixel has 19200 * 12 = 230400 bytes.
    const std::size_t bytes = image.total() * image.elemSize();
    if (encoding == payload_encoding::deflate) {
        if (!encode_deflated(header, image.data, bytes, message.bytes)) {
            return;
        }
    } else if (encoding == payload_encoding::raw) {
        // Set before the header is appended, since later changes to header would not reach the
        // message.
        header.payload_bytes = static_cast<uint32_t>(bytes);
        append_frame_header(header, message.bytes);
        message.bytes.append(reinterpret_cast<const char*>(image.data), bytes);
    } else {
        // JPEG takes 8-bit images of one or three channels; others are not shown.
        std::vector<uchar> jpeg;
        // An exception that left the encoder thread would end the whole process, so an image
        // OpenCV refuses is skipped instead.
        try {
            if (image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3) ||
                !cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85})) {
                return;
            }
        } catch (const cv::Exception&) {
            return;
        }
        // The payload size is known only after encoding, so the header is written this late. Its
        // width, height and value fields still describe the image, not the compressed bytes.
        header.encoding = payload_encoding::jpeg;
        header.payload_bytes = static_cast<uint32_t>(jpeg.size());
        append_frame_header(header, message.bytes);
        message.bytes.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    }
    exchange_.publish(identity_.index, stream,
                      std::make_shared<const wire_message>(std::move(message)));
}

void camera_feed::encode_and_publish(const captured_frame& frame, uint32_t viewer_skipped) {
    // Depth: every value, losslessly, for the legend and the value under the
    // pointer. Amplitude: the view the samples show (an eighth, JET), as JPEG.
    // RGB: JPEG.
    publish_image(channel::depth, frame, frame.depth, frame.depth_timestamp,
                  payload_encoding::deflate, viewer_skipped);
    // view_buffers_ is reused from frame to frame without a lock, which holds as long as the
    // encoder thread alone calls this.
    publish_image(channel::amplitude, frame, make_coloured_amp_view(frame.amp, view_buffers_),
                  frame.amp_timestamp, payload_encoding::jpeg, viewer_skipped);
    publish_image(channel::rgb, frame, frame.rgb, frame.rgb_timestamp, payload_encoding::jpeg,
                  viewer_skipped);
    if (!frame.points.empty()) {
        // This matrix borrows the frame's memory without copying it. The cast is there because the
        // constructor takes a non-const pointer, and the raw branch only reads the values.
        const cv::Mat points(frame.points_height, frame.points_width, CV_32FC3,
                             const_cast<float*>(frame.points.data()));
        publish_image(channel::points, frame, points, frame.depth_timestamp, payload_encoding::raw,
                      viewer_skipped);
    }
    if (!frame.algorithm_json.empty()) {
        exchange_.publish(identity_.index, channel::algorithm, text_message(frame.algorithm_json));
    }
}

// Sends all samples gathered since the last call as one message. The swap keeps the lock short, so
// the library's IMU thread is hardly held up while the JSON is built.
void camera_feed::publish_imu() {
    std::vector<imu_values> samples;
    uint32_t lost = 0;
    {
        std::lock_guard<std::mutex> lock(imu_mutex_);
        samples.swap(imu_samples_);
        lost = imu_lost_;
    }
    if (samples.empty()) {
        return;
    }
    // Each row is the timestamp, three accelerations and three rotation rates, in the order
    // imu_callback stored them; clients read them by position.
    json rows = json::array();
    for (const imu_values& sample : samples) {
        rows.push_back({sample.timestamp, sample.values[0], sample.values[1], sample.values[2],
                        sample.values[3], sample.values[4], sample.values[5]});
    }
    exchange_.publish(camera_feed::identity_.index, channel::imu,
                      text_message(json_text({{"type", "imu"},
                                              {"camera", identity_.index},
                                              {"lost", lost},
                                              {"samples", std::move(rows)}})));
}
