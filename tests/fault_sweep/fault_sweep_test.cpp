// The fault sweep: every library call that a program makes on its start-up,
// frame and teardown paths is made to fail once, in three ways: with a fatal
// error (TQ_E_INVALID_PARAMETER), a warning (1) and TQ_E_RECONNECTING. Each run
// checks that the program reacts as its description says for that call, and
// that it never crashes, hangs or touches memory it does not own (the sweep
// runs with the sanitizer builds too):
//
//  - a call through check_result: the fatal message "<text>. press any key to
//    exit!", the key wait (or none), the close with the right handle, no stop
//    of the stream, exit status -1; or the "WARNING <text>" line, or "device
//    reconnecting", and the program going on to its normal end;
//  - a call the program handles itself: its own message and its own reaction;
//  - a call whose result the program ignores: no message, and going on.
//
// The faults are scripted through the virtual camera's `results`, one per run
// and consumed by the first matching call.
#include <signal.h>
#include <unistd.h>

#include <TqCameraApi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t camera_handle = 4097;

// The three faults of every call.
enum class fault { fatal, warning, reconnecting };
constexpr int32_t code_of(fault f) {
    switch (f) {
        case fault::fatal:
            return TQ_E_INVALID_PARAMETER;
        case fault::warning:
            return 1;
        case fault::reconnecting:
            return TQ_E_RECONNECTING;
    }
    return 0;
}
const char* name_of(fault f) {
    switch (f) {
        case fault::fatal:
            return "fatal";
        case fault::warning:
            return "warning";
        case fault::reconnecting:
            return "reconnecting";
    }
    return "";
}

// What a program does with one faulty result.
enum class reaction {
    goes_on,       // prints `out` (if any) and goes on to its normal end
    fatal,         // check_result's fatal branch: message, key, close, exit -1
    worker_fatal,  // the same in one worker of the monitor; the program ends normally on 'q'
    open_failed,   // the open-failure or no-camera path: message, key, exit -1, nothing closed
};

// `out` and `err` are texts that must appear exactly once on standard output
// and standard error; "%s" stands for the library's text of the code and "%d"
// for the code.
struct outcome {
    reaction kind = reaction::goes_on;
    const char* out = "";
    const char* err = "";
};

struct responses {
    outcome fatal, warning, reconnecting;
};

// check_result: fatal, "WARNING %s", "device reconnecting".
responses checked() {
    return {{reaction::fatal, "%s. press any key to exit!\n"},
            {reaction::goes_on, "WARNING %s\n"},
            {reaction::goes_on, "device reconnecting\n"}};
}
// check_result in a worker of the monitor.
responses checked_in_worker() {
    responses r = checked();
    r.fatal.kind = reaction::worker_fatal;
    return r;
}
// The result is not looked at.
responses ignored() {
    return {{}, {}, {}};
}
// Every code gets the same reaction.
responses always(outcome o) {
    return {o, o, o};
}

// Where in a program's life the call is made; it decides how a run is driven
// and which handle the fatal branch closes.
enum class phase {
    before_open,  // the handle is still 0
    start_up,     // after the open, before the first frame
    frames,       // made for every frame
    on_key,       // made when a key is typed
    teardown,     // after the program was asked to end
};

struct call_row {
    const char* program;
    const char* key;     // scenario results key: operation[:identifier]
    const char* logged;  // call-log prefix of the call
    phase when;
    responses expected;
    const char* cameras = nullptr;  // JSON of the scenario's cameras; null: the program's own
};

// How each program is run to its normal end.
struct program_traits {
    const char* name;
    const char* cameras;      // JSON of the scenario's cameras; null: the default rig
    const char* marker_out;   // printed while it streams (or null)
    const char* marker_call;  // call-log prefix made while it streams (or null)
    int marker_count;         // how often the marker shows before the program counts as running
    const char* quit;         // input that ends it normally
    const char* trigger;      // input that makes an on_key call
    const char* fatal_key;    // input answering a fatal key wait
    bool waits_for_key;       // its fatal and no-camera paths wait for a key
    bool ends_by_itself;      // false: runs until stopped from outside
    // Standard output without what other threads print while the faulty call's
    // lines are printed, which may fall between two of them (or null).
    std::string (*without_other_threads)(std::string out);
};

constexpr const char* monitor_prompt = "**********press 'q' to exit********\n\n";

