#include "views.h"

#include <opencv2/imgproc.hpp>

namespace {

// The colour map takes 8-bit images of one or three channels only. Anything
// else is turned away here rather than by the image library, whose
// applyColorMap leaks its colour table when it throws.
bool colour_map_accepts(const cv::Mat& image) {
    return image.type() == CV_8UC1 || image.type() == CV_8UC3;
}

}  // namespace

cv::Mat make_depth_view(const cv::Mat& depth, view_buffers& buffers) {
    if (depth.empty()) {
        return {};
    }
    try {
        depth.convertTo(buffers.depth_8bit, CV_8U, 0.0625, 0);
        if (!colour_map_accepts(buffers.depth_8bit)) {
            return {};
        }
        cv::applyColorMap(buffers.depth_8bit, buffers.depth_colour, cv::COLORMAP_JET);
    } catch (const cv::Exception&) {
        return {};
    }
    return buffers.depth_colour;
}

cv::Mat make_amp_view(const cv::Mat& amp, view_buffers& buffers) {
    if (amp.type() != CV_16UC1) {
        return amp;
    }
    try {
        amp.convertTo(buffers.amp_8bit, CV_8U, 0.125, 0);
    } catch (const cv::Exception&) {
        return {};
    }
    return buffers.amp_8bit;
}

cv::Mat make_coloured_amp_view(const cv::Mat& amp, view_buffers& buffers) {
    const cv::Mat view = make_amp_view(amp, buffers);
    if (view.empty() || !colour_map_accepts(view)) {
        return {};
    }
    try {
        cv::applyColorMap(view, buffers.amp_colour, cv::COLORMAP_JET);
    } catch (const cv::Exception&) {
        return {};
    }
    return buffers.amp_colour;
}
