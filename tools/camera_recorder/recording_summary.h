// The sizes in camera_recorder's closing summary: the file against the
// messages it holds. Pure text, no threads.
#pragma once

#include <cstdint>
#include <string>

// "376.0 MB, 3.34x smaller than the 1255.5 MB of messages" when the file is
// smaller than its messages, "... larger than ..." when it is larger (an
// uncompressed or a very short recording), and no ratio when no frame or
// sample was recorded: a file of only the camera records compares nothing.
// `items_recorded` counts the image, point-cloud and IMU messages written.
std::string size_summary(uint64_t file_bytes, uint64_t message_bytes, uint64_t items_recorded);
