// app_mode_callback: frames by callback with the on-camera algorithm's result.
#pragma once

#include <TqCameraApi.h>

// The program: returns 0 after 'q', -1 after a failure.
int app_mode_callback();

// The frame callback the program registers; exposed so tests and benchmarks
// can drive it with a frame of their own.
void frame_callback(TqFrameData* frame, void* user);

// Prints the application result a frame announces: the pallet line for kind
// 17, the obstacle output for kind 19 (no line end), nothing for a null
// result or any other kind.
void print_app_result(int32_t kind, const void* result);
