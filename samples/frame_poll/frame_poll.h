// frame_poll: fetch frames by command in a loop, show the depth, amplitude and
// RGB views, and write snapshots while 's' is held.
#pragma once

#include <cstdint>

#include "views.h"

// The key watcher: a detached thread that prints the quit prompt, then reads
// characters into last_key until 'q' or 'Q' (end of input counts as 'q'),
// pausing 1 s after every other key so that a held key stays visible to the
// frames of that second.
void key_watcher();

// Handles the camera's current frame: prints each present stream's time stamp
// and frame id, keeps its image, writes its snapshot while last_key is 's', and
// shows its view. 0 when the frame was handled, 1 when it was rejected.
int handle_frame(uint64_t handle, frame_images& images);

// The program: opens the first camera, streams until 'q' or 'Q'. 0 after a
// normal end, -1 when the start-up fails.
int frame_poll();
