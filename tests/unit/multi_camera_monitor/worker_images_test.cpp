// The images a worker builds: depth views by element type and the RGB copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "worker_images.h"

namespace {

// Checks that the two image builders turn a raw buffer and a stream_setup into a cv::Mat with
// memory of its own, or into an empty one when the setup or the buffer cannot be used. The setup
// helpers fill in the fields of one stream, and tables of cases drive the parameterized tests. The
// conversion tests compare type and bytes, then overwrite the source and compare again, so a view
// that still shared memory would fail.
stream_setup depth_setup(int32_t type, int32_t width, int32_t height) {
    stream_setup setup;
    setup.depth_type = type;
    setup.depth_width = width;
    setup.depth_height = height;
    return setup;
}

// Takes the whole range from datastart to dataend, which equals the pixels only for a continuous
// matrix that is not a part of a larger one.
std::vector<uint8_t> pixels_of(const cv::Mat& view) {
    return std::vector<uint8_t>(view.datastart, view.dataend);
}

struct depth_case {
    const char* name;
    int32_t type;
    std::vector<double> values;     // one row of source elements
    std::vector<uint8_t> expected;  // the 8-bit view
};

void PrintTo(const depth_case& c, std::ostream* os) {
    *os << c.name;
}

// The source row in the element type under test.
cv::Mat source_row(const depth_case& c) {
    // A header over the case's own doubles, with no copy. The const_cast is needed because the
    // constructor takes a void pointer; the conversion below only reads them.
    cv::Mat row(1, static_cast<int>(c.values.size()), CV_64FC1,
                const_cast<double*>(c.values.data()));
    cv::Mat typed;
    // The type is an OpenCV depth code: 0 is CV_8U, 2 is CV_16U and 5 is CV_32F.
    row.convertTo(typed, c.type);
    return typed;
}

class DepthView : public testing::TestWithParam<depth_case> {};

TEST_P(DepthView, ConvertsByElementTypeIntoNewMemory) {
    cv::Mat source = source_row(GetParam());
    const cv::Mat view =
        make_owned_depth_view(source.data, depth_setup(GetParam().type, source.cols, 1));
    ASSERT_EQ(view.type(), CV_8UC1);
    EXPECT_EQ(pixels_of(view), GetParam().expected);

    // The view owns its pixels: the library's buffer may change under it.
    source.setTo(cv::Scalar(1));
    // This counts most for the u8 case, where no conversion is needed and a bare header over the
    // source would pass the first comparison.
    EXPECT_EQ(pixels_of(view), GetParam().expected);
}

// For u16, 17 / 16 = 1.06 gives 1, 25 / 16 = 1.56 gives 2 and 4079 / 16 = 254.9 gives 255. For
// f32, 2.5 * 255 = 637.5 is held at 255 and -0.5 * 255 at 0.
const depth_case depth_cases[] = {
    {"u8_copied", 0, {0, 7, 128, 255}, {0, 7, 128, 255}},
    // v / 16, rounded to nearest, capped at 255.
    {"u16_scaled_by_one_sixteenth",
     2,
     {0, 16, 17, 25, 4079, 4080, 65535},
     {0, 1, 1, 2, 255, 255, 255}},
    // v * 255, rounded, saturated both ways.
    {"f32_scaled_by_255", 5, {0.0, 0.2, 1.0, 2.5, -0.5, -1.0}, {0, 51, 255, 255, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Types, DepthView, testing::ValuesIn(depth_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct skipped_case {
    const char* name;
    int32_t type;
    int32_t width;
    int32_t height;
    bool buffer;
};

void PrintTo(const skipped_case& c, std::ostream* os) {
    *os << c.name;
}

class DepthViewSkipped : public testing::TestWithParam<skipped_case> {};

TEST_P(DepthViewSkipped, GivesNoView) {
    std::vector<uint8_t> buffer(64, 9);
    const auto& c = GetParam();
    EXPECT_TRUE(make_owned_depth_view(c.buffer ? buffer.data() : nullptr,
                                      depth_setup(c.type, c.width, c.height))
                    .empty());
}

// Each case spoils one input. 10 has the low three bits of 2, so code that masked the type down to
// its depth would wrongly take it for u16.
const skipped_case skipped_cases[] = {
    {"type_1", 1, 4, 2, true},
    {"type_3", 3, 4, 2, true},
    {"type_6", 6, 4, 2, true},
    {"type_minus_1", -1, 4, 2, true},
    {"type_10_not_masked", 10, 4, 2, true},
    {"null_buffer", 2, 4, 2, false},
    {"zero_width", 2, 0, 2, true},
    {"negative_height", 2, 4, -1, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DepthViewSkipped, testing::ValuesIn(skipped_cases),
                         [](const auto& info) { return std::string(info.param.name); });

stream_setup rgb_setup(int32_t type, int32_t channels, int32_t width, int32_t height) {
    stream_setup setup;
    setup.rgb_type = type;
    setup.rgb_channels = channels;
    setup.rgb_width = width;
    setup.rgb_height = height;
    return setup;
}

struct rgb_case {
    const char* name;
    int32_t type;
    int32_t channels;
    int expected_cv_type;  // -1: no image
};

void PrintTo(const rgb_case& c, std::ostream* os) {
    *os << c.name;
}

class RgbCopy : public testing::TestWithParam<rgb_case> {};

TEST_P(RgbCopy, IsAnUnconvertedDeepCopyOfTheBuffersType) {
    const auto& c = GetParam();
    std::vector<uint8_t> buffer(3 * 2 * 4 * 4 * 4);  // room for 3x2 of up to 4 x 32-bit
    for (size_t i = 0; i < buffer.size(); ++i) {
        // Because 7 is odd, the values repeat only after 256 bytes, so swapped channels or shifted
        // rows change the bytes compared below.
        buffer[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Width 3 and height 2 differ, so an image with the two swapped fails the rows and cols
    // checks.
    const cv::Mat copy = make_owned_rgb_copy(buffer.data(), rgb_setup(c.type, c.channels, 3, 2));
    if (c.expected_cv_type < 0) {
        EXPECT_TRUE(copy.empty());
        return;
    }
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.type(), c.expected_cv_type);
    EXPECT_EQ(copy.rows, 2);
    EXPECT_EQ(copy.cols, 3);
    // For u16 with three channels this is 6 pixels of 6 bytes, 36 bytes.
    const size_t bytes = copy.total() * copy.elemSize();
    std::vector<uint8_t> before(buffer.begin(), buffer.begin() + bytes);
    EXPECT_EQ(std::memcmp(copy.data, before.data(), bytes), 0);
    // No channel reordering and no sharing: changing the source leaves the copy.
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(std::memcmp(copy.data, before.data(), bytes), 0);
}

// CV_CN_MAX + 1 is one channel more than an OpenCV type code can hold, so it must be refused
// before a type is made from it.
const rgb_case rgb_cases[] = {
    {"u8_three_channels", 0, 3, CV_8UC3},
    {"u16_three_channels", 2, 3, CV_16UC3},
    {"f32_one_channel", 5, 1, CV_32FC1},
    {"u8_four_channels", 0, 4, CV_8UC4},
    {"type_1_skipped", 1, 3, -1},
    {"zero_channels_skipped", 0, 0, -1},
    {"too_many_channels_skipped", 0, CV_CN_MAX + 1, -1},
};

INSTANTIATE_TEST_SUITE_P(Types, RgbCopy, testing::ValuesIn(rgb_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call has one unusable input: a missing buffer with a good 2x2 setup, then a good buffer
// with width 0, then one with height -4.
TEST(RgbCopySize, NonPositiveSizeOrNullBufferGivesNoImage) {
    std::vector<uint8_t> buffer(64, 1);
    EXPECT_TRUE(make_owned_rgb_copy(nullptr, rgb_setup(0, 3, 2, 2)).empty());
    EXPECT_TRUE(make_owned_rgb_copy(buffer.data(), rgb_setup(0, 3, 0, 2)).empty());
    EXPECT_TRUE(make_owned_rgb_copy(buffer.data(), rgb_setup(0, 3, 2, -4)).empty());
}

}  // namespace
