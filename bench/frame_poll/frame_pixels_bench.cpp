// Per-frame pixel work of frame_poll on three 640x480 streams: keep a copy of
// depth, amplitude and RGB, build the depth view (1/16, JET) and the amplitude
// view (1/8, JET). Window calls are left out: they cost the same either way.
//
// Three ways side by side in one run:
//   product   frame_poll's own path: the support functions with buffers
//             reused from frame to frame (frame_images);
//   baseline  the same operations written by hand with reused buffers;
//   fresh     the same operations allocating every image anew each frame.
// After the run the ratios against the baseline are printed; the program fails
// when the product's path costs more than 1.5 times the baseline.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "frame_poll.h"
#include "stream_image.h"
#include "views.h"

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr double allowed_ratio = 1.5;

// One frame's library buffers with a deterministic scene-like content: a depth
// ramp across the image, amplitude falling with depth, a colour gradient.
struct library_frame {
    std::vector<uint16_t> depth = std::vector<uint16_t>(width * height);
    std::vector<uint16_t> amp = std::vector<uint16_t>(width * height);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(width * height * 3);
    TqStreamFrame depth_stream{};
    TqStreamFrame amp_stream{};
    TqStreamFrame rgb_stream{};

    library_frame() {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int i = y * width + x;
                depth[i] = static_cast<uint16_t>(500 + 7 * x + 3 * y);
                amp[i] = static_cast<uint16_t>(2040 - (depth[i] >> 3) % 2040);
                rgb[3 * i] = static_cast<uint8_t>(x);
                rgb[3 * i + 1] = static_cast<uint8_t>(y);
                rgb[3 * i + 2] = static_cast<uint8_t>(x ^ y);
            }
        }
        depth_stream = stream(TQ_ELEMENT_16U, 1, depth.data());
        amp_stream = stream(TQ_ELEMENT_16U, 1, amp.data());
        rgb_stream = stream(TQ_ELEMENT_8U, 3, rgb.data());
    }

    static TqStreamFrame stream(int32_t type, int32_t channels, void* data) {
        TqStreamFrame s{};
        s.frame_type = type;
        s.width = width;
        s.height = height;
        s.channels = channels;
        s.frame_data = data;
        return s;
    }
};

const library_frame& frame() {
    static const library_frame shared;
    return shared;
}

void product(benchmark::State& state) {
    const library_frame& f = frame();
    frame_images images;
    for (auto _ : state) {
        keep_stream_image(f.depth_stream, images.depth);
        keep_stream_image(f.amp_stream, images.amp);
        keep_stream_image(f.rgb_stream, images.rgb);
        benchmark::DoNotOptimize(make_depth_view(images.depth, images.views).data);
        benchmark::DoNotOptimize(make_coloured_amp_view(images.amp, images.views).data);
        benchmark::ClobberMemory();
    }
}

void baseline(benchmark::State& state) {
    const library_frame& f = frame();
    cv::Mat depth, amp, rgb, depth_8bit, depth_colour, amp_8bit, amp_colour;
    for (auto _ : state) {
        cv::Mat(height, width, CV_16UC1, f.depth_stream.frame_data).copyTo(depth);
        cv::Mat(height, width, CV_16UC1, f.amp_stream.frame_data).copyTo(amp);
        cv::Mat(height, width, CV_8UC3, f.rgb_stream.frame_data).copyTo(rgb);
        depth.convertTo(depth_8bit, CV_8U, 0.0625, 0);
        cv::applyColorMap(depth_8bit, depth_colour, cv::COLORMAP_JET);
        amp.convertTo(amp_8bit, CV_8U, 0.125, 0);
        cv::applyColorMap(amp_8bit, amp_colour, cv::COLORMAP_JET);
        benchmark::DoNotOptimize(depth_colour.data);
        benchmark::DoNotOptimize(amp_colour.data);
        benchmark::DoNotOptimize(rgb.data);
        benchmark::ClobberMemory();
    }
}

void fresh(benchmark::State& state) {
    const library_frame& f = frame();
    for (auto _ : state) {
        const cv::Mat depth = cv::Mat(height, width, CV_16UC1, f.depth_stream.frame_data).clone();
        const cv::Mat amp = cv::Mat(height, width, CV_16UC1, f.amp_stream.frame_data).clone();
        const cv::Mat rgb = cv::Mat(height, width, CV_8UC3, f.rgb_stream.frame_data).clone();
        cv::Mat depth_8bit, depth_colour, amp_8bit, amp_colour;
        depth.convertTo(depth_8bit, CV_8U, 0.0625, 0);
        cv::applyColorMap(depth_8bit, depth_colour, cv::COLORMAP_JET);
        amp.convertTo(amp_8bit, CV_8U, 0.125, 0);
        cv::applyColorMap(amp_8bit, amp_colour, cv::COLORMAP_JET);
        benchmark::DoNotOptimize(depth_colour.data);
        benchmark::DoNotOptimize(amp_colour.data);
        benchmark::DoNotOptimize(rgb.data);
        benchmark::ClobberMemory();
    }
}

// Keeps the CPU time per iteration of every run (the mean when repeated),
// while the console reporter prints as usual.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so logs and CTest output stay plain text.
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    std::map<std::string, double> cpu_ns;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool repeated = run.repetitions > 1;
            const bool is_mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((!repeated && run.run_type == Run::RT_Iteration) || is_mean) {
                cpu_ns[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // One thread for the image library, as the single frame thread of the
    // program sees it on a busy machine; keeps the three ways comparable.
    cv::setNumThreads(1);
    benchmark::RegisterBenchmark("frame_pixels/baseline_reused", baseline)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("frame_pixels/product_reused", product)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("frame_pixels/fresh_allocation", fresh)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double base = reporter.cpu_ns["frame_pixels/baseline_reused"];
    const double prod = reporter.cpu_ns["frame_pixels/product_reused"];
    const double alloc = reporter.cpu_ns["frame_pixels/fresh_allocation"];
    if (base <= 0 || prod <= 0 || alloc <= 0) {
        std::printf("ratios: not all three ways ran\n");
        return 0;  // a filtered run: nothing to compare
    }
    std::printf("ratio product_reused / baseline_reused:   %.3f (allowed %.2f)\n", prod / base,
                allowed_ratio);
    std::printf("ratio fresh_allocation / baseline_reused: %.3f\n", alloc / base);
    std::printf("ratio fresh_allocation / product_reused:  %.3f\n", alloc / prod);
    return prod / base <= allowed_ratio ? 0 : 1;
}
