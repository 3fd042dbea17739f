#include "camera.h"

#include "call_log.h"
#include "replay_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vcam {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long a frame request in trigger mode waits for a trigger.
constexpr milliseconds trigger_timeout{1000};
// How long a frame request waits while the camera reconnects, at least.
constexpr milliseconds reconnect_pause{10};
// Triggers beyond this many unanswered ones are dropped, as a camera's queue would.
constexpr int max_pending_triggers = 16;
// The scene is drawn at most this often; faster frames share an image.
constexpr double max_scene_rate = 100.0;

int64_t steady_microseconds(steady_clock::time_point t) {
    return duration_cast<microseconds>(t.time_since_epoch()).count();
}

uint64_t wall_milliseconds() {
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void report_strict(uint64_t handle, const char* what) {
    report(std::string("strict: ") + what + " (camera " + std::to_string(handle) + ")");
}

void join_or_let_go(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // closed from its own callback: it ends when the callback returns
    } else {
        thread.join();
    }
}

const char* default_algorithm_params =
    "{\"obstacle\":{\"min_distance_mm\":300,\"max_distance_mm\":5000},"
    "\"pallet\":{\"type\":\"standard\",\"max_distance_mm\":4000}}";

}  // namespace

// ---------------------------------------------------------------------------
// camera

camera::camera(camera_script script, bool strict) : script_(std::move(script)), strict_(strict) {
    ints_ = {{TQ_INT_DEPTH_WIDTH, script_.depth.width},
             {TQ_INT_DEPTH_HEIGHT, script_.depth.height},
             {TQ_INT_DEPTH_DATA_TYPE, script_.depth.type},
             {TQ_INT_RGB_WIDTH, script_.rgb.width},
             {TQ_INT_RGB_HEIGHT, script_.rgb.height},
             {TQ_INT_OPTION_1045, 0},
             {TQ_INT_RGB_CHANNELS, script_.rgb.channels},
             {TQ_INT_RGB_DATA_TYPE, script_.rgb.type},
             {TQ_INT_OPTION_1062, 0},
             {TQ_INT_ALGORITHM_MODE, 0},
             {TQ_INT_WORK_MODE, 0},
             {TQ_INT_OPTION_1077, 0},
             {TQ_INT_OPTION_1101, 0},
             {TQ_INT_OPTION_1102, 0}};
    bools_ = {{TQ_BOOL_ENABLE_DEPTH_STREAM, true}, {TQ_BOOL_ENABLE_AMP_STREAM, true},
              {TQ_BOOL_OPTION_3007, false},        {TQ_BOOL_ENABLE_RGB_STREAM, true},
              {TQ_BOOL_OPTION_3020, false},        {TQ_BOOL_OPTION_3023, false}};
    texts_ = {{TQ_STRING_DEVICE_LOG_NAME, std::string()},
              {TQ_STRING_ALGORITHM_PARAMS, std::string(default_algorithm_params)},
              {TQ_STRING_ALGORITHM_VERSION, script_.img_algor_ver}};
    for (const auto& [id, value] : script_.settings) {
        switch (value.type) {
            case setting_value::kind::integer:
                ints_[id] = value.integer;
                break;
            case setting_value::kind::real:
                floats_[id] = value.real;
                break;
            case setting_value::kind::boolean:
                bools_[id] = value.boolean;
                break;
            case setting_value::kind::text:
                texts_[id] = value.text;
                break;
            case setting_value::kind::null:
                texts_[id] = std::nullopt;
                break;
        }
    }
    work_mode_ = ints_[TQ_INT_WORK_MODE];
}

TqDeviceInfo camera::device_info() const {
    TqDeviceInfo info{};
    info.handle = script_.handle;
    // A text as long as its field fills it with no terminating NUL.
    auto put = [](char* field, std::size_t size, const std::string& text) {
        std::memcpy(field, text.data(), std::min(size, text.size()));
    };
    put(info.id, sizeof info.id, script_.id);
    put(info.ip, sizeof info.ip, script_.ip);
    put(info.sn, sizeof info.sn, script_.sn);
    put(info.firmware_ver, sizeof info.firmware_ver, script_.firmware_ver);
    put(info.img_algor_ver, sizeof info.img_algor_ver, script_.img_algor_ver);
    put(info.name, sizeof info.name, script_.name);
    return info;
}

