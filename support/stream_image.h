// Images over the streams of a frame.
#pragma once

#include <TqCameraApi.h>

#include <opencv2/core.hpp>

// The image type of a stream: CV_MAKETYPE(frame_type & 7, channels), or -1 when
// the channel count is outside what the image library can represent.
int stream_image_type(const TqStreamFrame& stream);

// A NON-OWNING image laid over the stream's pixels (rows packed, no copy). It is
// valid only as long as the library's buffer: until the next frame request, or
// until the frame callback returns. Empty when the stream is absent (frame_data
// null) or its size or type is unusable.
cv::Mat borrow_stream_image(const TqStreamFrame& stream);

// Copies the stream's pixels into `kept`, an image that owns them; `kept`'s
// buffer is reused from frame to frame when the size and type stay the same.
// False (and `kept` untouched) when the stream is absent or unusable.
bool keep_stream_image(const TqStreamFrame& stream, cv::Mat& kept);
