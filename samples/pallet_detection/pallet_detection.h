// pallet_detection: puts the first camera into its on-board pallet recognition
// and prints the pallet pose of every frame, until Ctrl-C, SIGTERM or a failed
// library call.
#pragma once

// The program. Runs until a stop is requested (SIGINT or SIGTERM; the stream is
// then stopped, the camera closed, and it returns 0) or a library call fails
// fatally; returns -1 then, and when no camera is found.
int pallet_detection();
