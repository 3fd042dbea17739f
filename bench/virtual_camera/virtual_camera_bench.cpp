// Unpaced 640x480 depth + amplitude + RGB frames fetched the way the polling
// programs fetch them (TQ_CMD_GET_NEW_FRAME, then TQ_PTR_FRAME_DATA), against
// a baseline that copies the same bytes with memcpy in the same run.
#include "frame_fetch.h"
#include "library.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void start_camera(bool strict) {
    vcam::library_options options;
    options.scenario_json = R"({"cameras": [ {"fps": 0} ]})";
    options.strict = strict;
    vcam::restart(options);
}

void BM_frame_fetch(benchmark::State& state) {
    start_camera(false);
    bench::fetch_frames(state);
}
void BM_frame_fetch_strict(benchmark::State& state) {
    start_camera(true);
    bench::fetch_frames(state);
}

// Baseline: what copying one frame's bytes costs on this machine.
void BM_memcpy_frame_baseline(benchmark::State& state) {
    bench::memcpy_frame_baseline(state);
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
