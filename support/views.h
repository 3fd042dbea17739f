// The depth, amplitude and RGB views of a frame and their windows.
// A view that the image library cannot build or show is skipped: nothing here
// throws and nothing ends the program.
#pragma once

#include <opencv2/core.hpp>

// Window names of the three views.
inline constexpr const char* depth_window = "depth";
inline constexpr const char* amp_window = "amp";
inline constexpr const char* rgb_window = "rgb";

// What showing a view does to the size of its window.
enum class window_size {
    reset_to_640x480,  // resizeWindow 640 x 480 before every imshow
    left_alone,        // never resized: the window keeps whatever size it has
};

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

// namedWindow(window, WINDOW_NORMAL), resizeWindow 640 x 480 when `size` says
// so, imshow. Skipped without a message for an empty image, one the window
// toolkit rejects, or when the program runs headless (no windows).
void show_view(const char* window, const cv::Mat& view, window_size size);

// Each view built from the image of its stream (kept or borrowed) and shown in
// its window. Nothing for an empty image; headless, the view is not even built.
void show_depth_view(const cv::Mat& depth, view_buffers& buffers, window_size size);
void show_amp_view(const cv::Mat& amp, view_buffers& buffers, window_size size);
void show_coloured_amp_view(const cv::Mat& amp, view_buffers& buffers, window_size size);
void show_rgb_view(const cv::Mat& rgb, window_size size);
