// The depth and amplitude views of a frame: the 8-bit images the programs
// show in their windows (view_windows.h) and the viewer sends to browsers.
// A view that the image library cannot build is empty: nothing here throws
// and nothing ends the program. Image work only: no window library.
#pragma once

#include <opencv2/core.hpp>

// Buffers kept from frame to frame by the thread that shows the views, so a
// frame's pixel work allocates nothing once the sizes are stable. They never
// refer to a library buffer, so keeping them across frames is safe.
struct view_buffers {
    cv::Mat depth_8bit;
    cv::Mat depth_colour;
    cv::Mat amp_8bit;
    cv::Mat amp_colour;
};

// The images a polling program keeps from frame to frame: its copies of the
// streams (owning their pixels, reused while the sizes stay the same) and the
// buffers of their views.
struct frame_images {
    cv::Mat depth;
    cv::Mat amp;
    cv::Mat rgb;
    view_buffers views;
};

// Depth: convertTo CV_8U with scale 1/16 (rounded, saturated), then JET. The
// view lives in `buffers`; empty when the image library cannot build it.
cv::Mat make_depth_view(const cv::Mat& depth, view_buffers& buffers);

// Amplitude: CV_16UC1 is converted to CV_8U with scale 1/8; any other type is
// used as it is (the view then shares `amp`'s pixels). Empty for an empty image.
cv::Mat make_amp_view(const cv::Mat& amp, view_buffers& buffers);

// make_amp_view with JET applied. Empty when the colour map cannot take the
// view (e.g. a float image).
cv::Mat make_coloured_amp_view(const cv::Mat& amp, view_buffers& buffers);
