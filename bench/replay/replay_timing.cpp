// Opens every camera the library lists, takes frames by callback for a given
// time, and reports how far the time between two frames' arrivals strayed
// from the time between their sensor timestamps (the recorded intervals when
// the library replays a recording), and the process's peak resident memory.
// The baseline, measured at the same time in the same process: a thread that
// only sleeps until every 33.3 ms step, with the same figure taken from its
// wake-ups (how late this machine wakes a sleeping thread, whatever it does).
//
//   VCAM_REPLAY=rig.mcap replay_timing SECONDS
#include <TqCameraApi.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct camera_log {
    std::mutex mutex;
    std::vector<std::pair<clock_type::time_point, int64_t>> frames;  // arrival, sensor time (us)
};

void on_frame(TqFrameData* frame, void* user) {
    const auto now = clock_type::now();
    auto* log = static_cast<camera_log*>(user);
    if (frame == nullptr) {
        return;
    }
    std::lock_guard lock(log->mutex);
    log->frames.emplace_back(now, frame->depth_data.sensor_timestamp);
}

// |interval - expected interval| of each pair of arrivals, in milliseconds,
// sorted, and its quantiles.
struct interval_errors {
    std::vector<double> ms;
    double at(double q) const {
        return ms.empty()
                   ? 0.0
                   : ms[std::min(ms.size() - 1,
                                 static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    }
    double max() const { return ms.empty() ? 0.0 : ms.back(); }
};

// Wakes every `period` until `end`; the wake-ups' interval errors.
interval_errors timer_baseline(clock_type::duration period, clock_type::time_point end) {
    std::vector<clock_type::time_point> woke;
    for (auto next = clock_type::now() + period; next < end; next += period) {
        std::this_thread::sleep_until(next);
        woke.push_back(clock_type::now());
    }
    interval_errors errors;
    const double expected = std::chrono::duration<double, std::milli>(period).count();
    for (std::size_t i = 1; i < woke.size(); ++i) {
        errors.ms.push_back(std::fabs(
            std::chrono::duration<double, std::milli>(woke[i] - woke[i - 1]).count() - expected));
    }
    std::sort(errors.ms.begin(), errors.ms.end());
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const char* rate_text = std::getenv("VCAM_REPLAY_RATE");
    const double rate = rate_text != nullptr ? std::atof(rate_text) : 1.0;
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    if (DcGetDeviceList(&list, &count, 0) != 0 || count <= 0) {
        std::fprintf(stderr, "replay_timing: no camera\n");
        return 1;
    }
    std::vector<uint64_t> handles;
    std::vector<camera_log> logs(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        uint64_t handle = 0;
        TqDeviceInfo info{};
        const std::string index = std::to_string(i);
        if (DcOpenDevice(TQ_OPEN_MODE_INDEX, index.c_str(), &handle, &info) != 0 ||
            DcRegisterFrameCallback(handle, on_frame, &logs[static_cast<std::size_t>(i)]) != 0 ||
            DcStartStream(handle) != 0) {
            std::fprintf(stderr, "replay_timing: camera %d did not start\n", i);
            return 1;
        }
        handles.push_back(handle);
    }
    // The baseline runs on this thread while the cameras' callbacks run on theirs.
    const interval_errors timer =
        timer_baseline(std::chrono::microseconds(33'333),
                       clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                               std::chrono::duration<double>(seconds)));
    for (const uint64_t handle : handles) {
        DcStopStream(handle);
        DcUnregisterFrameCallback(handle);
        DcCloseDevice(handle);
    }
    interval_errors errors;
    std::size_t frames = 0;
    for (camera_log& log : logs) {
        std::lock_guard lock(log.mutex);
        frames += log.frames.size();
        for (std::size_t i = 1; i < log.frames.size(); ++i) {
            const double arrived = std::chrono::duration<double, std::milli>(
                                       log.frames[i].first - log.frames[i - 1].first)
                                       .count();
            const double recorded =
                static_cast<double>(log.frames[i].second - log.frames[i - 1].second) / 1000.0;
            errors.ms.push_back(std::fabs(arrived - (rate > 0 ? recorded / rate : 0.0)));
        }
    }
    std::sort(errors.ms.begin(), errors.ms.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "cameras %d  frames %zu (%.1f/s)  |arrival interval - recorded interval|: p50 %.3f ms  "
        "p99 %.3f ms  max %.3f ms  peak resident memory %.1f MB\n",
        count, frames, static_cast<double>(frames) / seconds, errors.at(0.5), errors.at(0.99),
        errors.max(), static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf(
        "baseline, a thread sleeping to 33.3 ms steps meanwhile: |wake-up interval - 33.3 ms|: "
        "p50 %.3f ms  p99 %.3f ms  max %.3f ms  (p99 ratio %.2f)\n",
        timer.at(0.5), timer.at(0.99), timer.max(),
        timer.at(0.99) > 0 ? errors.at(0.99) / timer.at(0.99) : 0.0);
    return 0;
}
