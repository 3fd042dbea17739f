// Fuzzes the monitor's own image builders (the 8-bit depth view and the RGB
// copy) with any stream set-up the library could report: element types,
// channel counts and sizes of every value. A set-up the builder accepts gets a
// buffer of exactly the bytes it describes, so a read past it is caught; one it
// must refuse gets a one-byte buffer it may not read beyond. Every image made
// must own its pixels.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "worker_images.h"

namespace {

constexpr uint64_t max_buffer_bytes = 1u << 20;

int32_t consume_extent(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 80)
                               : input.ConsumeIntegral<int32_t>();
}

int32_t consume_type(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 8)
                               : input.ConsumeIntegral<int32_t>();
}

bool handled(int32_t type) {
    return type == 0 || type == 2 || type == 5;
}

uint64_t element_bytes(int32_t type) {
    return type == 0 ? 1 : type == 2 ? 2 : 4;
}

// Pixels for a buffer of `bytes` bytes, filled from the input.
std::vector<uint8_t> consume_pixels(FuzzedDataProvider& input, uint64_t bytes) {
    std::vector<uint8_t> pixels(bytes);
    const std::string fill = input.ConsumeRandomLengthString(256);
    for (size_t i = 0; i < pixels.size() && !fill.empty(); ++i) {
        pixels[i] = static_cast<uint8_t>(fill[i % fill.size()]);
    }
    return pixels;
}

bool owns_its_pixels(const cv::Mat& image, const std::vector<uint8_t>& buffer) {
    const uint8_t* begin = buffer.data();
    return image.data < begin || image.data >= begin + buffer.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    stream_setup setup;
    setup.depth_width = consume_extent(input);
    setup.depth_height = consume_extent(input);
    setup.depth_type = consume_type(input);
    setup.rgb_width = consume_extent(input);
    setup.rgb_height = consume_extent(input);
    setup.rgb_type = consume_type(input);
    setup.rgb_channels = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 5)
                                             : input.ConsumeIntegral<int32_t>();
    const bool null_buffers = input.ConsumeIntegralInRange<int>(0, 7) == 0;

    // Depth: one channel of the depth element type.
    const bool depth_usable =
        handled(setup.depth_type) && setup.depth_width > 0 && setup.depth_height > 0;
    uint64_t depth_bytes = 1;
    if (depth_usable) {
        depth_bytes = static_cast<uint64_t>(setup.depth_width) *
                      static_cast<uint64_t>(setup.depth_height) * element_bytes(setup.depth_type);
    }
    if (depth_bytes <= max_buffer_bytes) {
        std::vector<uint8_t> depth = consume_pixels(input, depth_bytes);
        const cv::Mat view = make_owned_depth_view(null_buffers ? nullptr : depth.data(), setup);
        FUZZ_CHECK(view.empty() == (!depth_usable || null_buffers));
        if (!view.empty()) {
            FUZZ_CHECK(view.type() == CV_8UC1);
            FUZZ_CHECK(view.rows == setup.depth_height && view.cols == setup.depth_width);
            FUZZ_CHECK(owns_its_pixels(view, depth));
        }
    }

    // RGB: the RGB element type with the channel count.
    const bool rgb_usable = handled(setup.rgb_type) && setup.rgb_width > 0 &&
                            setup.rgb_height > 0 && setup.rgb_channels >= 1 &&
                            setup.rgb_channels <= CV_CN_MAX;
    uint64_t rgb_bytes = 1;
    if (rgb_usable) {
        rgb_bytes = static_cast<uint64_t>(setup.rgb_width) *
                    static_cast<uint64_t>(setup.rgb_height) *
                    static_cast<uint64_t>(setup.rgb_channels) * element_bytes(setup.rgb_type);
    }
    if (rgb_bytes <= max_buffer_bytes) {
        std::vector<uint8_t> rgb = consume_pixels(input, rgb_bytes);
        const cv::Mat copy = make_owned_rgb_copy(null_buffers ? nullptr : rgb.data(), setup);
        FUZZ_CHECK(copy.empty() == (!rgb_usable || null_buffers));
        if (!copy.empty()) {
            FUZZ_CHECK(copy.type() == CV_MAKETYPE(setup.rgb_type, setup.rgb_channels));
            FUZZ_CHECK(owns_its_pixels(copy, rgb));
            FUZZ_CHECK(copy.isContinuous() && copy.total() * copy.elemSize() == rgb.size());
            FUZZ_CHECK(std::memcmp(copy.data, rgb.data(), rgb.size()) == 0);
        }
    }
    return 0;
}
