// Formatting one obstacle record with 10 points and 10 boxes, the most a record
// can print. The baselines format the same fields and numbers with snprintf
// into one buffer, and with a classic-locale ostringstream, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "obstacle_output.h"

namespace {

// Times three ways of turning the same obstacle record into text: the program's own formatter, a
// chain of snprintf calls and an ostringstream. Each benchmark builds its own record before its
// timed loop, so only the formatting and the creation of the resulting string are measured. Each
// reports the length of its last text as a "bytes" counter, which lets the output sizes be
// compared beside the times. The record's output struct points into the record's own vectors, so
// they must outlive every use of it, and a copied record would still point at the original's
// elements.
struct full_record {
    std::vector<TqObstaclePoint> points = std::vector<TqObstaclePoint>(10);
    std::vector<TqObstacleBox> boxes = std::vector<TqObstacleBox>(10);
    TqObstacleOutput output{};

    full_record() {
        // Fixed, varied values: fractions, negatives and large numbers.
        for (int i = 0; i < 10; ++i) {
            const float f = static_cast<float>(i);
            // At i = 9 this gives x 0.607, y 7.25, z 123.4567, r 225 and g 30. The colour
            // expressions stay within 0 to 255 for all ten points, so the casts lose nothing.
            points[i] = TqObstaclePoint{0.123f * f - 0.5f,
                                        -1.75f + f,
                                        1234.567f / (f + 1.0f),
                                        static_cast<uint8_t>(25 * i),
                                        static_cast<uint8_t>(255 - 25 * i),
                                        128,
                                        0};
            TqObstacleBox& box = boxes[i];
            box.width = 0.5f + 0.01f * f;
            box.height = 0.25f * f;
            box.depth = 2.0f / (f + 1.0f);
            box.center[0] = 0.1f * f;
            box.center[1] = -0.2f * f;
            box.center[2] = 1.5f + f;
            box.type_idx = i % 4;
            // The first box gets -1, so a negative id is formatted too; the others get 1001 to
            // 1009.
            box.prev_id = i == 0 ? -1 : 1000 + i;
            box.box_2d_x_min = 10.0f * f;
            box.box_2d_y_min = 20.5f + f;
            box.box_2d_x_max = 110.25f + f;
            box.box_2d_y_max = 220.0f + 3.0f * f;
            std::strcpy(box.type_name, "pallet_jack");
            // Must stay equal to the length of the string copied above, because the number is
            // printed as a field of its own.
            box.type_name_len = 11;
        }
        output.groundPlane.a = 0.0123f;
        // Both counts must match the vector sizes; the baselines loop to a literal 10 and don't
        // read them.
        output.number_3d = 10;
        output.number_box = 10;
        output.cloud_data = points.data();
        output.obstacle_data = boxes.data();
    }
};

void format_record(benchmark::State& state) {
    const full_record record;
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = format_obstacle_output(&record.output, TQ_ALGORITHM_MODE_OBSTACLE);
        bytes = text.size();
        // Keeps the compiler from discarding the string as unused.
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(format_record);

// The same fields and numbers through snprintf's %g (six significant digits).
void snprintf_baseline(benchmark::State& state) {
    const full_record record;
    size_t bytes = 0;
    for (auto _ : state) {
        // Allocated and zero-filled in every iteration, so that cost is part of the measured time.
        // The whole text must fit, since snprintf returns the full length even when it truncates.
        std::string text(16384, '\0');
        char* at = text.data();
        char* const end = at + text.size();
        const TqObstacleOutput& out = record.output;
        // The returned length leaves out the terminating null, so the next call starts on that
        // null and overwrites it. With %g, a value such as 1234.567 comes out as 1234.57.
        at += std::snprintf(at, end - at, " groundPlane.a:%g number_3d:%u number_box:%u\n",
                            out.groundPlane.a, out.number_3d, out.number_box);
        at += std::snprintf(at, end - at, " cloud data ");
        for (unsigned i = 0; i < 10; ++i) {
            const TqObstaclePoint& p = out.cloud_data[i];
            at += std::snprintf(at, end - at, "index:%u x:%g y:%g z:%g r:%u g:%u b:%u", i, p.x, p.y,
                                p.z, unsigned{p.r}, unsigned{p.g}, unsigned{p.b});
        }
        at += std::snprintf(at, end - at, " obstacle data ");
        for (unsigned j = 0; j < 10; ++j) {
            const TqObstacleBox& b = out.obstacle_data[j];
            // The precision given to %.*s ends the name at its null or after 1540 bytes, whichever
            // comes first; here it is 11.
            at +=
                std::snprintf(at, end - at,
                              "index:%u width:%g height:%g depth:%g center:%g %g %g type_idx:%d"
                              " prev_id:%lld box_2d_x_min:%g box_2d_y_min:%g box_2d_x_max:%g"
                              " box_2d_y_max:%g type_name_len:%d type_name:%.*s",
                              j, b.width, b.height, b.depth, b.center[0], b.center[1], b.center[2],
                              b.type_idx, static_cast<long long>(b.prev_id), b.box_2d_x_min,
                              b.box_2d_y_min, b.box_2d_x_max, b.box_2d_y_max, b.type_name_len,
                              static_cast<int>(strnlen(b.type_name, 1540)), b.type_name);
        }
        at += std::snprintf(at, end - at, "\n");
        // Cuts off the unused tail, so the size counts only the formatted characters.
        text.resize(at - text.data());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(snprintf_baseline);

// The same text through an ostringstream in the classic locale.
void ostringstream_baseline(benchmark::State& state) {
    const full_record record;
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        // Keeps a different global locale from changing the decimal point or grouping digits. The
        // stream's default precision of six matches %g.
        out.imbue(std::locale::classic());
        const TqObstacleOutput& o = record.output;
        out << " groundPlane.a:" << o.groundPlane.a << " number_3d:" << o.number_3d
            << " number_box:" << o.number_box << '\n'
            << " cloud data ";
        for (unsigned i = 0; i < 10; ++i) {
            const TqObstaclePoint& p = o.cloud_data[i];
            // Without the conversion to unsigned, the stream would print the 8-bit colours as
            // characters instead of numbers.
            out << "index:" << i << " x:" << p.x << " y:" << p.y << " z:" << p.z
                << " r:" << unsigned{p.r} << " g:" << unsigned{p.g} << " b:" << unsigned{p.b};
        }
        out << " obstacle data ";
        for (unsigned j = 0; j < 10; ++j) {
            const TqObstacleBox& b = o.obstacle_data[j];
            // The name is inserted up to its null terminator; type_name_len is printed but doesn't
            // limit it.
            out << "index:" << j << " width:" << b.width << " height:" << b.height
                << " depth:" << b.depth << " center:" << b.center[0] << " " << b.center[1] << " "
                << b.center[2] << " type_idx:" << b.type_idx << " prev_id:" << b.prev_id
                << " box_2d_x_min:" << b.box_2d_x_min << " box_2d_y_min:" << b.box_2d_y_min
                << " box_2d_x_max:" << b.box_2d_x_max << " box_2d_y_max:" << b.box_2d_y_max
                << " type_name_len:" << b.type_name_len << " type_name:" << b.type_name;
        }
        out << '\n';
        // From C++20 on, calling str() on an rvalue stream can move the text out instead of
        // copying it. The stream isn't used again in this iteration.
        std::string text = std::move(out).str();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ostringstream_baseline);

}  // namespace

BENCHMARK_MAIN();
