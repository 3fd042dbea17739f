// The steps that the frame-callback programs share: the frame-state check, the
// per-stream lines and the views of one frame.
#pragma once

#include <TqCameraApi.h>

#include "view_windows.h"

// Frames with mismatched ids (-28) or another camera's interference (-29) print
// their line and are used; any other non-zero state prints "frame_state:%d\n"
// and the frame is skipped (false).
bool accept_callback_frame(const TqFrameData& frame);

// "depth sensor_timestamp: %lld\n" and, with ext_info, "depth frame_id:%d\n".
void print_depth_lines(const TqFrameData& frame);

// The amplitude and RGB lines of the streams present, in that order.
void print_amp_and_rgb_lines(const TqFrameData& frame);

// The depth, amplitude (not coloured) and RGB views over the library's buffers
// (no copies), then one waitKey(1). Must run inside the callback: the images
// are gone when it returns.
void show_callback_views(const TqFrameData& frame, view_buffers& buffers, window_size size);
