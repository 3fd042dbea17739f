#pragma once

// Sets the library-wide options and a fixed list of camera settings, then
// polls frames and shows their depth and RGB images; 's' or 'S' saves one
// snapshot of each, 'q' or 'Q' ends. Returns 0 after 'q'/'Q', -1 on a failure.
int configured_capture();
