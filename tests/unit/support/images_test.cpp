// Stream images and the depth and amplitude views: element types, ownership of
// the pixels, and the pixel values a person sees.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "stream_image.h"
#include "views.h"

namespace {

// Members not set here are zero. The pixel pointer is only borrowed, so the caller's buffer must
// outlive the use of the stream.
TqStreamFrame stream_of(int32_t frame_type, int32_t width, int32_t height, int32_t channels,
                        void* data) {
    TqStreamFrame stream{};
    stream.frame_type = frame_type;
    stream.width = width;
    stream.height = height;
    stream.channels = channels;
    stream.frame_data = data;
    return stream;
}

// Size and type are compared first because cv::norm throws on images that do not match. NORM_INF
// is the largest single difference, so 0 means that every element is equal.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// An OpenCV type is the depth plus 8 for each channel after the first: 8-bit with 3 channels gives
// 0 + 2 * 8 = 16. Frame type 10 is 1010 in binary, whose low three bits give 2. At 513 channels
// the count would spill out of its bits in the type, so -1 is expected instead.
TEST(stream_image_type, follows_the_low_three_bits_and_the_channel_count) {
    struct {
        int32_t frame_type;
        int32_t channels;
        int expected;
    } const cases[] = {
        {0, 3, 16},  // 8-bit RGB: CV_8UC3
        {2, 1, 2},   // 16-bit depth: CV_16UC1
        {10, 1, 2},  // only the low 3 bits count
        {5, 1, CV_32FC1},
        {0, 1, CV_8UC1},
        {2, 0, -1},  // no channels
        {2, -1, -1},
        {0, CV_CN_MAX, CV_MAKETYPE(0, CV_CN_MAX)},
        {0, CV_CN_MAX + 1, -1},  // 513: more than the image library can hold
    };
    for (const auto& c : cases) {
        // The buffer is null throughout, so the type must come from the description alone.
        const TqStreamFrame stream = stream_of(c.frame_type, 4, 4, c.channels, nullptr);
        EXPECT_EQ(stream_image_type(stream), c.expected)
            << "frame_type " << c.frame_type << " channels " << c.channels;
    }
}

TEST(stream_image, unusable_streams_give_no_image_and_leave_the_kept_one_alone) {
    uint16_t pixels[16] = {};
    struct {
        const char* name;
        TqStreamFrame stream;
    } const cases[] = {
        {"absent", stream_of(2, 4, 4, 1, nullptr)},
        {"zero_width", stream_of(2, 0, 4, 1, pixels)},
        {"zero_height", stream_of(2, 4, 0, 1, pixels)},
        {"negative_width", stream_of(2, -4, 4, 1, pixels)},
        {"negative_height", stream_of(2, 4, -1, 1, pixels)},
        {"no_channels", stream_of(2, 4, 4, 0, pixels)},
        {"too_many_channels", stream_of(2, 4, 4, 513, pixels)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(borrow_stream_image(c.stream).empty()) << c.name;
        // The kept image differs from the streams in size and type, so overwriting it would show
        // as a new buffer, and the last pixel checks that the contents survived too.
        cv::Mat kept(2, 3, CV_8UC1, cv::Scalar(7));
        const uchar* before = kept.data;
        EXPECT_FALSE(keep_stream_image(c.stream, kept)) << c.name;
        EXPECT_EQ(kept.data, before) << c.name;
        EXPECT_EQ(kept.at<uchar>(1, 2), 7) << c.name;
    }
}

TEST(stream_image, borrowed_image_lies_over_the_buffer_and_kept_image_owns_a_copy) {
    // Width and height differ so that swapping them is noticed, and each pixel has its own value,
    // so a wrong row stride is noticed as well.
    std::vector<uint16_t> pixels(6 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint16_t>(i * 100);
    }
    const TqStreamFrame stream = stream_of(2, 6, 4, 1, pixels.data());

    const cv::Mat borrowed = borrow_stream_image(stream);
    ASSERT_EQ(borrowed.type(), CV_16UC1);
    EXPECT_EQ(borrowed.cols, 6);
    EXPECT_EQ(borrowed.rows, 4);
    EXPECT_EQ(static_cast<const void*>(borrowed.data), pixels.data());
    EXPECT_EQ(borrowed.at<uint16_t>(2, 3), 1500);  // rows packed: 2 * 6 + 3

    cv::Mat kept;
    ASSERT_TRUE(keep_stream_image(stream, kept));
    EXPECT_NE(static_cast<const void*>(kept.data), pixels.data());
    EXPECT_TRUE(same_pixels(kept, borrowed));

    // The copy survives the library's buffer changing under it.
    const cv::Mat before = kept.clone();
    // Assigning the same number of elements writes into the existing storage, so the pointer held
    // by the stream stays valid and now leads to changed pixels.
    pixels.assign(pixels.size(), 1);
    EXPECT_TRUE(same_pixels(kept, before));

    // Same size and type next frame: the kept buffer is reused, not reallocated.
    const uchar* buffer = kept.data;
    ASSERT_TRUE(keep_stream_image(stream, kept));
    EXPECT_EQ(kept.data, buffer);
    // The last pixel was 2300 in the first frame; reading 1 shows that the reused buffer was
    // really filled again.
    EXPECT_EQ(kept.at<uint16_t>(3, 5), 1);
}

// Growing from 2 x 2 to 5 x 3 needs a larger buffer. The pixel read is in the last row and column,
// so a copy cut short at the old size would fail.
TEST(stream_image, kept_image_follows_a_change_of_size) {
    std::vector<uint8_t> small(2 * 2 * 3, 9);
    std::vector<uint8_t> large(5 * 3 * 3, 4);
    cv::Mat kept;
    ASSERT_TRUE(keep_stream_image(stream_of(0, 2, 2, 3, small.data()), kept));
    ASSERT_TRUE(keep_stream_image(stream_of(0, 5, 3, 3, large.data()), kept));
    EXPECT_EQ(kept.type(), CV_8UC3);
    EXPECT_EQ(kept.size(), cv::Size(5, 3));
    EXPECT_EQ(kept.at<cv::Vec3b>(2, 4), cv::Vec3b(4, 4, 4));
}

// The colour a person sees for each 8-bit level.
cv::Mat jet_of(const cv::Mat& levels) {
    // Expected colours come from OpenCV's own map, so the view tests pin down the grey levels and
    // the choice of map, not a table of colours.
    cv::Mat coloured;
    cv::applyColorMap(levels, coloured, cv::COLORMAP_JET);
    return coloured;
}

TEST(depth_view, sixteenths_rounded_and_saturated_then_jet) {
    // Each value is divided by 16: 15 gives 0.94 and rounds to 1, and 4079 gives 254.94 and rounds
    // to 255, where cutting off the fraction would yield 0 and 254. The last value gives about
    // 4096 and must stop at 255 instead of wrapping.
    const cv::Mat depth = (cv::Mat_<uint16_t>(1, 8) << 0, 15, 16, 32, 4064, 4079, 4080, 65535);
    const cv::Mat levels = (cv::Mat_<uint8_t>(1, 8) << 0, 1, 1, 2, 254, 255, 255, 255);
    view_buffers buffers;
    const cv::Mat view = make_depth_view(depth, buffers);
    ASSERT_EQ(view.type(), CV_8UC3);
    EXPECT_TRUE(same_pixels(view, jet_of(levels)));
}

TEST(depth_view, reuses_its_buffers_from_frame_to_frame) {
    const cv::Mat depth(48, 64, CV_16UC1, cv::Scalar(1000));
    view_buffers buffers;
    // The image returned here is gone after this line, so the pointer is only compared and never
    // read. Since the buffers are reused, a view still held would be overwritten by the next call
    // with the same buffers.
    const uchar* first = make_depth_view(depth, buffers).data;
    EXPECT_EQ(make_depth_view(depth, buffers).data, first);
}

TEST(amp_view, sixteen_bit_is_scaled_by_one_eighth) {
    // Dividing by 8 turns 12 into 1.5, which rounds to 2, and 2040 into exactly 255; 60000 would
    // be 7500 and is held at 255.
    const cv::Mat amp = (cv::Mat_<uint16_t>(1, 5) << 0, 8, 12, 2040, 60000);
    const cv::Mat levels = (cv::Mat_<uint8_t>(1, 5) << 0, 1, 2, 255, 255);
    view_buffers buffers;
    EXPECT_TRUE(same_pixels(make_amp_view(amp, buffers), levels));
    EXPECT_TRUE(same_pixels(make_coloured_amp_view(amp, buffers), jet_of(levels)));
}

TEST(amp_view, eight_bit_is_shown_at_its_own_values) {
    const cv::Mat amp = (cv::Mat_<uint8_t>(1, 4) << 0, 1, 128, 255);
    view_buffers buffers;
    const cv::Mat plain = make_amp_view(amp, buffers);
    // Sharing means that drawing on the plain view would change the amplitude image itself.
    EXPECT_EQ(plain.data, amp.data);  // shared, not copied
    EXPECT_TRUE(same_pixels(make_coloured_amp_view(amp, buffers), jet_of(amp)));
}

// OpenCV's colour map throws for anything but 8-bit input, so the view function has to turn such
// an image into an empty view.
TEST(amp_view, float_image_under_the_colour_map_is_skipped_without_throwing) {
    const cv::Mat amp(3, 4, CV_32FC1, cv::Scalar(10.5f));
    view_buffers buffers;
    cv::Mat view;
    // The assignment sits inside the macro, so the view is declared beforehand to be available for
    // the next check.
    EXPECT_NO_THROW(view = make_coloured_amp_view(amp, buffers));
    EXPECT_TRUE(view.empty());
}

TEST(depth_view, channel_counts_the_colour_map_cannot_take_are_skipped) {
    view_buffers buffers;
    // The colour map accepts one or three channels, so two and four lie just outside what it
    // takes.
    for (int channels : {2, 4}) {
        const cv::Mat depth(3, 4, CV_MAKETYPE(CV_16U, channels), cv::Scalar::all(100));
        cv::Mat view;
        EXPECT_NO_THROW(view = make_depth_view(depth, buffers)) << channels;
        EXPECT_TRUE(view.empty()) << channels;
    }
    // Three channels are shown (the colour map takes them).
    EXPECT_FALSE(make_depth_view(cv::Mat(3, 4, CV_16UC3, cv::Scalar::all(100)), buffers).empty());
}

// The conversions behind the views must not be handed an image without pixels; a caller sees an
// empty view instead of an exception.
TEST(views, empty_images_give_empty_views) {
    view_buffers buffers;
    EXPECT_TRUE(make_depth_view(cv::Mat(), buffers).empty());
    EXPECT_TRUE(make_amp_view(cv::Mat(), buffers).empty());
    EXPECT_TRUE(make_coloured_amp_view(cv::Mat(), buffers).empty());
}

}  // namespace
