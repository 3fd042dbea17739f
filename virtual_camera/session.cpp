// session (session.h): the stream and its pacing, the frames a program
// holds, the status events and the three callback threads. Threads as
// session.h says; each thread function starts with the thread it runs on.
#include "session.h"

#include "call_log.h"
#include "replay_source.h"
#include "scene_source.h"

#include <algorithm>
#include <cstring>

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

// Uses the system clock because status records carry wall time. Pacing, reconnection and the rate
// meter use steady_clock, so a clock adjustment changes these timestamps but not when frames come.
uint64_t wall_milliseconds() {
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void report_strict(uint64_t handle, const char* what) {
    report(std::string("strict: ") + what + " (camera " + std::to_string(handle) + ")");
}

// Leaves the thread not joinable on either path, so a later call for the same thread does nothing.
// A thread that joined itself would get a std::system_error for the deadlock, hence the id check
// first.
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

}  // namespace

// A rate of zero or less gives a zero period, which means no pacing; 30 fps gives about 33.3 ms.
// script_ is initialised from *script_owner_, so script_owner_ must stay declared before it in the
// class.
session::session(std::shared_ptr<const camera_script> script,
                 std::shared_ptr<settings_store> settings, bool strict)
    : script_owner_(std::move(script)),
      script_(*script_owner_),
      settings_(std::move(settings)),
      pool_(strict),
      opened_at_(steady_clock::now()),
      period_(script_.fps > 0.0 ? duration_cast<steady_clock::duration>(
                                      std::chrono::duration<double>(1.0 / script_.fps))
                                : steady_clock::duration::zero()) {
    // Made in the body because the source draws on pool_ and opened_at_, which must exist first. A
    // script with a replay gets the replay source, any other the synthetic scene.
    source_ = script_.replay != nullptr
                  ? make_replay_source(script_, script_.handle, pool_)
                  : make_scene_source(script_, script_.handle, pool_, opened_at_);
}

session::~session() {
    // Threads are joined or let go by close(); never leave one joinable.
    for (std::thread* t : {&frame_thread_, &status_thread_, &imu_thread_}) {
        // Destroying a joinable std::thread calls std::terminate. Joining is no choice here: each
        // thread holds a shared_ptr to the session, so the last reference may be dropped on one of
        // these very threads.
        if (t->joinable()) {
            t->detach();
        }
    }
}

// Each thread captures a shared_ptr to the session, so a detached thread can still use the members
// until it ends. shared_from_this() needs an existing shared_ptr owner, so this can't be called
// from the constructor.
void session::start_threads() {
    auto self = shared_from_this();
    frame_thread_ = std::thread([self] { self->frame_thread_main(); });
    frame_thread_id_ = frame_thread_.get_id();
    status_thread_ = std::thread([self] { self->status_thread_main(); });
    imu_thread_ = std::thread([self] { self->imu_thread_main(); });
}

// Shuts down in a fixed order: queue the closing event, stop, let the status thread finish, drop
// the callbacks, end the other two threads, then expire the polled frame. May be called from one
// of the session's own callbacks, in which case that thread is detached rather than joined.
void session::close() {
    const uint64_t handle = script_.handle;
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
        // Must come while the status callback is still registered, since push_status() drops
        // events otherwise. Setting stopping_ under the same lock means the status thread can't
        // see the stop without also finding this event in its queue.
        push_status(TQ_CAMERA_STATUS_CLOSED);
        stopping_ = true;
    }
    changed_.notify_all();
    // The status thread delivers what is queued (the closing event) before it ends.
    join_or_let_go(status_thread_);
    // Cleared only after the status thread has been dealt with; clearing status_cb_ earlier could
    // lose the closing event.
    frame_cb_.clear();
    status_cb_.clear();
    imu_cb_.clear();
    join_or_let_go(frame_thread_);
    join_or_let_go(imu_thread_);
    // What the program still holds of the polled frame is no longer valid.
    std::lock_guard poll(poll_mutex_);
    // A get_new_frame() still waiting holds poll_mutex_, but stopping_ makes it return
    // TQ_E_INVALID_HANDLE, so this lock is obtained soon and no request can be filling the slot
    // meanwhile.
    expire(polled_);
}

