// Callbacks: frame callbacks from one long-lived thread and none after
// unregistration, closing from inside a callback, status events (default and
// the reconnect script), and IMU samples.
#include "vcam_test.h"

#include <atomic>
#include <set>
#include <thread>

namespace {

using vcam_test::library_test;
using vcam_test::recorder;

class callbacks_test : public library_test {};

// Values copied out of one delivery, so the test can examine them later without holding on to the
// library's frame pointer.
struct frame_event {
    std::thread::id thread;
    bool null = false;
    int32_t frame_id = 0;
    uint32_t cloud_points = 0;
};

// Shared between the frame thread, which records, and the test thread, which sets the flags and
// reads the results. It lives on the test's stack, so it has to outlast the registration.
struct frame_context {
    recorder<frame_event> events;
    std::atomic<bool> unregistered{false};
    std::atomic<int> late_calls{0};
    std::atomic<bool> fetch_cloud{false};
};

// Turns each delivery into one frame_event. Null frames are recorded too, which keeps positions in
// the list equal to positions in the script.
void record_frame(TqFrameData* frame, void* user) {
    // Runs on the camera's frame thread; the context's members are atomic or locked.
    auto* ctx = static_cast<frame_context*>(user);
    // Late calls are only counted here; the test thread does the checking after it has raised the
    // flag.
    if (ctx->unregistered) {
        ++ctx->late_calls;
    }
    frame_event e;
    e.thread = std::this_thread::get_id();
    e.null = frame == nullptr;
    if (frame != nullptr) {
        // -1 marks a frame without ext_info, so it cannot be confused with a scripted id such as
        // 10 or 12.
        e.frame_id = frame->ext_info != nullptr ? frame->ext_info->depth_frame_id : -1;
        if (ctx->fetch_cloud) {
            void* cloud = nullptr;
            // Fetches the cloud from within the callback, which shows that library calls work
            // there and refer to the frame being delivered. A null frame has no handle to ask with
            // and is skipped.
            if (DcGetPtrValue(frame->handle, TQ_PTR_XYZ_DATA, &cloud) == 0 && cloud != nullptr) {
                e.cloud_points = static_cast<TqPointCloud*>(cloud)->point_count;
            }
        }
    }
    // Added last, so a waiting test sees only finished events.
    ctx->events.add(e);
}

TEST_F(callbacks_test, frame_callbacks_come_from_one_thread_and_stop_at_unregistration) {
    // Three scripted frames: id 10, a null frame, then id 12 with two points. Later frames are not
    // scripted.
    start(R"({"cameras": [ {"fps": 200, "depth": {"width": 32, "height": 24},
        "frames": [ {"frame_id": 10}, {"null": true},
                    {"frame_id": 12, "point_cloud": {"points": [[1, 2, 3], [4, 5, 6]]}} ]} ]})");
    const uint64_t h = open();
    frame_context ctx;
    ctx.fetch_cloud = true;
    ASSERT_EQ(DcRegisterFrameCallback(h, record_frame, &ctx), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    // Twenty events go well past the three scripted ones, about 0.1 s at 200 frames per second, so
    // the thread check covers scripted and generated frames.
    ASSERT_TRUE(ctx.events.wait_for(20));
    // The flag is raised only after unregistration has returned; a callback still running during
    // that call is not counted as late.
    ASSERT_EQ(DcUnregisterFrameCallback(h), TQ_SUCCESS);
    ctx.unregistered = true;
    const std::size_t seen = ctx.events.events().size();
    // Frames go on being produced; none may reach the callback any more.
    ASSERT_EQ(DcStopStream(h), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    // Requesting a frame after the restart proves that the camera really produced one while no
    // callback was registered.
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(ctx.late_calls, 0);
    const std::vector<frame_event> events = ctx.events.events();
    // Second check beside late_calls: the number of recorded events must not have grown since
    // unregistration.
    EXPECT_EQ(events.size(), seen);
    std::set<std::thread::id> threads;
    for (const frame_event& e : events) {
        threads.insert(e.thread);
    }
    // One distinct id means one thread delivered everything, and the next check rules out that it
    // was the test's own thread.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Indexes follow the script: 0 has id 10, 1 is the null frame, 2 has id 12 with two points,
    // and 3 is the first frame after the script.
    EXPECT_EQ(events[0].frame_id, 10);
    EXPECT_TRUE(events[1].null);
    EXPECT_EQ(events[2].frame_id, 12);
    EXPECT_EQ(events[2].cloud_points, 2u);  // the callback's own frame
    EXPECT_FALSE(events[3].null);
}

TEST_F(callbacks_test, the_same_thread_serves_the_camera_across_stream_restarts) {
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8}} ]})");
    const uint64_t h = open();
    frame_context ctx;
    ASSERT_EQ(DcRegisterFrameCallback(h, record_frame, &ctx), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_TRUE(ctx.events.wait_for(5));
    ASSERT_EQ(DcStopStream(h), TQ_SUCCESS);
    // Taken after the stop, so waiting for before + 5 requires five further events from the second
    // run.
    const std::size_t before = ctx.events.events().size();
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_TRUE(ctx.events.wait_for(before + 5));
    // Ends delivery before the events are read and before ctx goes out of scope.
    ASSERT_EQ(DcUnregisterFrameCallback(h), TQ_SUCCESS);
    std::set<std::thread::id> threads;
    for (const frame_event& e : ctx.events.events()) {
        threads.insert(e.thread);
    }
    EXPECT_EQ(threads.size(), 1u);
}

