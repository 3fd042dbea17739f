// imu_stream: opens the first camera, has the library deliver its inertial
// measurement unit samples to a callback, and prints each sample with the mean
// sample rate over the last 20 intervals. Two characters on the console end it.
#include "imu_stream.h"

#include <TqCameraApi.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "check_result.h"
#include "console.h"
#include "imu_rate_window.h"
#include "key_watcher.h"
#include "opening.h"
#include "pacing.h"

namespace {

const opening_variant imu_stream_opening = {
    .style = output_style::printf_style,
    .info_output_enabled = true,
    .info_output_path = "",
    .check_info_output = true,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit\n",
    .no_camera_key = fatal_key::stored,
    .open_failure = open_failure_handling::open_failure_message,
    .open_failure_key = fatal_key::stored,
    .info_style = device_info_style::printf_style,
    .fatal_key_policy = fatal_key::stored,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

// The rate estimate. Touched only by imu_callback; the library does not
// overlap calls of one callback, so it needs no lock.
imu_rate_window imu_rate;

// Runs on the library's IMU thread; shares imu_rate with nobody (only this
// callback touches it) and writes standard output without a lock.
void imu_callback(const TqImuData* sample, void* /*user*/) {
    if (sample == nullptr) {
        return;
    }
    const int64_t timestamp = sample->timestamp;
    // Compared as unsigned, so a timestamp with its top bit set counts as late.
    add_imu_timestamp(imu_rate, static_cast<uint64_t>(timestamp));

    std::printf("\n");
    std::printf("Timestamp: %lld (us)\n", static_cast<long long>(timestamp));
    std::printf("Frequency: %.1f Hz (window size: %d)\n", imu_rate.imu_rate_hz, imu_window_size);
    std::printf("Acceleration (m/s^2): X=%.4f, Y=%.4f, Z=%.4f\n",
                static_cast<double>(sample->accel_x), static_cast<double>(sample->accel_y),
                static_cast<double>(sample->accel_z));
    std::printf("Angular Velocity (rad/s): X=%.4f, Y=%.4f, Z=%.4f\n",
                static_cast<double>(sample->gyro_x), static_cast<double>(sample->gyro_y),
                static_cast<double>(sample->gyro_z));
}

}  // namespace

int imu_stream() {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (!open_first_camera(imu_stream_opening, handle, info)) {
        return -1;
    }

    // Samples start arriving on the library's thread from here on.
    if (!check_result(DcRegisterImuDataCallback(handle, imu_callback, nullptr), handle)) {
        return -1;
    }
    // Switch the IMU output on and start; the program runs the same whatever
    // these four return, so their results are not looked at.
    DcSetBoolValue(handle, TQ_BOOL_OPTION_3023, true);
    DcSetIntValue(handle, TQ_INT_OPTION_1101, 0);
    DcSetIntValue(handle, TQ_INT_OPTION_1102, 0);
    DcStartStream(handle);

    // The watcher takes the first character, this thread the second: a line
    // such as "q" and Enter ends the program. End of input ends both at once.
    std::thread(key_watcher_single_key).detach();
    pause_for(std::chrono::seconds(1));
    read_key_into_last_key();

    // Unregister first: no sample is printed once the camera goes away.
    DcUnregisterImuDataCallback(handle);
    DcStopStream(handle);
    DcCloseDevice(handle);
    return 0;
}
