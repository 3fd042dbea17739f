// Snapshots: a frame's image saved in the format its file name's extension
// names (depth.pgm, rgb.png).
#pragma once

#include <opencv2/core.hpp>

// The bytes imwrite with no extra parameters would write, written whole or not
// at all (see whole_file.h); failures are silent and never throw.
void write_snapshot(const char* file_name, const cv::Mat& image);
