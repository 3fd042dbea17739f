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
#include "device_info.h"
#include "imu_rate_window.h"
#include "pacing.h"

namespace {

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

// Runs on its own detached thread; takes one character into last_key (atomic)
// and ends. The main thread reads the next one.
void key_watcher_single_key() {
    std::printf("**********press 'q' to exit********\n\n");
    read_key_into_last_key();
}

int imu_stream() {
    // 0 until the camera is open: a fatal result before that closes handle 0.
    uint64_t handle = 0;

    if (!check_result(DcSetInfoOutput(1, true, "", 0), handle)) {
        return -1;
    }
    std::printf("call api version: %s\n", text_or_empty(DcGetApiVersion()));

    TqDeviceInfo* device_list = nullptr;
    int32_t device_count = 0;
    if (!check_result(DcGetDeviceList(&device_list, &device_count, 4), handle)) {
        return -1;
    }
    if (device_count <= 0) {
        std::printf("not found any device, press any key to exit\n");
        read_key_into_last_key();
        return -1;
    }
    std::printf("DcGetDeviceList success list: %d\n", device_count);

    // The first listed camera; anything but 0, a warning too, is a failed open.
    TqDeviceInfo device_info{};
    if (DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &device_info) != 0) {
        print_open_failure(TQ_OPEN_MODE_INDEX, "0");
        read_key_into_last_key();
        return -1;
    }
    print_device_info_printf_style(device_info);

    // Samples start arriving on the library's thread from here on.
    if (!check_result(DcRegisterImuDataCallback(handle, imu_callback, nullptr), handle)) {
        return -1;
    }
    // The camera set-up for IMU samples, then the start: option 3023 on, options
    // 1101 and 1102 at 0 (what each does inside the camera is the library's). The
    // program runs the same whatever these four return, so their results are not
    // looked at.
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