// Stops without waiting: no closing event is queued, no callback is cleared and no frame is
// expired. The detached threads end by themselves once they see stopping_, and their shared_ptr
// keeps the session alive until then.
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

// The empty critical section matters. Callbacks are registered without mutex_, so a thread could
// check the old state and be about to sleep when the notification is sent. Taking mutex_ once
// makes sure that such a thread is already waiting, and so is woken, or will check again and see
// the new state.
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
            // The first frame is due one period after the start, not at once: at 10 fps, 100 ms
            // later. Starting a running stream leaves this schedule, the pending triggers and the
            // status alone.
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

// Stopping a stopped stream succeeds and queues no event. A polling request that is waiting wakes
// and returns TQ_E_STREAM_NOT_STARTED; a frame already held stays valid.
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
        if (settings_->work_mode() != TQ_WORK_MODE_SOFT_TRIGGER) {
            return TQ_E_NOT_SUPPORTED;
        }
        // A trigger beyond the limit is dropped silently: with 16 unanswered, the next call still
        // returns TQ_SUCCESS but brings no extra frame.
        if (pending_triggers_ < max_pending_triggers) {
            ++pending_triggers_;
        }
    }
    changed_.notify_all();
    return TQ_SUCCESS;
}

// Holds poll_mutex_ for the whole request, so polling threads take turns and a get_ptr() from
// another thread waits until the request ends. mutex_ is held only while waiting for the ticket,
// which leaves the callback threads free while the frame is produced.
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
    // A scripted failure without a frame: the slot stays expired, so get_ptr() answers
    // TQ_E_NO_DATA until a later request brings a frame.
    if (!ticket.deliver) {
        return ticket.command_result;
    }
    produce(polled_, ticket);
    after_delivery(polled_);
    source_->prefetch();
    return ticket.command_result;
}

// Takes the next script entry and stamps it with id and time; the caller must hold mutex_. Polling
// and the frame callback share one script position, so each entry goes to only one of them. With
// two entries and repeat the order is 0, 1, 0, 1. If the entries have run out, or there are none
// to repeat, and the mode is not none, fs stays null and plain successful frames follow.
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
    // Two of the error codes still come with a frame; any other failure brings only its code.
    ticket.deliver = ticket.command_result == TQ_SUCCESS ||
                     ticket.command_result == TQ_E_FRAME_ID_NOT_MATCH ||
                     ticket.command_result == TQ_E_MULTI_MACHINE_SIGNAL;
    if (ticket.deliver) {
        // Only delivered frames advance the counter, so a failed request leaves no gap: after
        // frame 7 a failure carries id 7 and the next frame gets 8.
        ++frame_counter_;
    }
    ticket.frame_id = frame_counter_;
    ticket.sensor_timestamp = steady_microseconds(now);
    ticket.seconds_open = std::chrono::duration<double>(now - opened_at_).count();
    if (ticket.deliver && !source_->take(ticket)) {
        // Gives the number back, since no frame was made for it.
        --frame_counter_;
        return false;  // the source has ended
    }
    for (const int32_t status : ticket.status_events) {
        push_status(status);
    }
    // Applied after the source's take(), so the script has the last word. Only the ticket changes,
    // not frame_counter_: a scripted id of 500 in place of 7 is followed by 8.
    if (fs != nullptr && fs->frame_id) {
        ticket.frame_id = *fs->frame_id;
    }
    if (fs != nullptr && fs->sensor_timestamp) {
        ticket.sensor_timestamp = *fs->sensor_timestamp;
    }
    return true;
}

