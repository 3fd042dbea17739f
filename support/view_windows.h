// The windows of the depth, amplitude and RGB views: each view shown in a
// window of its own. Part of the support layer's window library
// (support_display), with display.h; programs that open no window never load
// it. A view that cannot be shown is skipped: nothing here throws and nothing
// ends the program.
#pragma once

#include <opencv2/core.hpp>

#include "views.h"

// Window names of the three views.
inline constexpr const char* depth_window = "depth";
inline constexpr const char* amp_window = "amp";
inline constexpr const char* rgb_window = "rgb";

// What showing a view does to the size of its window.
enum class window_size {
    reset_to_640x480,  // resizeWindow 640 x 480 before every imshow
    left_alone,        // never resized: the window keeps whatever size it has
};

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