// calls counts every entry into the callback. close_results holds what the close returned and also
// tells the test that it returned at all.
struct closing_context {
    std::atomic<int> calls{0};
    recorder<int32_t> close_results;
};

void close_from_callback(TqFrameData* frame, void* user) {
    // Runs on the camera's frame thread; closes its own camera once.
    auto* ctx = static_cast<closing_context*>(user);
    // The post-increment lets only the first call, which sees 0, close the camera; later calls
    // would just raise the count.
    if (ctx->calls++ == 0 && frame != nullptr) {
        ctx->close_results.add(DcCloseDevice(frame->handle));
    }
}

TEST_F(callbacks_test, closing_from_inside_the_frame_callback_does_not_deadlock) {
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8}} ]})");
    const uint64_t h = open();
    closing_context ctx;
    ASSERT_EQ(DcRegisterFrameCallback(h, close_from_callback, &ctx), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    // A result is added only once DcCloseDevice has returned inside the callback. A close that
    // waited for its own thread would never get that far, and this wait would fail.
    ASSERT_TRUE(ctx.close_results.wait_for(1));
    EXPECT_EQ(ctx.close_results.events()[0], TQ_SUCCESS);
    // The close took full effect although it came from the frame thread: the handle is refused and
    // no second callback follows.
    EXPECT_EQ(DcStartStream(h), TQ_E_INVALID_HANDLE);
    EXPECT_EQ(ctx.calls.load(), 1);
    // The camera opens again with fresh threads.
    EXPECT_EQ(open(), h);
}

// Copy of the two fields the tests need; the status pointer is not kept after the callback.
struct status_event {
    int32_t status;
    uint64_t timestamp;
};

void record_status(const TqCameraStatus* status, void* user) {
    // Runs on the camera's status thread.
    static_cast<recorder<status_event>*>(user)->add({status->status, status->timestamp});
}

// Reduces the events to their codes so that a whole sequence can be compared in one check.
std::vector<int32_t> statuses(recorder<status_event>& r) {
    std::vector<int32_t> out;
    for (const status_event& e : r.events()) {
        out.push_back(e.status);
    }
    return out;
}

// Expects 1 on registration while idle, 2 on start, 1 again on stop and 0 on close. Waiting after
// each step ties every event to the call that caused it.
TEST_F(callbacks_test, default_status_events_follow_open_start_stop_close) {
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8}} ]})");
    const uint64_t h = open();
    recorder<status_event> events;
    ASSERT_EQ(DcRegisterCameraStatusCallback(h, record_status, &events), TQ_SUCCESS);
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_EQ(DcStopStream(h), TQ_SUCCESS);
    ASSERT_TRUE(events.wait_for(3));
    // No wait follows, so the test relies on the closing event being delivered before
    // DcCloseDevice returns.
    ASSERT_EQ(DcCloseDevice(h), TQ_SUCCESS);  // still registered: the closing event arrives
    EXPECT_EQ(statuses(events), (std::vector<int32_t>{1, 2, 1, 0}));
    EXPECT_GT(events.events()[0].timestamp, 0u);
}

