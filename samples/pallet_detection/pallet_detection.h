// pallet_detection: puts the first camera into its on-board pallet recognition
// and prints the pallet pose of every frame, until a library call fails.
#pragma once

// The program. Runs until a library call fails fatally; returns -1 then, and
// when no camera is found.
int pallet_detection();
