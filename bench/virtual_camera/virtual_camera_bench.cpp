// Unpaced 640x480 depth + amplitude + RGB frames fetched the way the polling
// programs fetch them (TQ_CMD_GET_NEW_FRAME, then TQ_PTR_FRAME_DATA), against
// a baseline that copies the same bytes with memcpy in the same run.
#include "library.h"

#include <TqCameraApi.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t frame_bytes = 640 * 480 * 2 + 640 * 480 * 2 + 640 * 480 * 3;

void start_camera(bool strict) {
    vcam::library_options options;
    options.scenario_json = R"({"cameras": [ {"fps": 0} ]})";
    options.strict = strict;
    vcam::restart(options);
}

void fetch_frames(benchmark::State& state, bool strict) {
    start_camera(strict);
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &info) != 0 || DcStartStream(handle) != 0) {
        state.SkipWithError("camera did not open");
        return;
    }
    uint64_t checksum = 0;
    for (auto _ : state) {
        if (DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) != 0) {
            state.SkipWithError("frame request failed");
            break;
        }
        void* p = nullptr;
        DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &p);
        const auto* frame = static_cast<const TqFrameData*>(p);
        // Touch each stream so the frame is really there.
        checksum += *static_cast<const uint8_t*>(frame->depth_data.frame_data) +
                    *static_cast<const uint8_t*>(frame->amp_data.frame_data) +
                    *static_cast<const uint8_t*>(frame->rgb_data.frame_data);
        benchmark::DoNotOptimize(checksum);
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    DcCloseDevice(handle);
    vcam::restart(vcam::library_options{});
}

void BM_frame_fetch(benchmark::State& state) {
    fetch_frames(state, false);
}
void BM_frame_fetch_strict(benchmark::State& state) {
    fetch_frames(state, true);
}

// Baseline: what copying one frame's bytes costs on this machine.
void BM_memcpy_frame_baseline(benchmark::State& state) {
    std::vector<unsigned char> from(frame_bytes, 1), to(frame_bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), frame_bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// For reference: drawing the three images of a new scene time, which the
// library does at most 100 times per second of scene time.
void BM_render_frame_images(benchmark::State& state) {
    std::vector<unsigned char> depth(640 * 480 * 2), amp(640 * 480 * 2), rgb(640 * 480 * 3);
    const vcam::stream_shape mono{640, 480, 2, 1};
    const vcam::stream_shape colour{640, 480, 0, 3};
    double t = 0.0;
    for (auto _ : state) {
        t += 0.01;
        vcam::render_depth(t, 0, mono, depth.data());
        vcam::render_amplitude(t, 0, mono, amp.data());
        vcam::render_rgb(t, 0, colour, rgb.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_memcpy_frame_baseline)->UseRealTime();
BENCHMARK(BM_render_frame_images)->UseRealTime();
BENCHMARK(BM_frame_fetch)->UseRealTime();
BENCHMARK(BM_frame_fetch_strict)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