// The monitor's worker output alone: the main thread prints its prompt after
// starting the workers, and the library's thread prints a status block on
// registration and on every change, while the worker may be between two lines
// of its own. Each of those is written in one piece, so it is taken out whole.
std::string monitor_worker_lines(std::string out) {
    if (const auto at = out.find(monitor_prompt); at != std::string::npos) {
        out.erase(at, std::string_view(monitor_prompt).size());
    }
    const std::string rule = "=====================================\n";
    for (auto at = out.find(rule); at != std::string::npos; at = out.find(rule, at)) {
        const auto closing = out.find(rule, at + rule.size());
        if (closing == std::string::npos) {
            break;
        }
        // The block ends with its closing rule and an empty line.
        const auto end = std::min(out.size(), closing + rule.size() + 1);
        out.erase(at, end - at);
    }
    return out;
}

const program_traits programs[] = {
    {"frame_poll", nullptr, "depth_sensor_time:", nullptr, 2, "q", "s", "x\n", true, true, nullptr},
    {"configured_capture", nullptr, nullptr, "DcGetPtrValue 4097 6009", 2, "q", "s", "x\n", true,
     true, nullptr},
    {"frame_callback_pcd", nullptr, "depth sensor_timestamp:", nullptr, 2, "q", nullptr, "x\n",
     true, true, nullptr},
    {"app_mode_callback", nullptr, "depth sensor_timestamp:", nullptr, 2, "q", nullptr, "x\n", true,
     true, nullptr},
    // Its key thread reads the console beside the main thread: two characters
    // answer a fatal key wait whichever thread takes the first.
    {"obstacle_avoidance", nullptr, " obstacle io result:", nullptr, 2, "q", "a", "xx", true, true,
     nullptr},
    {"pallet_detection", nullptr, "palletdata", nullptr, 2, "", nullptr, "x\n", true, false,
     nullptr},
    {"multi_camera_monitor", R"([{}])", nullptr, "DcGetPtrValue 4097 6003", 2, "q", nullptr, "q",
     true, true, monitor_worker_lines},
    // Running means reading the console: samples need the stream, whose start
    // is one of the calls whose result it ignores.
    {"imu_stream", nullptr, "press 'q' to exit", nullptr, 1, "q\n", nullptr, "x\n", true, true,
     nullptr},
    {"device_log", nullptr, nullptr, nullptr, 0, "", nullptr, "", false, true, nullptr},
};

const program_traits& traits_of(std::string_view program) {
    for (const auto& traits : programs) {
        if (program == traits.name) {
            return traits;
        }
    }
    throw std::invalid_argument("no such program");
}

const char* const trigger_mode = R"([{"settings": {"1069": 1}}])";

const outcome open_failed_first_camera{
    reaction::open_failed,
    "open device failed, open_mode: 0 open_param: 0\n.press any key to exit\n"};