std::shared_ptr<session> camera::current_session() {
    std::lock_guard lock(mutex_);
    return session_;
}

bool camera::closed_after_open() {
    std::lock_guard lock(mutex_);
    return was_opened_ && session_ == nullptr;
}

int32_t camera::open(std::shared_ptr<camera> self) {
    std::lock_guard lock(mutex_);
    if (session_ != nullptr) {
        return TQ_E_BUSY;
    }
    session_ = std::make_shared<session>(std::move(self), strict_);
    session_->start_threads();
    was_opened_ = true;
    return TQ_SUCCESS;
}

int32_t camera::close() {
    std::shared_ptr<session> s;
    {
        std::lock_guard lock(mutex_);
        s = std::move(session_);
        session_ = nullptr;
    }
    if (s == nullptr) {
        return TQ_E_INVALID_HANDLE;
    }
    s->close();
    return TQ_SUCCESS;
}

std::shared_ptr<session> camera::abandon() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<session> s = std::move(session_);
    session_ = nullptr;
    return s;
}

int32_t camera::get_bool(int32_t id, bool* value) {
    if (value == nullptr || id / 1000 != 3) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = bools_.find(id);
    if (it == bools_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = it->second;
    return TQ_SUCCESS;
}

int32_t camera::set_bool(int32_t id, bool value) {
    if (id / 1000 != 3) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    bools_[id] = value;
    return TQ_SUCCESS;
}

int32_t camera::get_int(int32_t id, TqIntValue* value) {
    if (value == nullptr || id / 1000 != 1) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = ints_.find(id);
    if (it == ints_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = TqIntValue{};
    value->cur_value = it->second;
    return TQ_SUCCESS;
}

int32_t camera::set_int(int32_t id, int32_t value) {
    if (id / 1000 != 1) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::shared_ptr<session> s;
    {
        std::lock_guard lock(mutex_);
        ints_[id] = value;
        if (id == TQ_INT_WORK_MODE) {
            work_mode_ = value;
        }
        s = session_;
    }
    // A frame request waiting for a trigger (or for frames) sees the new mode.
    if (s != nullptr) {
        s->settings_changed();
    }
    return TQ_SUCCESS;
}

int32_t camera::get_float(int32_t id, TqFloatValue* value) {
    if (value == nullptr || id / 1000 != 2) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::shared_ptr<session> s;
    {
        std::lock_guard lock(mutex_);
        auto it = floats_.find(id);
        if (it != floats_.end()) {
            *value = TqFloatValue{};
            value->cur_value = it->second;
            return TQ_SUCCESS;
        }
        s = session_;
    }
    if (id != TQ_FLOAT_DEPTH_FPS && id != TQ_FLOAT_RGB_FPS) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = TqFloatValue{};
    value->cur_value = s != nullptr ? s->measured_fps(id == TQ_FLOAT_RGB_FPS) : 0.0f;
    return TQ_SUCCESS;
}

int32_t camera::get_string(int32_t id, char** value) {
    if (value == nullptr || id / 1000 != 4) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = texts_.find(id);
    if (it == texts_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = it->second.has_value() ? it->second->data() : nullptr;
    return TQ_SUCCESS;
}

int32_t camera::set_string(int32_t id, const char* value) {
    if (value == nullptr || id / 1000 != 4) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (id == TQ_STRING_DEVICE_LOG_NAME) {
        return fetch_log_archive(value);
    }
    std::lock_guard lock(mutex_);
    texts_[id] = std::string(value);
    return TQ_SUCCESS;
}

int32_t camera::fetch_log_archive(const char* path) {
    if (*path == '\0') {
        return TQ_E_INVALID_PARAMETER;
    }
    const int32_t scripted = script_.log_archive_result;
    const bool performs = scripted >= 0 || scripted == TQ_E_RECONNECTING ||
                          scripted == TQ_E_FRAME_ID_NOT_MATCH ||
                          scripted == TQ_E_MULTI_MACHINE_SIGNAL;
    if (!performs) {
        return scripted;
    }
    std::string text;
    if (script_.log_archive_text.has_value()) {
        text = *script_.log_archive_text;
    } else {
        text = "[info] camera " + script_.id + " sn " + script_.sn + " ip " + script_.ip +
               "\n[info] firmware " + script_.firmware_ver + ", image algorithm " +
               script_.img_algor_ver + "\n[info] streams: depth, amplitude, rgb\n";
    }
    std::string error;
    if (!write_log_archive(path, text, error)) {
        report("cannot write the log archive \"" + std::string(path) + "\": " + error);
        return TQ_E_FILE_IO;
    }
    std::lock_guard lock(mutex_);
    texts_[TQ_STRING_DEVICE_LOG_NAME] = std::string(path);
    return scripted;
}

int32_t camera::special_control(const char* command, void* argument) {
    if (command == nullptr || argument == nullptr) {
        return TQ_E_INVALID_PARAMETER;
    }
    int32_t* value = static_cast<int32_t*>(argument);
    const std::string_view name(command);
    if (name == "TqSetPrivilege") {
        return *value == 1 ? TQ_SUCCESS : TQ_E_INVALID_PARAMETER;
    }
    if (name == "SetObstacleMode") {
        if (*value < 0 || *value > 4) {
            return TQ_E_INVALID_PARAMETER;
        }
        std::lock_guard lock(mutex_);
        obstacle_mode_ = *value;
        return TQ_SUCCESS;
    }
    if (name == "GetObstacleIO") {
        if (script_.obstacle_io.has_value()) {
            *value = *script_.obstacle_io;
            return TQ_SUCCESS;
        }
        std::shared_ptr<session> s;
        int32_t mode;
        {
            std::lock_guard lock(mutex_);
            s = session_;
            mode = obstacle_mode_;
        }
        const double t = s != nullptr ? s->scene_seconds() : 0.0;
        *value = obstacle_io(t, script_.index, mode);
        return TQ_SUCCESS;
    }
    return TQ_E_NOT_SUPPORTED;
}

frame_settings camera::read_frame_settings() {
    std::lock_guard lock(mutex_);
    frame_settings s;
    s.depth = {ints_[TQ_INT_DEPTH_WIDTH], ints_[TQ_INT_DEPTH_HEIGHT], ints_[TQ_INT_DEPTH_DATA_TYPE],
               script_.depth.channels};
    s.amp = script_.amp;
    s.rgb = {ints_[TQ_INT_RGB_WIDTH], ints_[TQ_INT_RGB_HEIGHT], ints_[TQ_INT_RGB_DATA_TYPE],
             ints_[TQ_INT_RGB_CHANNELS]};
    s.enabled = (bools_[TQ_BOOL_ENABLE_DEPTH_STREAM] ? depth_bit : 0u) |
                (bools_[TQ_BOOL_ENABLE_AMP_STREAM] ? amp_bit : 0u) |
                (bools_[TQ_BOOL_ENABLE_RGB_STREAM] ? rgb_bit : 0u);
    s.algorithm_mode = ints_[TQ_INT_ALGORITHM_MODE];
    return s;
}

// ---------------------------------------------------------------------------
// session

session::session(std::shared_ptr<camera> cam, bool strict)
    : camera_(std::move(cam)),
      script_(camera_->script()),
      pool_(strict),
      opened_at_(steady_clock::now()),
      period_(script_.fps > 0.0 ? duration_cast<steady_clock::duration>(
                                      std::chrono::duration<double>(1.0 / script_.fps))
                                : steady_clock::duration::zero()),
      scene_step_(1.0 /
                  std::min(script_.fps > 0.0 ? script_.fps : max_scene_rate, max_scene_rate)) {
    source_ = script_.replay != nullptr
                  ? make_replay_source(script_, camera_->handle(), pool_)
                  : make_scene_source(script_, camera_->handle(), pool_, scene_step_);
}

session::~session() {
    // Threads are joined or let go by close(); never leave one joinable.
    for (std::thread* t : {&frame_thread_, &status_thread_, &imu_thread_}) {
        if (t->joinable()) {
            t->detach();
        }
    }
}

void session::start_threads() {
    auto self = shared_from_this();
    frame_thread_ = std::thread([self] { self->frame_thread_main(); });
    frame_thread_id_ = frame_thread_.get_id();
    status_thread_ = std::thread([self] { self->status_thread_main(); });
    imu_thread_ = std::thread([self] { self->imu_thread_main(); });
}

void session::close() {
    const uint64_t handle = camera_->handle();
    {
        std::lock_guard lock(mutex_);
        if (pool_.strict()) {
            if (frame_cb_.registered()) {
                report_strict(handle, "frame callback still registered at DcCloseDevice; dropped");
            }
            if (status_cb_.registered()) {
                report_strict(handle,
                              "camera status callback still registered at DcCloseDevice; dropped");
            }
            if (imu_cb_.registered()) {
                report_strict(handle, "IMU callback still registered at DcCloseDevice; dropped");
            }
        }
        streaming_ = false;
        push_status(TQ_CAMERA_STATUS_CLOSED);
        stopping_ = true;
    }
    changed_.notify_all();
    // The status thread delivers what is queued (the closing event) before it ends.
    join_or_let_go(status_thread_);
    frame_cb_.clear();
    status_cb_.clear();
    imu_cb_.clear();
    join_or_let_go(frame_thread_);
    join_or_let_go(imu_thread_);
    // What the program still holds of the polled frame is no longer valid.
    std::lock_guard poll(poll_mutex_);
    expire(polled_);
}

void session::abandon() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread* t : {&frame_thread_, &status_thread_, &imu_thread_}) {
        if (t->joinable()) {
            t->detach();
        }
    }
}

double session::scene_seconds() const {
    return std::chrono::duration<double>(steady_clock::now() - opened_at_).count();
}

void session::settings_changed() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

int32_t session::start_stream() {
    {
        std::lock_guard lock(mutex_);
        if (!streaming_) {
            streaming_ = true;
            stream_started_ = steady_clock::now();
            next_due_ = stream_started_ + period_;
            pending_triggers_ = 0;
            push_status(TQ_CAMERA_STATUS_STREAMING);
        }
    }
    {
        std::lock_guard meter(meter_mutex_);
        depth_times_.clear();
        rgb_times_.clear();
    }
    changed_.notify_all();
    return TQ_SUCCESS;
}

int32_t session::stop_stream() {
    {
        std::lock_guard lock(mutex_);
        if (streaming_) {
            streaming_ = false;
            push_status(TQ_CAMERA_STATUS_OPENED);
        }
    }
    changed_.notify_all();
    return TQ_SUCCESS;
}

int32_t session::soft_trigger() {
    {
        std::lock_guard lock(mutex_);
        if (!streaming_) {
            return TQ_E_STREAM_NOT_STARTED;
        }
        if (camera_->work_mode() != TQ_WORK_MODE_SOFT_TRIGGER) {
            return TQ_E_NOT_SUPPORTED;
        }
        if (pending_triggers_ < max_pending_triggers) {
            ++pending_triggers_;
        }
    }
    changed_.notify_all();
    return TQ_SUCCESS;
}

int32_t session::get_new_frame() {
    std::lock_guard poll(poll_mutex_);
    // The frame the program held so far ends here, whatever the request brings.
    expire(polled_);
    frame_ticket ticket;
    int32_t error = TQ_SUCCESS;
    {
        std::unique_lock lock(mutex_);
        if (wait_for_ticket(lock, false, ticket, error) != wait_result::ticket) {
            return error;
        }
    }
    if (!ticket.deliver) {
        return ticket.command_result;
    }
    produce(polled_, ticket);
    after_delivery(polled_);
    source_->prefetch();
    return ticket.command_result;
}

bool session::take_ticket(frame_ticket& ticket) {
    const std::vector<frame_script>& frames = script_.frames;
    const frame_script* fs = nullptr;
    if (script_pos_ < frames.size()) {
        fs = &frames[script_pos_++];
    } else if (script_.then == then_mode::repeat && !frames.empty()) {
        script_pos_ = 0;
        fs = &frames[script_pos_++];
    } else if (script_.then == then_mode::none) {
        return false;
    }
    const auto now = steady_clock::now();
    ticket = frame_ticket{};
    ticket.script = fs;
    ticket.command_result = fs != nullptr ? fs->command_result : TQ_SUCCESS;
    ticket.deliver = ticket.command_result == TQ_SUCCESS ||
                     ticket.command_result == TQ_E_FRAME_ID_NOT_MATCH ||
                     ticket.command_result == TQ_E_MULTI_MACHINE_SIGNAL;
    if (ticket.deliver) {
        ++frame_counter_;
    }
    ticket.frame_id = frame_counter_;
    ticket.sensor_timestamp = steady_microseconds(now);
    ticket.scene_time = std::chrono::duration<double>(now - opened_at_).count();
    if (ticket.deliver && !source_->take(ticket)) {
        --frame_counter_;
        return false;  // the source has ended
    }
    for (const int32_t status : source_->take_status()) {
        push_status(status);
    }
    if (fs != nullptr && fs->frame_id) {
        ticket.frame_id = *fs->frame_id;
    }
    if (fs != nullptr && fs->sensor_timestamp) {
        ticket.sensor_timestamp = *fs->sensor_timestamp;
    }
    return true;
}

session::wait_result session::wait_for_ticket(std::unique_lock<std::mutex>& lock, bool for_callback,
                                              frame_ticket& ticket, int32_t& error) {
    const auto entered = steady_clock::now();
    const bool script_can_end = script_.then == then_mode::none;
    for (;;) {
        if (stopping_) {
            error = TQ_E_INVALID_HANDLE;
            return wait_result::stop;
        }
        if (!streaming_ || (for_callback && !frame_cb_.registered())) {
            if (!for_callback) {
                error = TQ_E_STREAM_NOT_STARTED;
                return wait_result::error;
            }
            changed_.wait(lock);
            continue;
        }
        const auto now = steady_clock::now();
        if (reconnecting_) {
            if (now >= reconnect_end_) {
                finish_reconnect();
                continue;
            }
            if (for_callback) {
                changed_.wait_until(lock, reconnect_end_);
                continue;
            }
            const auto pause = std::max<steady_clock::duration>(period_, reconnect_pause);
            changed_.wait_until(lock, std::min(now + pause, reconnect_end_));
            error = stopping_ ? TQ_E_INVALID_HANDLE : TQ_E_RECONNECTING;
            return wait_result::error;
        }
        if (camera_->work_mode() == TQ_WORK_MODE_SOFT_TRIGGER) {
            if (pending_triggers_ > 0) {
                --pending_triggers_;
                if (take_ticket(ticket)) {
                    return wait_result::ticket;
                }
                continue;  // the script has ended: the trigger brings nothing
            }
            if (for_callback) {
                changed_.wait(lock);
                continue;
            }
            if (now >= entered + trigger_timeout) {
                error = TQ_E_TIMEOUT;
                return wait_result::error;
            }
            changed_.wait_until(lock, entered + trigger_timeout);
            continue;
        }
        if ((script_can_end && script_pos_ >= script_.frames.size()) || source_->ended()) {
            if (for_callback) {
                changed_.wait(lock);
                continue;
            }
            if (now >= entered + period_) {
                error = TQ_E_TIMEOUT;
                return wait_result::error;
            }
            changed_.wait_until(lock, entered + period_);
            continue;
        }
        if (now < next_due_) {
            changed_.wait_until(lock, next_due_);
            continue;
        }
        if (!take_ticket(ticket)) {
            continue;  // the source has ended: wait as at the end of a script
        }
        // A consumer slower than the frame rate gets the next frame at once.
        next_due_ = std::max(next_due_ + source_->interval(period_), now);
        return wait_result::ticket;
    }
}

void session::after_delivery(const frame_slot& slot) {
    const auto now = steady_clock::now();
    {
        std::lock_guard meter(meter_mutex_);
        if (slot.present & depth_bit) {
            depth_times_.push_back(now);
        }
        if (slot.present & rgb_bit) {
            rgb_times_.push_back(now);
        }
        for (auto* times : {&depth_times_, &rgb_times_}) {
            while (!times->empty() && now - times->front() > std::chrono::seconds(2)) {
                times->pop_front();
            }
        }
    }
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        ++delivered_;
        if (!reconnecting_ && next_event_ < script_.events.size() &&
            delivered_ >= script_.events[next_event_].after_frames) {
            const status_event& event = script_.events[next_event_++];
            reconnecting_ = true;
            reconnect_end_ = now + milliseconds(event.disconnect_ms);
            push_status(TQ_CAMERA_STATUS_RECONNECTING);
            notify = true;
        }
    }
    if (notify) {
        changed_.notify_all();
    }
}

