// The software-trigger loop of the callback programs.
#pragma once

#include <cstdint>

// Thread body for a camera in software-trigger work mode: issues
// TQ_CMD_SOFT_TRIGGER on `handle`, sleeps 100 ms after a result of 0 and
// 300 ms after any other (which is neither printed nor checked), and ends at
// the first test of last_key that finds 'q', or once a stop is requested
// (SIGINT, SIGTERM). The first trigger goes out at
// once. The caller keeps the thread and joins it before it closes the camera,
// so no trigger reaches a closed handle.
void trigger_thread(uint64_t handle);