// The first event after registration reports the current state: 2 here, because the stream already
// runs, where an idle camera reports 1.
TEST_F(callbacks_test, registration_while_streaming_reports_streaming) {
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8}} ]})");
    const uint64_t h = open();
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    recorder<status_event> events;
    ASSERT_EQ(DcRegisterCameraStatusCallback(h, record_status, &events), TQ_SUCCESS);
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_EQ(DcUnregisterCameraStatusCallback(h), TQ_SUCCESS);
    ASSERT_EQ(DcCloseDevice(h), TQ_SUCCESS);  // no longer registered: no closing event
    EXPECT_EQ(statuses(events), (std::vector<int32_t>{2}));
}

TEST_F(callbacks_test, reconnect_script_reports_3_then_4_with_reconnecting_requests_between) {
    // The connection drops after three frames and returns 300 ms later.
    start(R"({"cameras": [ {"fps": 0, "depth": {"width": 8, "height": 8},
        "events": [ {"after_frames": 3, "disconnect_ms": 300} ]} ]})");
    const uint64_t h = open();
    recorder<status_event> events;
    ASSERT_EQ(DcRegisterCameraStatusCallback(h, record_status, &events), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    // These three requests use up the frames before the disconnect, so the fourth falls into the
    // outage and must report reconnecting.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    }
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_E_RECONNECTING);
    // Waits for status 4 itself and not for a number of events, so the next request is made only
    // once the camera is back.
    ASSERT_TRUE(events.wait_until_seen([](const status_event& e) { return e.status == 4; }));
    EXPECT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    EXPECT_EQ(statuses(events), (std::vector<int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(DcUnregisterCameraStatusCallback(h), TQ_SUCCESS);
}

// The null flag is needed because a null sample is stored with timestamp 0, which is also a valid
// scripted timestamp.
struct imu_event {
    bool null;
    int64_t timestamp;
    float accel_z;
};

void record_imu(const TqImuData* sample, void* user) {
    // Runs on the camera's IMU thread.
    static_cast<recorder<imu_event>*>(user)->add({sample == nullptr,
                                                  sample != nullptr ? sample->timestamp : 0,
                                                  sample != nullptr ? sample->accel_z : 0.0f});
}

// Index 2 is scripted as null and replaces the second 2000, so the callback sees 1000, 2000, null
// and 0.
TEST_F(callbacks_test, imu_script_delivers_timestamps_and_null_samples_in_order) {
    start(R"({"cameras": [ {"imu": {"rate_hz": 1000, "timestamps": [1000, 2000, 2000, 0],
        "null_samples": [2], "then": "none"}} ]})");
    const uint64_t h = open();
    recorder<imu_event> events;
    ASSERT_EQ(DcRegisterImuDataCallback(h, record_imu, &events), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_TRUE(events.wait_for(4));
    ASSERT_EQ(DcUnregisterImuDataCallback(h), TQ_SUCCESS);
    const std::vector<imu_event> e = events.events();
    // Exactly four: with "then" set to "none", no generated samples follow the script.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].timestamp, 1000);
    EXPECT_EQ(e[1].timestamp, 2000);
    EXPECT_TRUE(e[2].null);
    EXPECT_EQ(e[3].timestamp, 0);
}

// An empty camera entry uses the default rate, so this also pins that default.
TEST_F(callbacks_test, generated_imu_samples_are_one_period_apart) {
    start(R"({"cameras": [ {} ]})");
    const uint64_t h = open();
    recorder<imu_event> events;
    ASSERT_EQ(DcRegisterImuDataCallback(h, record_imu, &events), TQ_SUCCESS);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_TRUE(events.wait_for(5));
    ASSERT_EQ(DcUnregisterImuDataCallback(h), TQ_SUCCESS);
    const std::vector<imu_event> e = events.events();
    // Compares neighbours, so the five or more samples give at least four differences. At 200 Hz a
    // period is 1/200 s, or 5000 microseconds; one lost sample would show as 10000.
    for (std::size_t i = 1; i < e.size(); ++i) {
        EXPECT_EQ(e[i].timestamp - e[i - 1].timestamp, 5000);  // 200 Hz
    }
    EXPECT_NE(e[0].accel_z, 0.0f);  // gravity
}

}  // namespace
