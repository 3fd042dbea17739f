// Virtual cameras for the monitor's benchmarks: a scenario written to a
// temporary file and named in VCAM_SCENARIO before the library's first call.
#pragma once

#include <string>

#include "worker_images.h"

// Writes a scenario of `count` cameras at `fps` frames/s (0: unpaced), each with
// 640x480 16-bit depth and 640x480 8-bit 3-channel RGB, amplitude off, and
// points VCAM_SCENARIO at it. Camera i has the IP "10.1.0.<i+1>". Returns the
// file's path (empty on failure).
std::string use_bench_cameras(int count, int fps);

// The IP text of camera `index` in that scenario.
std::string bench_camera_ip(int index);

// The streams of every camera in that scenario, as a worker reads them.
stream_setup bench_stream_setup();
