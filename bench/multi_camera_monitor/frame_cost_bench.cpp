// A worker's cost per frame at 640x480 (fetch the two buffers, build the 8-bit
// depth view, copy RGB, post both), against the fetch alone in the same run.
// One unpaced virtual camera, so the frame request never waits for a frame.
#include <benchmark/benchmark.h>

#include <TqCameraApi.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench_cameras.h"
#include "check_result.h"
#include "display_queue.h"
#include "frame_images.h"

namespace {

struct open_camera_for_bench {
    uint64_t handle = 0;
    std::string ip = bench_camera_ip(0);
    stream_setup setup;

    open_camera_for_bench() {
        TqDeviceInfo info{};
        if (DcOpenDevice(TQ_OPEN_MODE_IP, ip.c_str(), &handle, &info) != 0 ||
            DcStartStream(handle) != 0) {
            handle = 0;
            return;
        }
        setup.depth_width = 640;
        setup.depth_height = 480;
        setup.depth_type = TQ_ELEMENT_16U;
        setup.rgb_width = 640;
        setup.rgb_height = 480;
        setup.rgb_channels = 3;
        setup.rgb_type = TQ_ELEMENT_8U;
    }
    ~open_camera_for_bench() {
        if (handle != 0) {
            DcStopStream(handle);
            DcCloseDevice(handle);
        }
    }
};

open_camera_for_bench& camera() {
    static open_camera_for_bench opened;
    return opened;
}

// Baseline: the frame request and the two buffer reads, no pixel work.
void BM_fetch_only(benchmark::State& state) {
    auto& cam = camera();
    if (cam.handle == 0) {
        state.SkipWithError("camera did not open");
        return;
    }
    for (auto _ : state) {
        if (!frame_ready(DcSetCmd(cam.handle, TQ_CMD_GET_NEW_FRAME))) {
            state.SkipWithError("frame request failed");
            return;
        }
        void* depth = nullptr;
        void* rgb = nullptr;
        DcGetPtrValue(cam.handle, TQ_PTR_DEPTH_DATA, &depth);
        DcGetPtrValue(cam.handle, TQ_PTR_RGB_DATA, &rgb);
        benchmark::DoNotOptimize(depth);
        benchmark::DoNotOptimize(rgb);
    }
}
BENCHMARK(BM_fetch_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// A worker's whole pass after the frame arrived, into the real display queue.
// Nobody shows here, so each post replaces the window's waiting image.
void BM_worker_pass(benchmark::State& state) {
    auto& cam = camera();
    if (cam.handle == 0) {
        state.SkipWithError("camera did not open");
        return;
    }
    for (auto _ : state) {
        if (!frame_ready(DcSetCmd(cam.handle, TQ_CMD_GET_NEW_FRAME))) {
            state.SkipWithError("frame request failed");
            return;
        }
        post_frame_images(cam.handle, cam.ip, cam.setup);
    }
    std::lock_guard<std::mutex> lock(display_mutex);
    state.counters["queued_items"] = static_cast<double>(display_queue.size());
    display_queue.clear();
}
BENCHMARK(BM_worker_pass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Records each run's time so main can print the ratio.
class recording_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = use_bench_cameras(1, 0);
    benchmark::Initialize(&argc, argv);
    recording_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto fetch = reporter.milliseconds.find("BM_fetch_only/real_time");
    const auto pass = reporter.milliseconds.find("BM_worker_pass/real_time");
    int status = 0;
    if (fetch != reporter.milliseconds.end() && pass != reporter.milliseconds.end()) {
        std::printf(
            "worker pass %.3f ms per frame (target < 3 ms: %s), fetch alone %.3f ms, "
            "pass / fetch = %.2f\n",
            pass->second, pass->second < 3.0 ? "met" : "MISSED", fetch->second,
            pass->second / fetch->second);
    } else {
        std::printf("worker pass not measured\n");
        status = 1;
    }
    benchmark::Shutdown();
    std::remove(scenario.c_str());
    return status;
}
