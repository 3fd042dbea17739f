#include "snapshot.h"

#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "whole_file.h"

void write_snapshot(const char* file_name, const cv::Mat& image) {
    // Encoded in memory by the encoder the file name's extension picks (the
    // bytes imwrite would write), then written whole or not at all.
    const std::string name(file_name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return;
    }
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(name.substr(dot), image, bytes)) {
            return;
        }
    } catch (const cv::Exception&) {
        // Snapshot failures are silent: the frame goes on.
        return;
    }
    write_whole_file(name, bytes.data(), bytes.size());
}
