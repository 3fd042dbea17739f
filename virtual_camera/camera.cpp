#include "camera.h"

#include "call_log.h"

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
// Counts above this in scripted results are backed by at least 10 entries only.
constexpr uint32_t max_backed_count = 65536;

// Offsets of the records inside a frame's record page.
constexpr std::size_t ext_info_offset = 256;
constexpr std::size_t cloud_offset = 512;
constexpr std::size_t pallet_offset = 768;
constexpr std::size_t obstacle_offset = 1024;
constexpr std::size_t record_page_bytes = 2048;

constexpr unsigned stream_bits[3] = {depth_bit, amp_bit, rgb_bit};

int64_t steady_microseconds(steady_clock::time_point t) {
    return duration_cast<microseconds>(t.time_since_epoch()).count();
}

uint64_t wall_milliseconds() {
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Bytes of an image of this shape, 0 for a shape no camera could deliver.
std::size_t guarded_bytes(const stream_shape& shape) {
    if (shape.width <= 0 || shape.height <= 0 || shape.channels <= 0 || shape.width > 16384 ||
        shape.height > 16384 || shape.channels > 16) {
        return 0;
    }
    const std::size_t bytes = image_bytes(shape);
    return bytes > (std::size_t{1} << 30) ? 0 : bytes;
}

template <typename T>
void fill_as(void* out, std::size_t count, double value) {
    T element;
    if constexpr (std::is_integral_v<T>) {
        const double low = static_cast<double>(std::numeric_limits<T>::min());
        const double high = static_cast<double>(std::numeric_limits<T>::max());
        element = static_cast<T>(std::clamp(std::round(value), low, high));
    } else {
        element = static_cast<T>(value);
    }
    T* p = static_cast<T*>(out);
    std::fill(p, p + count, element);
}

// Every element of the image holds `value`, in the shape's element type.
void fill_image(void* out, std::size_t bytes, const stream_shape& shape, double value) {
    const std::size_t elements = static_cast<std::size_t>(shape.width) *
                                 static_cast<std::size_t>(shape.height) *
                                 static_cast<std::size_t>(shape.channels);
    const std::size_t element_size = elements == 0 ? 1 : bytes / elements;
    switch (shape.type & 7) {
        case 0:
            return fill_as<uint8_t>(out, bytes, value);
        case 1:
            return fill_as<int8_t>(out, bytes, value);
        case 2:
            return fill_as<uint16_t>(out, bytes / 2, value);
        case 3:
            return fill_as<int16_t>(out, bytes / 2, value);
        case 4:
            return fill_as<int32_t>(out, bytes / 4, value);
        case 5:
            return fill_as<float>(out, bytes / 4, value);
        case 6:
            return fill_as<double>(out, bytes / 8, value);
        default:
            if (element_size == 2) {
                return fill_as<uint16_t>(out, bytes / 2, value);
            }
            return fill_as<uint8_t>(out, bytes, value);
    }
}

void render(int which, double t, int index, const stream_shape& shape, void* out) {
    if (which == 0) {
        render_depth(t, index, shape, out);
    } else if (which == 1) {
        render_amplitude(t, index, shape, out);
    } else {
        render_rgb(t, index, shape, out);
    }
}

// Entries behind a scripted count: every counted entry exists, except that a
// huge count (a reader's stress test) gets only as many as listed, at least 10.
std::size_t backed_entries(uint32_t count, std::size_t listed) {
    if (count <= max_backed_count) {
        return std::max<std::size_t>(count, listed);
    }
    return std::max<std::size_t>(listed, 10);
}

TqObstacleBox generated_box(std::size_t i) {
    TqObstacleBox box{};
    const float f = static_cast<float>(i);
    box.width = 0.2f + 0.01f * f;
    box.height = 0.3f;
    box.depth = 0.25f;
    box.center[0] = -1.0f + 0.1f * f;
    box.center[1] = 0.0f;
    box.center[2] = 1500.0f + 10.0f * f;
    box.type_idx = static_cast<int32_t>(i % 4);
    box.prev_id = -1;
    box.box_2d_x_min = 10.0f * f;
    box.box_2d_y_min = 100.0f;
    box.box_2d_x_max = 10.0f * f + 40.0f;
    box.box_2d_y_max = 200.0f;
    std::strcpy(box.type_name, "generated");
    box.type_name_len = 9;
    return box;
}

TqObstaclePoint generated_point(std::size_t i) {
    TqObstaclePoint p{};
    p.x = 0.01f * static_cast<float>(i);
    p.y = 0.0f;
    p.z = 1000.0f;
    p.r = p.g = p.b = 128;
    return p;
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
                  std::min(script_.fps > 0.0 ? script_.fps : max_scene_rate, max_scene_rate)) {}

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
    ticket.frame_id = fs != nullptr && fs->frame_id ? *fs->frame_id : frame_counter_;
    ticket.sensor_timestamp =
        fs != nullptr && fs->sensor_timestamp ? *fs->sensor_timestamp : steady_microseconds(now);
    ticket.scene_time = std::chrono::duration<double>(now - opened_at_).count();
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
        if (script_can_end && script_pos_ >= script_.frames.size()) {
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
        take_ticket(ticket);
        // A consumer slower than the frame rate gets the next frame at once.
        next_due_ = std::max(next_due_ + period_, now);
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
    const frame_script* fs = ticket.script;
    slot.ticket = ticket;
    slot.settings = camera_->read_frame_settings();
    const int64_t quantum = static_cast<int64_t>(std::floor(ticket.scene_time / scene_step_));
    slot.scene_time = static_cast<double>(quantum) * scene_step_;
    slot.valid = true;
    slot.null_frame = fs != nullptr && fs->null;
    slot.present = 0;
    slot.record = nullptr;
    slot.algorithm_output = nullptr;
    unsigned char* page =
        static_cast<unsigned char*>(slot.record_page.ensure(pool_, record_page_bytes));
    if (slot.null_frame || page == nullptr) {
        slot.null_frame = true;
        return;
    }
    std::memset(page, 0, record_page_bytes);
    slot.present = fs != nullptr && fs->streams ? *fs->streams : slot.settings.enabled;
    const stream_shape* shapes[3] = {&slot.settings.depth, &slot.settings.amp, &slot.settings.rgb};
    const std::optional<double> no_fill;
    const std::optional<double>* fills[3] = {&no_fill, &no_fill, &no_fill};
    if (fs != nullptr) {
        fills[0] = &fs->depth_fill;
        fills[1] = &fs->amp_fill;
        fills[2] = &fs->rgb_fill;
    }
    TqFrameData* record = reinterpret_cast<TqFrameData*>(page);
    TqStreamFrame* descriptors[3] = {&record->depth_data, &record->amp_data, &record->rgb_data};
    for (int s = 0; s < 3; ++s) {
        if (slot.present & stream_bits[s]) {
            render_stream(slot, s, *shapes[s], *fills[s], quantum);
        }
        TqStreamFrame& d = *descriptors[s];
        d.frame_type = shapes[s]->type;
        d.width = shapes[s]->width;
        d.height = shapes[s]->height;
        d.channels = shapes[s]->channels;
        d.frame_data = (slot.present & stream_bits[s]) ? slot.streams[s].data() : nullptr;
        d.sensor_timestamp = ticket.sensor_timestamp;
    }
    record->frame_state = fs != nullptr ? fs->state : 0;
    record->handle = camera_->handle();
    TqFrameExtInfo* ext = reinterpret_cast<TqFrameExtInfo*>(page + ext_info_offset);
    ext->depth_frame_id = ext->amp_frame_id = ext->rgb_frame_id = ticket.frame_id;
    record->ext_info = fs != nullptr && !fs->ext_info ? nullptr : ext;
    build_algorithm_output(slot, *record);
    slot.record = record;
}

void session::render_stream(frame_slot& slot, int which, const stream_shape& shape,
                            const std::optional<double>& fill, int64_t quantum) {
    const std::size_t bytes = guarded_bytes(shape);
    void* out = bytes > 0 ? slot.streams[which].ensure(pool_, bytes) : nullptr;
    if (out == nullptr) {
        slot.present &= ~stream_bits[which];
        return;
    }
    render_key key;
    key.quantum = fill ? -1 : quantum;
    key.shape = shape;
    key.filled = fill.has_value();
    key.fill = fill.value_or(0.0);
    if (slot.streams[which].reused() && slot.keys[which] == key) {
        return;  // the buffer already holds this image
    }
    if (fill) {
        fill_image(out, bytes, shape, *fill);
    } else if (!pool_.strict()) {
        render(which, slot.scene_time, script_.index, shape, out);
    } else {
        // Strict mode hands out new pages every frame: draw once, copy after.
        std::vector<unsigned char>& cache = slot.cache[which];
        if (!(slot.cache_keys[which] == key) || cache.size() != bytes) {
            cache.resize(bytes);
            render(which, slot.scene_time, script_.index, shape, cache.data());
            slot.cache_keys[which] = key;
        }
        std::memcpy(out, cache.data(), bytes);
    }
    slot.keys[which] = key;
}

void session::build_algorithm_output(frame_slot& slot, TqFrameData& record) {
    const frame_script* fs = slot.ticket.script;
    const app_result_script* app = fs != nullptr && fs->app_result ? &*fs->app_result : nullptr;
    const int32_t mode = slot.settings.algorithm_mode;
    const int32_t mode_kind = mode == TQ_ALGORITHM_MODE_PALLET     ? TQ_APP_RESULT_PALLET
                              : mode == TQ_ALGORITHM_MODE_OBSTACLE ? TQ_APP_RESULT_OBSTACLE
                                                                   : TQ_APP_RESULT_NONE;
    const int32_t kind = app != nullptr && app->kind ? *app->kind : mode_kind;
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    auto pallet = [&]() -> void* {
        TqPalletOutput* p = reinterpret_cast<TqPalletOutput*>(page + pallet_offset);
        *p = app != nullptr && app->pallet ? *app->pallet
                                           : compute_pallet(slot.scene_time, script_.index);
        return p;
    };
    auto obstacle = [&]() -> void* {
        return build_obstacle(slot, app != nullptr && app->obstacle ? &*app->obstacle : nullptr);
    };
    void* out = nullptr;
    if (app != nullptr && app->null) {
        out = nullptr;
    } else if (kind == TQ_APP_RESULT_PALLET) {
        out = pallet();
    } else if (kind == TQ_APP_RESULT_OBSTACLE) {
        out = obstacle();
    } else if (app != nullptr && app->kind) {
        // A kind no reader knows: the record the script gives, else the mode's.
        if (app->pallet) {
            out = pallet();
        } else if (app->obstacle) {
            out = obstacle();
        } else if (mode_kind == TQ_APP_RESULT_PALLET) {
            out = pallet();
        } else if (mode_kind == TQ_APP_RESULT_OBSTACLE) {
            out = obstacle();
        }
    }
    record.app_result_kind = kind;
    record.app_result = out;
    slot.algorithm_output = out;
}

void* session::build_obstacle(frame_slot& slot, const obstacle_script* script) {
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    TqObstacleOutput* out = reinterpret_cast<TqObstacleOutput*>(page + obstacle_offset);
    *out = TqObstacleOutput{};
    if (script == nullptr) {
        thread_local obstacle_result scene;
        scene.points.clear();
        scene.boxes.clear();
        compute_obstacles(slot.scene_time, script_.index, scene);
        *out = scene.output;
        out->cloud_data = nullptr;
        out->obstacle_data = nullptr;
        if (scene.output.cloud_data != nullptr) {
            void* p =
                slot.obstacle_points.ensure(pool_, scene.points.size() * sizeof(TqObstaclePoint));
            if (p != nullptr) {
                std::memcpy(p, scene.points.data(), scene.points.size() * sizeof(TqObstaclePoint));
            }
            out->cloud_data = static_cast<TqObstaclePoint*>(p);
        }
        if (scene.output.obstacle_data != nullptr) {
            void* b = slot.obstacle_boxes.ensure(pool_, scene.boxes.size() * sizeof(TqObstacleBox));
            if (b != nullptr) {
                std::memcpy(b, scene.boxes.data(), scene.boxes.size() * sizeof(TqObstacleBox));
            }
            out->obstacle_data = static_cast<TqObstacleBox*>(b);
        }
        return out;
    }
    out->state = script->state;
    out->groundPlane.a = script->ground_a;
    out->number_3d = script->number_3d.value_or(static_cast<uint32_t>(script->points.size()));
    out->number_box = script->number_box.value_or(static_cast<uint32_t>(script->boxes.size()));
    if (!script->points_null) {
        const std::size_t n = backed_entries(out->number_3d, script->points.size());
        auto* p = static_cast<TqObstaclePoint*>(
            slot.obstacle_points.ensure(pool_, n * sizeof(TqObstaclePoint)));
        if (p != nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                p[i] = i < script->points.size() ? script->points[i] : generated_point(i);
            }
        }
        out->cloud_data = p;
    }
    if (!script->boxes_null) {
        const std::size_t n = backed_entries(out->number_box, script->boxes.size());
        auto* b = static_cast<TqObstacleBox*>(
            slot.obstacle_boxes.ensure(pool_, n * sizeof(TqObstacleBox)));
        if (b != nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                b[i] = i < script->boxes.size() ? script->boxes[i] : generated_box(i);
            }
        }
        out->obstacle_data = b;
    }
    return out;
}