// Called with mutex_ held and returns with it held; the waits release it in between. Each wake
// goes back to the top and checks everything again, so spurious or unrelated notifications do no
// harm. The exception is the reconnect pause, which returns after one wait. For the callback
// thread, the states that give a polling caller an error are waited out, so it gets only a ticket
// or a stop.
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
            // Whichever thread first notices that the time is up ends the reconnection, so frames
            // resume even if the status thread is busy in a callback.
            if (now >= reconnect_end_) {
                finish_reconnect();
                continue;
            }
            if (for_callback) {
                changed_.wait_until(lock, reconnect_end_);
                continue;
            }
            // Slows down a program that polls in a loop during a disconnect: about 33 ms per call
            // at 30 fps, 10 ms when there is no period, and never past the end of the
            // reconnection.
            const auto pause = std::max<steady_clock::duration>(period_, reconnect_pause);
            changed_.wait_until(lock, std::min(now + pause, reconnect_end_));
            error = stopping_ ? TQ_E_INVALID_HANDLE : TQ_E_RECONNECTING;
            return wait_result::error;
        }
        if (settings_->work_mode() == TQ_WORK_MODE_SOFT_TRIGGER) {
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
            // Counted from entry, so wakes for other reasons don't extend the second.
            if (now >= entered + trigger_timeout) {
                error = TQ_E_TIMEOUT;
                return wait_result::error;
            }
            changed_.wait_until(lock, entered + trigger_timeout);
            continue;
        }
        // Nothing more will come. A polling caller gets a timeout one period after it entered, or
        // at once with a zero period; the callback thread sleeps until something changes.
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
        // Lateness does not add up. With a 100 ms interval and a frame due at 1000 but taken at
        // 1030, the next is due at 1100. If it is taken at 1250 instead, the next is due at 1250
        // and the missed ones are not made up.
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

// Runs once per delivered frame, after produce(). A null frame has no stream bits, so it counts
// towards the scripted events but not towards the measured rates.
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
        // One disconnect at a time, in script order. An event whose count is reached while another
        // is running starts at the first delivery after that one ends, and an event listed after
        // one with a higher count waits for it.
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
        // Wakes the status thread so that it now sleeps only until reconnect_end_ instead of
        // indefinitely.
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
    // Shortly after the start the window is the time streamed so far, so the rate is not
    // understated: 15 frames in the first 0.5 s give 30, not 7.5.
    const double window = std::min(2.0, std::chrono::duration<double>(now - started).count());
    if (window <= 0.0) {
        return 0.0f;
    }
    return static_cast<float>(static_cast<double>(times.size()) / window);
}

// The caller must hold mutex_. Without a registered callback the event is lost rather than kept
// for a later one. This only queues the record; the status thread picks it up when it next runs
// its loop.
void session::push_status(int32_t status) {
    if (!status_cb_.registered()) {
        return;
    }
    TqCameraStatus record{};
    record.status = status;
    record.timestamp = wall_milliseconds();
    status_queue_.push_back(record);
}

// The caller must hold mutex_ and have checked reconnecting_. Clearing the flag under the lock
// keeps a second thread from reporting the same reconnection again. The next frame is due at once.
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
    // Clearing valid and the pointers along with the pages makes get_ptr() answer TQ_E_NO_DATA
    // instead of handing out an address from the old frame.
    slot.valid = false;
    slot.record = nullptr;
    slot.algorithm_output = nullptr;
    slot.xyz_data = nullptr;
    slot.cloud = nullptr;
    // produce() does not reset these flags, so a slot must be expired before it is filled again;
    // otherwise the new frame would keep the old XYZ image and cloud.
    slot.xyz_done = slot.cloud_done = false;
}

