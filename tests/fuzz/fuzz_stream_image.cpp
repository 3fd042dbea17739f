// Fuzzes the stream-image builder and the depth and amplitude views with
// arbitrary stream descriptors: any element type code, channel count and size,
// over a buffer exactly as large as the descriptor says (so a read past the
// stream's last pixel is caught), or no buffer at all.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "stream_image.h"
#include "views.h"

namespace {

// Largest stream laid over a real buffer; larger descriptors cannot be honoured
// by any buffer this harness could hand out, so they only exercise the type rule.
constexpr uint64_t max_stream_bytes = 1u << 20;

// A size that is mostly small and sometimes any value at all.
int32_t consume_extent(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) {
        return input.ConsumeIntegralInRange<int32_t>(-2, 96);
    }
    return input.ConsumeIntegral<int32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    TqStreamFrame stream{};
    stream.frame_type = input.ConsumeIntegral<int32_t>();
    stream.width = consume_extent(input);
    stream.height = consume_extent(input);
    stream.channels = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 5)
                                          : input.ConsumeIntegral<int32_t>();
    const bool with_buffer = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    const bool colour_amplitude = input.ConsumeBool();

    const int type = stream_image_type(stream);
    const bool usable_channels = stream.channels >= 1 && stream.channels <= CV_CN_MAX;
    FUZZ_CHECK((type >= 0) == usable_channels);
    if (type >= 0) {
        FUZZ_CHECK(CV_MAT_DEPTH(type) == (stream.frame_type & 7));
        FUZZ_CHECK(CV_MAT_CN(type) == stream.channels);
    }

    std::vector<uint8_t> pixels;
    const bool usable = with_buffer && type >= 0 && stream.width > 0 && stream.height > 0;
    if (usable) {
        const uint64_t bytes = static_cast<uint64_t>(stream.width) *
                               static_cast<uint64_t>(stream.height) * CV_ELEM_SIZE(type);
        if (bytes > max_stream_bytes) {
            return 0;
        }
        // Exactly the stream's bytes, filled from the rest of the input.
        pixels.resize(bytes);
        const std::vector<uint8_t> fill = input.ConsumeRemainingBytes<uint8_t>();
        for (size_t i = 0; i < pixels.size() && !fill.empty(); ++i) {
            pixels[i] = fill[i % fill.size()];
        }
        stream.frame_data = pixels.data();
    } else if (with_buffer) {
        // A descriptor the builder must refuse: it may not touch the pixels.
        stream.frame_data = nullptr;
    }

    const cv::Mat borrowed = borrow_stream_image(stream);
    FUZZ_CHECK(borrowed.empty() == !usable);
    if (!borrowed.empty()) {
        // Laid over the library's pixels, never a copy.
        FUZZ_CHECK(borrowed.data == pixels.data());
        FUZZ_CHECK(borrowed.rows == stream.height && borrowed.cols == stream.width);
        FUZZ_CHECK(borrowed.type() == type && borrowed.isContinuous());
    }

    cv::Mat kept;
    const bool was_kept = keep_stream_image(stream, kept);
    FUZZ_CHECK(was_kept == usable);
    if (was_kept) {
        FUZZ_CHECK(kept.data != pixels.data());
        FUZZ_CHECK(kept.total() * kept.elemSize() == pixels.size());
        FUZZ_CHECK(std::memcmp(kept.data, pixels.data(), pixels.size()) == 0);
    }

    view_buffers buffers;
    const cv::Mat depth_view = make_depth_view(borrowed, buffers);
    if (!depth_view.empty()) {
        FUZZ_CHECK(depth_view.type() == CV_8UC3);
        FUZZ_CHECK(depth_view.rows == stream.height && depth_view.cols == stream.width);
    }
    const cv::Mat amp_view = colour_amplitude ? make_coloured_amp_view(borrowed, buffers)
                                              : make_amp_view(borrowed, buffers);
    if (!amp_view.empty()) {
        FUZZ_CHECK(amp_view.rows == stream.height && amp_view.cols == stream.width);
        if (borrowed.type() == CV_16UC1 || colour_amplitude) {
            // A new 8-bit image, never the library's buffer.
            FUZZ_CHECK(amp_view.data != pixels.data());
        }
    }
    // The views must survive the library buffer going away.
    pixels.assign(pixels.size(), 0xA5);
    return 0;
}