float session::measured_fps(bool rgb) {
    const auto now = steady_clock::now();
    steady_clock::time_point started;
    {
        std::lock_guard lock(mutex_);
        if (!streaming_) {
            return 0.0f;
        }
        started = stream_started_;
    }
    std::lock_guard meter(meter_mutex_);
    std::deque<steady_clock::time_point>& times = rgb ? rgb_times_ : depth_times_;
    while (!times.empty() && now - times.front() > std::chrono::seconds(2)) {
        times.pop_front();
    }
    const double window = std::min(2.0, std::chrono::duration<double>(now - started).count());
    if (window <= 0.0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(times.size()) / window);
}

void session::push_status(int32_t status) {
    if (!status_cb_.registered()) {
        return;
    }
    TqCameraStatus record{};
    record.status = status;
    record.timestamp = wall_milliseconds();
    status_queue_.push_back(record);
}

void session::finish_reconnect() {
    reconnecting_ = false;
    next_due_ = steady_clock::now();
    push_status(TQ_CAMERA_STATUS_RECONNECTED);
    changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Frames

void session::expire(frame_slot& slot) {
    slot.record_page.expire(pool_);
    for (frame_buffer& b : slot.streams) {
        b.expire(pool_);
    }
    slot.xyz.expire(pool_);
    slot.cloud_points.expire(pool_);
    slot.obstacle_points.expire(pool_);
    slot.obstacle_boxes.expire(pool_);
    slot.valid = false;
    slot.record = nullptr;
    slot.algorithm_output = nullptr;
    slot.xyz_data = nullptr;
    slot.cloud = nullptr;
    slot.xyz_done = slot.cloud_done = false;
}

void session::produce(frame_slot& slot, const frame_ticket& ticket) {
    slot.ticket = ticket;
    slot.settings = camera_->read_frame_settings();
    slot.scene_time = ticket.scene_time;
    slot.valid = true;
    slot.present = 0;
    slot.record = nullptr;
    slot.algorithm_output = nullptr;
    // Every frame starts from a zeroed record page; a scripted null frame, or
    // one whose page cannot be had, carries nothing else.
    void* page = slot.record_page.ensure(pool_, record_page_bytes);
    slot.null_frame = (ticket.script != nullptr && ticket.script->null) || page == nullptr;
    if (slot.null_frame) {
        return;
    }
    std::memset(page, 0, record_page_bytes);
    source_->produce(slot);
}

// The XYZ image and the point cloud are made when first asked for, once per
// frame, and only for a frame that has depth.
float* session::xyz_of(frame_slot& slot) {
    if (!slot.xyz_done) {
        slot.xyz_done = true;
        if (!slot.null_frame && (slot.present & depth_bit)) {
            slot.xyz_data = source_->xyz(slot);
        }
    }
    return slot.xyz_data;
}

TqPointCloud* session::cloud_of(frame_slot& slot) {
    if (!slot.cloud_done) {
        slot.cloud_done = true;
        if (!slot.null_frame && (slot.present & depth_bit)) {
            slot.cloud = source_->cloud(slot);
        }
    }
    return slot.cloud;
}

frame_slot* session::slot_for_caller(std::unique_lock<std::mutex>& poll_lock) {
    // Inside a frame callback the current frame is the callback's.
    if (std::this_thread::get_id() == frame_thread_id_.load()) {
        return &from_callback_;
    }
    poll_lock = std::unique_lock(poll_mutex_);
    return &polled_;
}

int32_t session::get_ptr(int32_t id, void** value) {
    if (value == nullptr || id / 1000 != 6) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (id != TQ_PTR_RGB_DATA && id != TQ_PTR_DEPTH_DATA && id != TQ_PTR_XYZ_IMAGE &&
        id != TQ_PTR_ALGORITHM_OUTPUT && id != TQ_PTR_FRAME_DATA && id != TQ_PTR_XYZ_DATA) {
        return TQ_E_NOT_SUPPORTED;
    }
    std::unique_lock<std::mutex> poll_lock;
    frame_slot& slot = *slot_for_caller(poll_lock);
    if (!slot.valid) {
        return TQ_E_NO_DATA;
    }
    if (slot.null_frame) {
        *value = nullptr;
        return TQ_SUCCESS;
    }
    switch (id) {
        case TQ_PTR_FRAME_DATA:
            *value = slot.record;
            break;
        case TQ_PTR_DEPTH_DATA:
            *value = (slot.present & depth_bit) ? slot.streams[0].data() : nullptr;
            break;
        case TQ_PTR_RGB_DATA:
            *value = (slot.present & rgb_bit) ? slot.streams[2].data() : nullptr;
            break;
        case TQ_PTR_XYZ_IMAGE:
            *value = xyz_of(slot);
            break;
        case TQ_PTR_XYZ_DATA:
            *value = cloud_of(slot);
            break;
        default:
            *value = slot.algorithm_output;
            break;
    }
    return TQ_SUCCESS;
}

int32_t session::save_xyz(const char* file_name) {
    if (file_name == nullptr || *file_name == '\0') {
        return TQ_E_INVALID_PARAMETER;
    }
    std::unique_lock<std::mutex> poll_lock;
    frame_slot& slot = *slot_for_caller(poll_lock);
    if (!slot.valid) {
        return TQ_E_NO_DATA;
    }
    const float* xyz = xyz_of(slot);
    if (xyz == nullptr) {
        return TQ_E_NO_DATA;
    }
    if (!write_xyz_pcd(file_name, xyz, slot.settings.depth.width, slot.settings.depth.height)) {
        return TQ_E_FILE_IO;
    }
    return TQ_SUCCESS;
}

// ---------------------------------------------------------------------------
// Callbacks and their threads

int32_t session::register_frame_callback(TqFrameCallback fn, void* user) {
    if (fn == nullptr) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (frame_cb_.set(fn, user) && pool_.strict()) {
        report_strict(camera_->handle(), "frame callback registered twice without unregistering");
    }
    settings_changed();
    return TQ_SUCCESS;
}

int32_t session::unregister_frame_callback() {
    frame_cb_.clear();
    return TQ_SUCCESS;
}

int32_t session::register_status_callback(TqCameraStatusCallback fn, void* user) {
    if (fn == nullptr) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (status_cb_.set(fn, user) && pool_.strict()) {
        report_strict(camera_->handle(),
                      "camera status callback registered twice without unregistering");
    }
    {
        std::lock_guard lock(mutex_);
        push_status(reconnecting_ ? TQ_CAMERA_STATUS_RECONNECTING
                    : streaming_  ? TQ_CAMERA_STATUS_STREAMING
                                  : TQ_CAMERA_STATUS_OPENED);
    }
    changed_.notify_all();
    return TQ_SUCCESS;
}

int32_t session::unregister_status_callback() {
    status_cb_.clear();
    return TQ_SUCCESS;
}

int32_t session::register_imu_callback(TqImuDataCallback fn, void* user) {
    if (fn == nullptr) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (imu_cb_.set(fn, user) && pool_.strict()) {
        report_strict(camera_->handle(), "IMU callback registered twice without unregistering");
    }
    settings_changed();
    return TQ_SUCCESS;
}

int32_t session::unregister_imu_callback() {
    imu_cb_.clear();
    return TQ_SUCCESS;
}

void session::frame_thread_main() {
    // Runs on this camera's frame thread for the whole session: every frame
    // callback of the camera comes from here. from_callback_ is its own.
    std::unique_lock lock(mutex_);
    for (;;) {
        frame_ticket ticket;
        int32_t error = TQ_SUCCESS;
        if (wait_for_ticket(lock, true, ticket, error) == wait_result::stop) {
            break;
        }
        lock.unlock();
        if (ticket.deliver) {
            produce(from_callback_, ticket);
            after_delivery(from_callback_);
            // The frame is valid until the callback returns: expired before an
            // unregistration waiting for this call can return.
            frame_cb_.invoke(from_callback_.null_frame ? static_cast<TqFrameData*>(nullptr)
                                                       : from_callback_.record,
                             [this] { expire(from_callback_); });
            source_->prefetch();
        } else if (period_ == steady_clock::duration::zero()) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        lock.lock();
    }
}

void session::status_thread_main() {
    // Runs on this camera's status thread: delivers queued status events in
    // order and ends a reconnection when its time is up.
    std::unique_lock lock(mutex_);
    for (;;) {
        if (reconnecting_ && steady_clock::now() >= reconnect_end_) {
            finish_reconnect();
        }
        if (!status_queue_.empty()) {
            TqCameraStatus record = status_queue_.front();
            status_queue_.pop_front();
            lock.unlock();
            status_cb_.invoke(&record);
            lock.lock();
            continue;
        }
        if (stopping_) {
            break;
        }
        if (reconnecting_) {
            changed_.wait_until(lock, reconnect_end_);
        } else {
            changed_.wait(lock);
        }
    }
}

void session::imu_thread_main() {
    // Runs on this camera's IMU thread: samples at the IMU rate while the
    // stream runs and an IMU callback is registered.
    if (source_->recorded_imu()) {
        recorded_imu_main();
        return;
    }
    const imu_script& imu = script_.imu;
    const auto period = std::chrono::nanoseconds(std::llround(1e9 / imu.rate_hz));
    uint64_t index = 0;
    bool running = false;
    steady_clock::time_point next;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) {
            break;
        }
        const bool exhausted = imu.then == then_mode::none && index >= imu.timestamps.size();
        if (!streaming_ || !imu_cb_.registered() || exhausted) {
            running = false;
            changed_.wait(lock);
            continue;
        }
        const auto now = steady_clock::now();
        if (!running) {
            running = true;
            next = now;
        }
        if (now < next) {
            changed_.wait_until(lock, next);
            continue;
        }
        const auto due = next;
        next += period;
        if (now - next > 10 * period) {
            next = now + period;  // fell far behind (a slow callback): do not burst
        }
        const uint64_t i = index++;
        const int64_t timestamp =
            i < imu.timestamps.size() ? imu.timestamps[i] : steady_microseconds(due);
        const double t = std::chrono::duration<double>(due - opened_at_).count();
        lock.unlock();
        if (imu.null_samples.count(i) != 0) {
            imu_cb_.invoke(static_cast<TqImuData*>(nullptr));
        } else {
            TqImuData sample = imu_sample(t, script_.index, timestamp);
            sample.timestamp = timestamp;
            imu_cb_.invoke(&sample);
        }
        lock.lock();
    }
}

void session::recorded_imu_main() {
    // Recorded samples, each due its recorded spacing after the one before,
    // while the stream runs and an IMU callback is registered.
    std::unique_lock lock(mutex_);
    bool running = false, have = false, done = false;
    steady_clock::time_point next;
    TqImuData sample{};
    for (;;) {
        if (stopping_) {
            break;
        }
        if (!streaming_ || !imu_cb_.registered() || done) {
            running = false;
            changed_.wait(lock);
            continue;
        }
        auto now = steady_clock::now();
        if (!have) {
            steady_clock::duration after{};
            lock.unlock();
            const bool got = source_->next_imu(sample, after);
            lock.lock();
            if (!got) {
                done = true;
                continue;
            }
            have = true;
            now = steady_clock::now();
            next = running ? next + after : now;
            running = true;
            if (now - next > std::chrono::seconds(1)) {
                next = now;  // fell far behind (a slow callback): do not burst
            }
        }
        if (now < next) {
            changed_.wait_until(lock, next);
            continue;
        }
        have = false;
        lock.unlock();
        imu_cb_.invoke(&sample);
        lock.lock();
    }
}

}  // namespace vcam