const outcome frame_read_failed{reaction::goes_on, "DcGetPtrValue failed\n"};
// A failed frame command in the polling programs: only a reconnect is reported.
const responses polling_frame_command{{}, {}, {reaction::goes_on, "device reconnecting\n"}};
const responses algorithm_frame_command{
    {reaction::goes_on, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"},
    {reaction::goes_on, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"},
    {reaction::goes_on, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n device is reconnecting\n"}};

// Every program's calls, from its description: start-up, frames, teardown.
const call_row rows[] = {
    // frame_poll
    {"frame_poll", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, ignored()},
    {"frame_poll", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"frame_poll", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     always(open_failed_first_camera)},
    {"frame_poll", "DcGetBoolValue:3002", "DcGetBoolValue 4097 3002", phase::start_up, checked()},
    {"frame_poll", "DcGetBoolValue:3003", "DcGetBoolValue 4097 3003", phase::start_up, checked()},
    {"frame_poll", "DcGetBoolValue:3011", "DcGetBoolValue 4097 3011", phase::start_up, checked()},
    {"frame_poll", "DcGetIntValue:1077", "DcGetIntValue 4097 1077", phase::start_up, checked()},
    {"frame_poll", "DcGetIntValue:1069", "DcGetIntValue 4097 1069", phase::start_up, ignored()},
    {"frame_poll", "DcStartStream", "DcStartStream 4097", phase::start_up, checked()},
    {"frame_poll", "DcSetCmd:5008", "DcSetCmd 4097 5008", phase::frames, ignored(), trigger_mode},
    {"frame_poll", "DcSetCmd:5001", "DcSetCmd 4097 5001", phase::frames, polling_frame_command},
    {"frame_poll", "DcGetPtrValue:6009", "DcGetPtrValue 4097 6009", phase::frames,
     always(frame_read_failed)},
    // Snapshots while 's' is held: the library's XYZ file, result not looked at.
    {"frame_poll", "DcSaveXYZ", "DcSaveXYZ 4097", phase::on_key, ignored()},
    {"frame_poll", "DcStopStream", "DcStopStream 4097", phase::teardown, ignored()},
    {"frame_poll", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, ignored()},

    // configured_capture: library-wide options and the device list unchecked
    {"configured_capture", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, ignored()},
    {"configured_capture", "DcSetMaxLogFile", "DcSetMaxLogFile ", phase::before_open, ignored()},
    {"configured_capture", "DcSetMaxLogFileSize", "DcSetMaxLogFileSize", phase::before_open,
     ignored()},
    {"configured_capture", "DcSetGpuEnable", "DcSetGpuEnable", phase::before_open, ignored()},
    {"configured_capture", "DcSetJpegDecodeMethod", "DcSetJpegDecodeMethod", phase::before_open,
     ignored()},
    {"configured_capture", "DcSetPtpEnable", "DcSetPtpEnable", phase::before_open, ignored()},
    {"configured_capture", "DcSetParallelThread", "DcSetParallelThread", phase::before_open,
     ignored()},
    // A failed list leaves the count at 0: the no-camera path.
    {"configured_capture",
     "DcGetDeviceList",
     "DcGetDeviceList",
     phase::before_open,
     {{reaction::open_failed, "not found any device, press any key to exit\n"}, {}, {}}},
    {"configured_capture", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     always(open_failed_first_camera)},
    {"configured_capture", "DcSetBoolValue:3002", "DcSetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"configured_capture", "DcGetBoolValue:3002", "DcGetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"configured_capture", "DcGetBoolValue:3003", "DcGetBoolValue 4097 3003", phase::start_up,
     checked()},
    {"configured_capture", "DcSetBoolValue:3011", "DcSetBoolValue 4097 3011", phase::start_up,
     checked()},
    {"configured_capture", "DcGetBoolValue:3011", "DcGetBoolValue 4097 3011", phase::start_up,
     checked()},
    {"configured_capture", "DcSetBoolValue:3020", "DcSetBoolValue 4097 3020", phase::start_up,
     checked()},
    {"configured_capture", "DcSetIntValue:1077", "DcSetIntValue 4097 1077", phase::start_up,
     checked()},
    {"configured_capture", "DcGetIntValue:1077", "DcGetIntValue 4097 1077", phase::start_up,
     checked()},
    {"configured_capture", "DcSetBoolValue:3007", "DcSetBoolValue 4097 3007", phase::start_up,
     checked()},
    {"configured_capture", "DcSetIntValue:1062", "DcSetIntValue 4097 1062", phase::start_up,
     checked()},
    {"configured_capture", "DcSetIntValue:1045", "DcSetIntValue 4097 1045", phase::start_up,
     checked()},
    {"configured_capture", "DcGetIntValue:1021", "DcGetIntValue 4097 1021", phase::start_up,
     ignored()},
    {"configured_capture", "DcGetIntValue:1022", "DcGetIntValue 4097 1022", phase::start_up,
     ignored()},
    {"configured_capture", "DcGetIntValue:1041", "DcGetIntValue 4097 1041", phase::start_up,
     ignored()},
    {"configured_capture", "DcGetIntValue:1042", "DcGetIntValue 4097 1042", phase::start_up,
     ignored()},
    {"configured_capture", "DcStartStream", "DcStartStream 4097", phase::start_up, checked()},
    {"configured_capture", "DcSetCmd:5001", "DcSetCmd 4097 5001", phase::frames,
     polling_frame_command},
    {"configured_capture", "DcGetPtrValue:6009", "DcGetPtrValue 4097 6009", phase::frames,
     always(frame_read_failed)},
    {"configured_capture", "DcSaveXYZ", "DcSaveXYZ 4097", phase::on_key, ignored()},
    {"configured_capture", "DcStopStream", "DcStopStream 4097", phase::teardown, ignored()},
    {"configured_capture", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, ignored()},

    // frame_callback_pcd: every entry-function call checked, teardown included
    {"frame_callback_pcd", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, checked()},
    {"frame_callback_pcd", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"frame_callback_pcd", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     always(open_failed_first_camera)},
    {"frame_callback_pcd", "DcSetBoolValue:3002", "DcSetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"frame_callback_pcd", "DcGetBoolValue:3002", "DcGetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"frame_callback_pcd", "DcGetBoolValue:3003", "DcGetBoolValue 4097 3003", phase::start_up,
     checked()},
    {"frame_callback_pcd", "DcGetBoolValue:3011", "DcGetBoolValue 4097 3011", phase::start_up,
     checked()},
    {"frame_callback_pcd", "DcSetBoolValue:3020", "DcSetBoolValue 4097 3020", phase::start_up,
     checked()},
    {"frame_callback_pcd", "DcGetIntValue:1069", "DcGetIntValue 4097 1069", phase::start_up,
     ignored()},
    {"frame_callback_pcd", "DcRegisterFrameCallback", "DcRegisterFrameCallback 4097",
     phase::start_up, checked()},
    {"frame_callback_pcd", "DcStartStream", "DcStartStream 4097", phase::start_up, checked()},
    {"frame_callback_pcd", "DcSetCmd:5008", "DcSetCmd 4097 5008", phase::frames, ignored(),
     trigger_mode},
    {"frame_callback_pcd", "DcGetPtrValue:6020", "DcGetPtrValue 4097 6020", phase::frames,
     always({reaction::goes_on, "get TQ_PTR_XYZ_DATA failed"})},
    {"frame_callback_pcd", "DcUnregisterFrameCallback", "DcUnregisterFrameCallback 4097",
     phase::teardown, checked()},
    {"frame_callback_pcd", "DcStopStream", "DcStopStream 4097", phase::teardown, checked()},
    {"frame_callback_pcd", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, checked()},

    // app_mode_callback
    {"app_mode_callback", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, checked()},
    {"app_mode_callback", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"app_mode_callback", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     always(open_failed_first_camera)},
    {"app_mode_callback", "DcGetBoolValue:3002", "DcGetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"app_mode_callback", "DcGetBoolValue:3003", "DcGetBoolValue 4097 3003", phase::start_up,
     checked()},
    {"app_mode_callback", "DcGetBoolValue:3011", "DcGetBoolValue 4097 3011", phase::start_up,
     checked()},
    {"app_mode_callback", "DcGetIntValue:1065", "DcGetIntValue 4097 1065", phase::start_up,
     checked()},
    {"app_mode_callback", "DcGetIntValue:1069", "DcGetIntValue 4097 1069", phase::start_up,
     ignored()},
    {"app_mode_callback", "DcRegisterFrameCallback", "DcRegisterFrameCallback 4097",
     phase::start_up, checked()},
    {"app_mode_callback", "DcStartStream", "DcStartStream 4097", phase::start_up, checked()},
    {"app_mode_callback", "DcSetCmd:5008", "DcSetCmd 4097 5008", phase::frames, ignored(),
     trigger_mode},
    {"app_mode_callback", "DcGetPtrValue:6004", "DcGetPtrValue 4097 6004", phase::frames,
     always({reaction::goes_on, "get xyz failed"})},
    {"app_mode_callback", "DcUnregisterFrameCallback", "DcUnregisterFrameCallback 4097",
     phase::teardown, checked()},
    {"app_mode_callback", "DcStopStream", "DcStopStream 4097", phase::teardown, checked()},
    {"app_mode_callback", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, checked()},

    // obstacle_avoidance: the open goes through check_result
    {"obstacle_avoidance", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, checked()},
    {"obstacle_avoidance", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"obstacle_avoidance", "DcOpenDevice", "DcOpenDevice", phase::before_open, checked()},
    {"obstacle_avoidance", "DcGetIntValue:1065", "DcGetIntValue 4097 1065", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcSetIntValue:1065", "DcSetIntValue 4097 1065", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcGetStringValue:4006", "DcGetStringValue 4097 4006", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcGetStringValue:4005", "DcGetStringValue 4097 4005", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcSetBoolValue:3002", "DcSetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcSetBoolValue:3003", "DcSetBoolValue 4097 3003", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcSetBoolValue:3011", "DcSetBoolValue 4097 3011", phase::start_up,
     checked()},
    {"obstacle_avoidance", "DcStartStream", "DcStartStream 4097", phase::start_up, checked()},
    {"obstacle_avoidance", "DcSetCmd:5001", "DcSetCmd 4097 5001", phase::frames,
     algorithm_frame_command},
    {"obstacle_avoidance", "DcSpecialControl:GetObstacleIO",
     "DcSpecialControl 4097 \"GetObstacleIO\"", phase::frames, checked()},
    {"obstacle_avoidance", "DcGetPtrValue:6008", "DcGetPtrValue 4097 6008", phase::frames,
     checked()},
    // The key thread prints the library's text for any result but 0 and goes on.
    {"obstacle_avoidance", "DcSpecialControl:SetObstacleMode",
     "DcSpecialControl 4097 \"SetObstacleMode\"", phase::on_key,
     always({reaction::goes_on, "%s\n"})},
    {"obstacle_avoidance", "DcStopStream", "DcStopStream 4097", phase::teardown, ignored()},
    {"obstacle_avoidance", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, ignored()},

    // pallet_detection: no teardown, it runs until stopped
    {"pallet_detection", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, checked()},
    {"pallet_detection", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"pallet_detection", "DcOpenDevice", "DcOpenDevice", phase::before_open, checked()},
    {"pallet_detection", "DcSetBoolValue:3002", "DcSetBoolValue 4097 3002", phase::start_up,
     checked()},
    {"pallet_detection", "DcSetBoolValue:3003", "DcSetBoolValue 4097 3003", phase::start_up,
     checked()},
    {"pallet_detection", "DcSetBoolValue:3011", "DcSetBoolValue 4097 3011", phase::start_up,
     checked()},
    {"pallet_detection", "DcSetIntValue:1065", "DcSetIntValue 4097 1065", phase::start_up,
     checked()},
    {"pallet_detection", "DcGetIntValue:1065", "DcGetIntValue 4097 1065", phase::start_up,
     checked()},
    {"pallet_detection", "DcGetStringValue:4006", "DcGetStringValue 4097 4006", phase::start_up,
     checked()},
    {"pallet_detection", "DcGetStringValue:4005", "DcGetStringValue 4097 4005", phase::start_up,
     checked()},
    {"pallet_detection", "DcStartStream", "DcStartStream 4097", phase::start_up, checked()},
    {"pallet_detection",
     "DcSetCmd:5001",
     "DcSetCmd 4097 5001",
     phase::frames,
     {{reaction::goes_on, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"},
      {reaction::goes_on, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\n"},
      {reaction::goes_on, " DcSetCmd TQ_CMD_GET_NEW_FRAME failed\ndevice is reconnecting\n"}}},
    {"pallet_detection", "DcGetPtrValue:6008", "DcGetPtrValue 4097 6008", phase::frames, checked()},

    // multi_camera_monitor: start-up in main, the rest in the camera's worker
    {"multi_camera_monitor", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, checked()},
    {"multi_camera_monitor", "DcSetGpuEnable", "DcSetGpuEnable", phase::before_open, ignored()},
    {"multi_camera_monitor", "DcSetJpegDecodeMethod", "DcSetJpegDecodeMethod", phase::before_open,
     ignored()},
    {"multi_camera_monitor", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"multi_camera_monitor", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     checked_in_worker()},
    {"multi_camera_monitor",
     "DcRegisterCameraStatusCallback",
     "DcRegisterCameraStatusCallback 4097",
     phase::start_up,
     {{reaction::worker_fatal, "%s. press any key to exit!\n",
       "  Camera  192.168.100.81  callback registration failed:  %s\n"},
      {reaction::goes_on, "WARNING %s\n  Camera  192.168.100.81  callback registration success!\n",
       "  Camera  192.168.100.81  callback registration failed:  %s\n"},
      {reaction::goes_on,
       "device reconnecting\n  Camera  192.168.100.81  callback registration success!\n",
       "  Camera  192.168.100.81  callback registration failed:  %s\n"}}},
    {"multi_camera_monitor", "DcGetBoolValue:3002", "DcGetBoolValue 4097 3002", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetBoolValue:3003", "DcGetBoolValue 4097 3003", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetBoolValue:3011", "DcGetBoolValue 4097 3011", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcStartStream", "DcStartStream 4097", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1021", "DcGetIntValue 4097 1021", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1022", "DcGetIntValue 4097 1022", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1026", "DcGetIntValue 4097 1026", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1041", "DcGetIntValue 4097 1041", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1042", "DcGetIntValue 4097 1042", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1046", "DcGetIntValue 4097 1046", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcGetIntValue:1047", "DcGetIntValue 4097 1047", phase::start_up,
     checked_in_worker()},
    {"multi_camera_monitor", "DcSetCmd:5001", "DcSetCmd 4097 5001", phase::frames, ignored()},
    {"multi_camera_monitor", "DcGetPtrValue:6003", "DcGetPtrValue 4097 6003", phase::frames,
     ignored()},
    {"multi_camera_monitor", "DcGetPtrValue:6001", "DcGetPtrValue 4097 6001", phase::frames,
     ignored()},
    {"multi_camera_monitor", "DcGetFloatValue:2004", "DcGetFloatValue 4097 2004", phase::frames,
     ignored()},
    {"multi_camera_monitor", "DcGetFloatValue:2006", "DcGetFloatValue 4097 2006", phase::frames,
     ignored()},
    {"multi_camera_monitor", "DcUnregisterCameraStatusCallback",
     "DcUnregisterCameraStatusCallback 4097", phase::teardown, checked_in_worker()},
    {"multi_camera_monitor", "DcStopStream", "DcStopStream 4097", phase::teardown, ignored()},
    {"multi_camera_monitor", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, ignored()},

    // imu_stream: the open takes any result but 0 as a failure
    {"imu_stream", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, checked()},
    {"imu_stream", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"imu_stream", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     always(open_failed_first_camera)},
    {"imu_stream", "DcRegisterImuDataCallback", "DcRegisterImuDataCallback 4097", phase::start_up,
     checked()},
    {"imu_stream", "DcSetBoolValue:3023", "DcSetBoolValue 4097 3023", phase::start_up, ignored()},
    {"imu_stream", "DcSetIntValue:1101", "DcSetIntValue 4097 1101", phase::start_up, ignored()},
    {"imu_stream", "DcSetIntValue:1102", "DcSetIntValue 4097 1102", phase::start_up, ignored()},
    {"imu_stream", "DcStartStream", "DcStartStream 4097", phase::start_up, ignored()},
    {"imu_stream", "DcUnregisterImuDataCallback", "DcUnregisterImuDataCallback 4097",
     phase::teardown, ignored()},
    {"imu_stream", "DcStopStream", "DcStopStream 4097", phase::teardown, ignored()},
    {"imu_stream", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, ignored()},

    // device_log: never waits for a key
    {"device_log", "DcSetInfoOutput", "DcSetInfoOutput", phase::before_open, ignored()},
    {"device_log", "DcGetDeviceList", "DcGetDeviceList", phase::before_open, checked()},
    {"device_log", "DcSpecialControl:TqSetPrivilege", "DcSpecialControl 4097 \"TqSetPrivilege\"",
     phase::before_open, ignored()},
    {"device_log", "DcOpenDevice", "DcOpenDevice", phase::before_open,
     always({reaction::open_failed,
             "open device failed, open_mode: 1 open_param: 192.168.100.81\n.press any key to "
             "exit\n"})},
    {"device_log", "DcSetStringValue:4002", "DcSetStringValue 4097 4002", phase::start_up,
     always({reaction::goes_on, " get device log file error, sret:%d\n"})},
    {"device_log", "DcCloseDevice", "DcCloseDevice 4097", phase::teardown, ignored()},
};

struct sweep_case {
    const call_row* row;
    fault injected;
};

std::vector<sweep_case> all_cases() {
    std::vector<sweep_case> cases;
    for (const auto& row : rows) {
        for (const fault f : {fault::fatal, fault::warning, fault::reconnecting}) {
            cases.push_back({&row, f});
        }
    }
    return cases;
}

const outcome& expected_outcome(const sweep_case& c) {
    switch (c.injected) {
        case fault::fatal:
            return c.row->expected.fatal;
        case fault::warning:
            return c.row->expected.warning;
        case fault::reconnecting:
            return c.row->expected.reconnecting;
    }
    return c.row->expected.fatal;
}

// "%s" becomes the library's text for the code, "%d" the code.
std::string fill_in(std::string text, int32_t code) {
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s")) {
        text.replace(at, 2, DcGetErrorString(code));
    }
    for (auto at = text.find("%d"); at != std::string::npos; at = text.find("%d")) {
        text.replace(at, 2, std::to_string(code));
    }
    return text;
}

std::string scenario_for(const sweep_case& c) {
    const program_traits& traits = traits_of(c.row->program);
    const char* cameras = c.row->cameras != nullptr ? c.row->cameras : traits.cameras;
    std::string json = "{\"results\": {\"" + std::string(c.row->key) + "\": [" +
                       std::to_string(code_of(c.injected)) + "]}";
    if (cameras != nullptr) {
        json += ", \"cameras\": " + std::string(cameras);
    }
    return json + "}";
}

// Index of the first call-log line of the faulty call, or -1.
int faulty_call_index(const std::vector<std::string>& calls, const sweep_case& c) {
    const std::string result = "-> " + std::to_string(code_of(c.injected));
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string& line = calls[i];
        if (line.rfind(c.row->logged, 0) == 0 && line.size() >= result.size() &&
            line.compare(line.size() - result.size(), result.size(), result) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// True while the process has not ended (a zombie counts as ended).
bool still_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() &&
           line[after_name + 2] != 'Z';
}

// Waits for the program to be streaming.
bool wait_until_streaming(e2e::program_session& session, const program_traits& traits) {
    if (traits.marker_out != nullptr) {
        return session.wait_for_output(traits.marker_out, 20s, traits.marker_count);
    }
    if (traits.marker_call != nullptr) {
        return session.wait_for_call(traits.marker_call, 20s, traits.marker_count);
    }
    return true;
}

// Readable cases in failure messages.
void PrintTo(const sweep_case& c, std::ostream* out) {
    *out << c.row->program << " " << c.row->key << " " << name_of(c.injected);
}

class fault_sweep : public testing::TestWithParam<sweep_case> {};

TEST_P(fault_sweep, program_reacts_as_described) {
    const sweep_case& c = GetParam();
    const program_traits& traits = traits_of(c.row->program);
    const outcome& expected = expected_outcome(c);
    const int32_t code = code_of(c.injected);
    const std::string expected_out = fill_in(expected.out, code);
    const std::string expected_err = fill_in(expected.err, code);
    const uint64_t fatal_handle = c.row->when == phase::before_open ? 0 : camera_handle;

    e2e::program_session session(traits.name, scenario_for(c));
    bool was_waiting_for_key = true;
    bool stopped_from_outside = false;
    const bool fault_after_streaming =
        c.row->when == phase::teardown || c.row->when == phase::on_key;
    if (expected.kind == reaction::goes_on || fault_after_streaming) {
        ASSERT_TRUE(wait_until_streaming(session, traits)) << "the program never streamed\n"
                                                           << session.output_so_far();
    }
    if (c.row->when == phase::on_key) {
        session.send(traits.trigger);
        ASSERT_TRUE(session.wait_for_call(c.row->logged));
    }
    if (c.row->when == phase::teardown) {
        session.send(traits.quit);
    }

    e2e::run_result result;
    switch (expected.kind) {
        case reaction::goes_on:
            if (c.row->when == phase::on_key && !expected_out.empty()) {
                ASSERT_TRUE(session.wait_for_output(expected_out));
            }
            if (traits.ends_by_itself) {
                session.send(traits.quit);
                result = session.finish(30s);
            } else {
                // Runs until stopped: it must still be streaming after the fault.
                const int printed =
                    e2e::count_occurrences(session.output_so_far(), traits.marker_out);
                EXPECT_TRUE(session.wait_for_output(traits.marker_out, 20s, printed + 2));
                result = session.finish(500ms);
                stopped_from_outside = result.timed_out;
            }
            break;
        case reaction::fatal:
        case reaction::worker_fatal: {
            ASSERT_TRUE(session.wait_for_output(expected_out, 20s)) << session.output_so_far();
            // Closes up to the faulty call; the fatal branch adds one.
            const std::vector<std::string> so_far = session.calls_so_far();
            const int faulty_at = faulty_call_index(so_far, c);
            ASSERT_GE(faulty_at, 0);
            const int closes = e2e::count_calls(
                std::vector<std::string>(so_far.begin(), so_far.begin() + faulty_at + 1),
                "DcCloseDevice");
            if (traits.waits_for_key) {
                // Nothing may be closed until a key arrives.
                was_waiting_for_key = !session.wait_for_call("DcCloseDevice", 300ms, closes + 1);
                session.send(traits.fatal_key);
            }
            EXPECT_TRUE(session.wait_for_call("DcCloseDevice", 20s, closes + 1));
            if (expected.kind == reaction::worker_fatal) {
                session.send(traits.quit);
            }
            result = session.finish(30s);
            break;
        }
        case reaction::open_failed:
            ASSERT_TRUE(session.wait_for_output(expected_out, 20s)) << session.output_so_far();
            if (traits.waits_for_key) {
                was_waiting_for_key =
                    !session.wait_for_call("DcCloseDevice", 300ms) && still_running(session.pid());
                session.send(traits.fatal_key);
            }
            result = session.finish(30s);
            break;
    }

    SCOPED_TRACE("standard output:\n" + result.out + "\nstandard error:\n" + result.err);
    // Never a crash, a hang or a sanitizer report.
    if (!traits.ends_by_itself && expected.kind == reaction::goes_on) {
        EXPECT_TRUE(stopped_from_outside) << "the program ended although it runs until stopped";
    } else {
        EXPECT_FALSE(result.timed_out) << "the program hung";
        EXPECT_GE(result.exit_code, 0) << "killed by signal " << -result.exit_code;
    }
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos);

    // The fault was really injected.
    const int faulty = faulty_call_index(result.calls, c);
    ASSERT_GE(faulty, 0) << "no call " << c.row->logged << " returned " << code;

    // The program's message, once; or none of the fault messages at all.
    if (!expected_out.empty()) {
        const std::string out = traits.without_other_threads != nullptr
                                    ? traits.without_other_threads(result.out)
                                    : result.out;
        EXPECT_EQ(e2e::count_occurrences(out, expected_out), 1)
            << "expected once: " << expected_out;
    } else {
        for (const char* message : {"WARNING", "reconnecting", "press any key", "failed"}) {
            EXPECT_EQ(result.out.find(message), std::string::npos) << message;
        }
        EXPECT_EQ(result.out.find(DcGetErrorString(code)), std::string::npos);
    }
    if (!expected_err.empty()) {
        EXPECT_EQ(e2e::count_occurrences(result.err, expected_err), 1)
            << "expected once: " << expected_err;
    }

    const std::vector<std::string> closes =
        e2e::calls_starting_with(result.calls, {"DcCloseDevice"});
    const std::string handle_close = "DcCloseDevice " + std::to_string(fatal_handle) + " ";
    switch (expected.kind) {
        case reaction::goes_on:
            // A failed unregistration whose result the program ignores leaves
            // the callback registered at the close, which strict mode reports.
            if (std::string_view(c.row->key).rfind("DcUnregister", 0) != 0 ||
                c.injected != fault::fatal) {
                EXPECT_EQ(result.err.find("vcam: strict:"), std::string::npos);
            }
            if (traits.ends_by_itself) {
                EXPECT_EQ(result.exit_code, 0);
                if (std::string_view(traits.name) != "device_log") {
                    EXPECT_TRUE(e2e::has_ordered_calls(
                        result.calls, {"DcStopStream 4097", "DcCloseDevice 4097"}));
                } else {
                    EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice 4097"), 1);
                }
            }
            break;
        case reaction::fatal:
        case reaction::worker_fatal: {
            EXPECT_EQ(result.exit_code, expected.kind == reaction::fatal ? 255 : 0);
            EXPECT_TRUE(was_waiting_for_key) << "closed without waiting for a key";
            ASSERT_FALSE(closes.empty());
            EXPECT_EQ(closes.back().rfind(handle_close, 0), 0u) << closes.back();
            // The fatal branch closes without stopping the stream.
            const bool stop_is_the_fault = std::string_view(c.row->key) == "DcStopStream";
            for (size_t i = static_cast<size_t>(faulty) + 1; i < result.calls.size(); ++i) {
                EXPECT_FALSE(!stop_is_the_fault && result.calls[i].rfind("DcStopStream", 0) == 0)
                    << "stream stopped on the fatal branch: " << result.calls[i];
            }
            break;
        }
        case reaction::open_failed:
            EXPECT_EQ(result.exit_code, 255);
            EXPECT_TRUE(was_waiting_for_key) << "ended without waiting for a key";
            EXPECT_TRUE(closes.empty()) << "closed a camera that was never opened";
            break;
    }
}

std::string case_name(const testing::TestParamInfo<sweep_case>& info) {
    std::string name = std::string(info.param.row->program) + "_" + info.param.row->key + "_" +
                       name_of(info.param.injected);
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(every_call, fault_sweep, testing::ValuesIn(all_cases()), case_name);

}  // namespace
