// A worker's cost per frame at 640x480 (fetch the two buffers, build the 8-bit
// depth view, copy RGB, post both). Baselines in the same run: the fetch alone,
// and a plain memcpy of the same bytes, the floor of any pass that keeps the
// pixels. One unpaced virtual camera, so no frame request waits for the clock.
#include <benchmark/benchmark.h>

#include <TqCameraApi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_cameras.h"
#include "check_result.h"
#include "display_queue.h"
#include "worker_images.h"

namespace {

struct open_camera_for_bench {
    uint64_t handle = 0;
    std::string ip = bench_camera_ip(0);
    stream_setup setup = bench_stream_setup();

    open_camera_for_bench() {
        TqDeviceInfo info{};
        if (DcOpenDevice(TQ_OPEN_MODE_IP, ip.c_str(), &handle, &info) != 0 ||
            DcStartStream(handle) != 0) {
            handle = 0;
            return;
        }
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
    display_queue display;
    for (auto _ : state) {
        if (!frame_ready(DcSetCmd(cam.handle, TQ_CMD_GET_NEW_FRAME))) {
            state.SkipWithError("frame request failed");
            return;
        }
        post_frame_images(cam.handle, cam.ip, cam.setup, display);
    }
    state.counters["queued_items"] = static_cast<double>(display.waiting_windows().size());
}
BENCHMARK(BM_worker_pass)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t depth_bytes = 640 * 480 * 2;
constexpr size_t rgb_bytes = 640 * 480 * 3;

// Floor: copying the depth and RGB bytes of one frame into memory of our own.
void BM_memcpy_floor(benchmark::State& state) {
    const std::vector<uint8_t> depth(depth_bytes, 7);
    const std::vector<uint8_t> rgb(rgb_bytes, 9);
    std::vector<uint8_t> depth_copy(depth_bytes);
    std::vector<uint8_t> rgb_copy(rgb_bytes);
    for (auto _ : state) {
        std::memcpy(depth_copy.data(), depth.data(), depth_bytes);
        std::memcpy(rgb_copy.data(), rgb.data(), rgb_bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_memcpy_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pixel work of a pass without the library: depth view, RGB copy, posts.
void BM_image_work(benchmark::State& state) {
    std::vector<uint16_t> depth(640 * 480);
    for (size_t i = 0; i < depth.size(); ++i) {
        depth[i] = static_cast<uint16_t>(500 + (i * 13) % 4000);
    }
    const std::vector<uint8_t> rgb(rgb_bytes, 9);
    const stream_setup setup = bench_stream_setup();
    display_queue display;
    for (auto _ : state) {
        display.post("depth-bench", make_owned_depth_view(depth.data(), setup), 640, 480);
        display.post("rgb-bench", make_owned_rgb_copy(rgb.data(), setup), 640, 480);
    }
}
BENCHMARK(BM_image_work)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    const auto time_of = [&](const char* name) {
        const auto found = reporter.milliseconds.find(std::string(name) + "/real_time");
        return found == reporter.milliseconds.end() ? -1.0 : found->second;
    };
    const double fetch = time_of("BM_fetch_only");
    const double pass = time_of("BM_worker_pass");
    const double floor = time_of("BM_memcpy_floor");
    const double work = time_of("BM_image_work");
    int status = 0;
    if (pass > 0 && fetch > 0 && floor > 0 && work > 0) {
        std::printf(
            "worker pass %.3f ms per frame (target < 3 ms: %s); fetch alone %.3f ms; "
            "pixel work %.3f ms = %.2f x a memcpy of the same bytes (%.3f ms)\n",
            pass, pass < 3.0 ? "met" : "MISSED", fetch, work, work / floor, floor);
    } else {
        std::printf("worker pass not measured\n");
        status = 1;
    }
    benchmark::Shutdown();
    std::remove(scenario.c_str());
    return status;
}
