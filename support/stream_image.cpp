/*
 * Checks a stream's description before laying an image over its pixels, and copies that image when
 * it must outlive the library's buffer.
 */
#include "stream_image.h"

int stream_image_type(const TqStreamFrame& stream) {
    // Tested before CV_MAKETYPE, which does no range check and would turn a bad count into a wrong
    // type.
    if (stream.channels < 1 || stream.channels > CV_CN_MAX) {
        return -1;
    }
    return CV_MAKETYPE(stream.frame_type & 7, stream.channels);
}

cv::Mat borrow_stream_image(const TqStreamFrame& stream) {
    const int type = stream_image_type(stream);
    if (stream.frame_data == nullptr || type < 0 || stream.width <= 0 || stream.height <= 0) {
        return {};
    }
    try {
        return cv::Mat(stream.height, stream.width, type, stream.frame_data);
    } catch (const cv::Exception&) {
        return {};
    }
}

bool keep_stream_image(const TqStreamFrame& stream, cv::Mat& kept) {
    // Only a borrowed header, dropped on return; the copy below gives kept its own pixels.
    const cv::Mat borrowed = borrow_stream_image(stream);
    if (borrowed.empty()) {
        return false;
    }
    try {
        // copyTo reuses kept's buffer when size and type are unchanged.
        borrowed.copyTo(kept);
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}
