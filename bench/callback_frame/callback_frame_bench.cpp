// frame_callback_pcd's frame callback without an export: the frame lines, the
// point-cloud fetch, the depth, amplitude and RGB views of a 640x480 frame of
// the virtual camera's default rig, and the one waitKey(1). The budget is 5 ms
// per frame headless, where the program opens no window. For comparison, the
// same callback drawing its three windows offscreen (what a display adds, and
// what a run costs whose DISPLAY names a dead server), and waitKey(1) alone with
// those windows open, measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "display.h"
#include "frame_callback_pcd.h"
#include "pcd_export.h"
#include "views.h"

namespace {

// The "min" statistic of repeated runs.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

TqFrameData* frame = nullptr;

// As the program runs without a display: prepare_display() chose headless.
void callback_headless(benchmark::State& state) {
    save_requested.store(false);
    set_windows_shown(false);
    for (auto _ : state) {
        frame_callback(frame, nullptr);
    }
}
BENCHMARK(callback_headless)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

void callback_drawing_offscreen(benchmark::State& state) {
    save_requested.store(false);
    set_windows_shown(true);
    // The first frame creates the windows; measure the frames after it.
    frame_callback(frame, nullptr);
    for (auto _ : state) {
        frame_callback(frame, nullptr);
    }
}
BENCHMARK(callback_drawing_offscreen)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// With the windows of the benchmark above open.
void wait_key_alone(benchmark::State& state) {
    set_windows_shown(true);
    for (auto _ : state) {
        pump_window_events();
    }
}
BENCHMARK(wait_key_alone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// One frame of the default rig's first camera, fetched by command; it stays
// valid until the next frame request, which never comes.
bool fetch_frame(uint64_t& handle) {
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    TqDeviceInfo info{};
    if (DcGetDeviceList(&list, &count, 4) != 0 || count < 1 ||
        DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &info) != 0 || DcStartStream(handle) != 0 ||
        DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) != 0) {
        return false;
    }
    void* data = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &data) != 0 || data == nullptr) {
        return false;
    }
    frame = static_cast<TqFrameData*>(data);
    return frame->depth_data.width == 640 && frame->depth_data.height == 480;
}

class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the fastest repetition stands for the
        // benchmark: on a shared machine it is the one least disturbed.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration &&
                minimum.count(run.run_name.function_name) == 0) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                minimum.insert(run.run_name.function_name);
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> minimum;
};

}  // namespace

int main(int argc, char** argv) {
    // Headless, whatever display the shell has, set up as the program does it.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    prepare_display();
    unsetenv("VCAM_SCENARIO");
    benchmark::Initialize(&argc, argv);
    uint64_t handle = 0;
    if (!fetch_frame(handle)) {
        std::cerr << "no 640x480 frame from the virtual camera\n";
        return 1;
    }
    // The callback prints its frame lines; keep them out of the report.
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    const int stdout_copy = ::dup(STDOUT_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);

    ratio_reporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::fflush(stdout);
    ::dup2(stdout_copy, STDOUT_FILENO);
    ::close(stdout_copy);
    DcStopStream(handle);
    DcCloseDevice(handle);

    const auto headless = reporter.times.find("callback_headless");
    const auto drawing = reporter.times.find("callback_drawing_offscreen");
    const auto wait_key = reporter.times.find("wait_key_alone");
    if (headless != reporter.times.end() && drawing != reporter.times.end() &&
        wait_key != reporter.times.end()) {
        std::printf(
            "callback per frame headless: %.1f us, %.2f%% of the 5 ms budget\n"
            "drawing its three windows offscreen: %.2f ms (%.0f%% of the budget); "
            "waitKey(1) alone with the windows open: %.2f ms\n",
            headless->second * 1000.0, headless->second / 5.0 * 100.0, drawing->second,
            drawing->second / 5.0 * 100.0, wait_key->second);
    }
    return 0;
}