float* session::xyz_of(frame_slot& slot) {
    if (slot.xyz_done) {
        return slot.xyz_data;
    }
    slot.xyz_done = true;
    const frame_script* fs = slot.ticket.script;
    if (slot.null_frame || !(slot.present & depth_bit) || (fs != nullptr && fs->xyz_null)) {
        return nullptr;
    }
    const stream_shape& d = slot.settings.depth;
    const std::size_t bytes =
        static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 3 * sizeof(float);
    float* out = static_cast<float*>(slot.xyz.ensure(pool_, bytes));
    if (out != nullptr) {
        render_xyz(slot.scene_time, script_.index, d.width, d.height, out);
    }
    slot.xyz_data = out;
    return out;
}

TqPointCloud* session::cloud_of(frame_slot& slot) {
    if (slot.cloud_done) {
        return slot.cloud;
    }
    slot.cloud_done = true;
    const frame_script* fs = slot.ticket.script;
    const point_cloud_script* pc = fs != nullptr && fs->point_cloud ? &*fs->point_cloud : nullptr;
    if (slot.null_frame || !(slot.present & depth_bit) || (pc != nullptr && pc->null)) {
        return nullptr;
    }
    thread_local std::vector<TqCloudPoint> scene;
    const std::vector<TqCloudPoint>* points = &scene;
    if (pc != nullptr && (pc->points || pc->point_count)) {
        static const std::vector<TqCloudPoint> none;
        points = pc->points ? &*pc->points : &none;
    } else {
        scene.clear();
        const stream_shape& d = slot.settings.depth;
        render_point_cloud(slot.scene_time, script_.index, d.width, d.height, scene);
    }
    const uint32_t count =
        pc != nullptr && pc->point_count ? *pc->point_count : static_cast<uint32_t>(points->size());
    // Every counted point exists, so a reader that trusts the count stays in bounds.
    const std::size_t entries = std::max<std::size_t>(count, points->size());
    auto* data =
        static_cast<TqCloudPoint*>(slot.cloud_points.ensure(pool_, entries * sizeof(TqCloudPoint)));
    if (data == nullptr) {
        return nullptr;
    }
    if (!points->empty()) {
        std::memcpy(data, points->data(), points->size() * sizeof(TqCloudPoint));
    }
    std::memset(data + points->size(), 0, (entries - points->size()) * sizeof(TqCloudPoint));
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    TqPointCloud* cloud = reinterpret_cast<TqPointCloud*>(page + cloud_offset);
    *cloud = TqPointCloud{};
    cloud->point_count = count;
    cloud->points = data;
    slot.cloud = cloud;
    return cloud;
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

}  // namespace vcam