void session::produce(frame_slot& slot, const frame_ticket& ticket) {
    slot.ticket = ticket;
    // A snapshot per frame: settings changed later don't alter how this frame is read, such as the
    // image size in save_xyz().
    slot.settings = settings_->read_frame_settings();
    // Set for null frames too: they count as a frame, so get_ptr() returns TQ_SUCCESS with a null
    // pointer rather than TQ_E_NO_DATA.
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
        // Set before the attempt, so a failed one is not repeated and later calls for this frame
        // get the same null.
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

// Picks the slot and, for the polled one, hands its lock to the caller, who must keep poll_lock
// alive while using the slot. The callback's slot needs no lock because only the frame thread uses
// it; locking there could block a callback behind another thread's get_new_frame().
frame_slot* session::slot_for_caller(std::unique_lock<std::mutex>& poll_lock) {
    // Inside a frame callback the current frame is the callback's.
    if (std::this_thread::get_id() == frame_thread_id_.load()) {
        return &from_callback_;
    }
    poll_lock = std::unique_lock(poll_mutex_);
    return &polled_;
}

int32_t session::get_ptr(int32_t id, void** value) {
    // Ids from 6000 to 6999 pass this test. One outside is an invalid parameter, while an unknown
    // one inside is not supported. On every error *value is left as it was.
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
    // A stream the frame lacks gives a null pointer with TQ_SUCCESS, so callers must check the
    // pointer as well as the result.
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
    // Covers null frames and frames without depth, where get_ptr() would report success with null.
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
        report_strict(script_.handle, "frame callback registered twice without unregistering");
    }
    // The frame thread sleeps while no callback is registered, so it has to be woken.
    settings_changed();
    return TQ_SUCCESS;
}

int32_t session::unregister_frame_callback() {
    // Called without mutex_: clearing can wait for a running callback, and that callback may
    // itself need mutex_, for example in soft_trigger().
    frame_cb_.clear();
    return TQ_SUCCESS;
}

int32_t session::register_status_callback(TqCameraStatusCallback fn, void* user) {
    if (fn == nullptr) {
        return TQ_E_INVALID_PARAMETER;
    }
    if (status_cb_.set(fn, user) && pool_.strict()) {
        report_strict(script_.handle,
                      "camera status callback registered twice without unregistering");
    }
    {
        std::lock_guard lock(mutex_);
        // Tells a new callback the current state right away. It must follow set(), since
        // push_status() needs a registered callback. Reconnecting is tested first because
        // streaming_ stays true during a disconnect.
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
        report_strict(script_.handle, "IMU callback registered twice without unregistering");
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
        // Released while the frame is made and the callback runs, so the callback can call session
        // methods that take mutex_.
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
        // Ends the reconnection on time even when no one is asking for frames.
        if (reconnecting_ && steady_clock::now() >= reconnect_end_) {
            finish_reconnect();
        }
        if (!status_queue_.empty()) {
            // Copied and removed before unlocking, because other threads may add to the queue
            // during the callback.
            TqCameraStatus record = status_queue_.front();
            status_queue_.pop_front();
            lock.unlock();
            status_cb_.invoke(&record);
            lock.lock();
            continue;
        }
        // Tested only once the queue is empty, so events queued before the stop, the closing one
        // included, are still handed over.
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
    // Runs on this camera's IMU thread: the source's samples, each at its due
    // time, while the stream runs and an IMU callback is registered.
    std::unique_lock lock(mutex_);
    bool running = false, done = false;
    steady_clock::time_point next;
    for (;;) {
        if (stopping_) {
            break;
        }
        // done is final for the session: once the source has no more samples, restarting the
        // stream brings none. Clearing running makes the schedule start afresh when samples
        // resume, instead of catching up on the pause.
        if (!streaming_ || !imu_cb_.registered() || done) {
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
        lock.unlock();
        imu_tick tick;
        // Asks for the sample of the scheduled time, not of the moment this thread woke, so
        // scheduling jitter does not reach the source.
        done = !source_->next_imu(due, tick);
        if (!done) {
            imu_cb_.invoke(tick.null ? static_cast<TqImuData*>(nullptr) : &tick.sample);
        }
        lock.lock();
        next = due + tick.until_next;
        // Small delays are caught up by sending samples without waiting, larger ones are skipped.
        // With 5 ms between samples and one due at 1000, next is 1005; if now is 1040 the schedule
        // stays, but at 1060 it is more than 50 ms behind and next becomes 1065.
        if (now - next > 10 * tick.until_next) {
            next = now + tick.until_next;  // fell far behind (a slow callback): do not burst
        }
    }
}

}  // namespace vcam
