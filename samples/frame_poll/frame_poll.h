// frame_poll: fetch frames by command in a loop, show the depth, amplitude and
// RGB views, and write snapshots while 's' is held.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "views.h"

// The images one frame is turned into. Owned by the entry function and reused
// from frame to frame, so a frame's pixel work allocates nothing once the
// stream sizes are stable.
struct frame_images {
    cv::Mat depth;  // kept copies of the streams, owning their pixels
    cv::Mat amp;
    cv::Mat rgb;
    view_buffers views;
};

// Handles the camera's current frame: prints each present stream's time stamp
// and frame id, keeps its image, writes its snapshot while last_key is 's', and
// shows its view. 0 when the frame was handled, 1 when it was rejected.
int handle_frame(uint64_t handle, frame_images& images);

// The program: opens the first camera, streams until 'q' or 'Q'. 0 after a
// normal end, -1 when the start-up fails.
int frame_poll();
