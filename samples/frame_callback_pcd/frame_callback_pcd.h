// frame_callback_pcd: frames by callback, software trigger, point cloud to a
// PCD file on request.
#pragma once

#include <TqCameraApi.h>

// The program: returns 0 after 'q', -1 after a failure.
int frame_callback_pcd();

// The frame callback the program registers; exposed so benchmarks can drive it
// with a frame of their own.
void frame_callback(TqFrameData* frame, void* user);
