// Speed of the virtual camera's content. Each renderer is measured beside a
// memcpy of the bytes it produces, in the same run, and the ratios are printed
// at the end: a ratio near 1 means the renderer costs about as much as copying
// its output once. Every iteration renders a new frame time, so nothing is
// served from the per-frame cache of a previous iteration.
#include "content.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr double frame_period = 1.0 / 30.0;
const vcam::stream_shape depth_shape{width, height, 2, 1};
const vcam::stream_shape rgb_shape{width, height, 0, 3};
const std::size_t frame_bytes = 2 * vcam::image_bytes(depth_shape) + vcam::image_bytes(rgb_shape);
const std::size_t xyz_bytes = std::size_t(width) * height * 3 * sizeof(float);
// Points of a typical frame: every pixel but the rows above the wall.
const std::size_t cloud_bytes = [] {
    std::vector<TqCloudPoint> cloud;
    vcam::render_point_cloud(0.0, 0, width, height, cloud);
    return cloud.size() * sizeof(TqCloudPoint);
}();

void copy_bytes(benchmark::State& state, std::size_t bytes) {
    std::vector<unsigned char> from(bytes, 1);
    std::vector<unsigned char> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void memcpy_frame(benchmark::State& state) {
    copy_bytes(state, frame_bytes);
}
void memcpy_xyz(benchmark::State& state) {
    copy_bytes(state, xyz_bytes);
}
void memcpy_cloud(benchmark::State& state) {
    copy_bytes(state, cloud_bytes);
}

// Depth, amplitude and RGB of one frame: what the library makes per frame.
void render_frame(benchmark::State& state) {
    std::vector<unsigned char> depth(vcam::image_bytes(depth_shape));
    std::vector<unsigned char> amplitude(depth.size());
    std::vector<unsigned char> rgb(vcam::image_bytes(rgb_shape));
    double t = 0.0;
    for (auto _ : state) {
        vcam::render_depth(t, 0, depth_shape, depth.data());
        vcam::render_amplitude(t, 0, depth_shape, amplitude.data());
        vcam::render_rgb(t, 0, rgb_shape, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
        t += frame_period;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame_bytes));
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Depth alone, with the box worked out anew for every frame.
void render_depth_only(benchmark::State& state) {
    std::vector<unsigned char> depth(vcam::image_bytes(depth_shape));
    double t = 0.0;
    for (auto _ : state) {
        vcam::render_depth(t, 0, depth_shape, depth.data());
        benchmark::DoNotOptimize(depth.data());
        benchmark::ClobberMemory();
        t += frame_period;
    }
}

// A float depth image: the element-type conversion path.
void render_depth_float(benchmark::State& state) {
    const vcam::stream_shape shape{width, height, 5, 1};
    std::vector<unsigned char> depth(vcam::image_bytes(shape));
    double t = 0.0;
    for (auto _ : state) {
        vcam::render_depth(t, 0, shape, depth.data());
        benchmark::DoNotOptimize(depth.data());
        benchmark::ClobberMemory();
        t += frame_period;
    }
}

void render_xyz(benchmark::State& state) {
    std::vector<float> xyz(std::size_t(width) * height * 3);
    double t = 0.0;
    for (auto _ : state) {
        vcam::render_xyz(t, 0, width, height, xyz.data());
        benchmark::DoNotOptimize(xyz.data());
        benchmark::ClobberMemory();
        t += frame_period;
    }
}

void render_point_cloud(benchmark::State& state) {
    std::vector<TqCloudPoint> cloud;
    double t = 0.0;
    for (auto _ : state) {
        vcam::render_point_cloud(t, 0, width, height, cloud);
        benchmark::DoNotOptimize(cloud.data());
        benchmark::ClobberMemory();
        t += frame_period;
    }
}

void compute_obstacles(benchmark::State& state) {
    vcam::obstacle_result result;
    double t = 0.0;
    for (auto _ : state) {
        vcam::compute_obstacles(t, 0, result);
        benchmark::DoNotOptimize(result.output.number_box);
        t += frame_period;
    }
}

BENCHMARK(memcpy_frame);
BENCHMARK(render_frame);
BENCHMARK(render_depth_only);
BENCHMARK(render_depth_float);
BENCHMARK(memcpy_xyz);
BENCHMARK(render_xyz);
BENCHMARK(memcpy_cloud);
BENCHMARK(render_point_cloud);
BENCHMARK(compute_obstacles);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Processor time: the machine may be shared, and waiting is not work.
                seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        struct pair {
            const char* subject;
            const char* baseline;
        };
        static constexpr pair pairs[] = {
            {"render_frame", "memcpy_frame"},       {"render_depth_only", "memcpy_frame"},
            {"render_depth_float", "memcpy_frame"}, {"render_xyz", "memcpy_xyz"},
            {"render_point_cloud", "memcpy_cloud"}, {"compute_obstacles", "memcpy_frame"},
        };
        std::printf(
            "\nProcessor time per iteration as a multiple of its memcpy baseline (same run):\n");
        for (const pair& p : pairs) {
            const auto subject = seconds_.find(p.subject);
            const auto baseline = seconds_.find(p.baseline);
            if (subject != seconds_.end() && baseline != seconds_.end() && baseline->second > 0) {
                std::printf("  %-20s / %-13s = %6.2f\n", p.subject, p.baseline,
                            subject->second / baseline->second);
            }
        }
        std::printf(
            "(memcpy_frame copies %zu bytes: 16-bit depth and amplitude and 8-bit RGB "
            "of %dx%d)\n",
            frame_bytes, width, height);
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
