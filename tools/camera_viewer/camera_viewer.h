// camera_viewer: every camera of a headless robot in a web browser.
#pragma once

// The program: parses the command line, opens the cameras, serves them until
// SIGINT or SIGTERM (or, when standard input is a terminal, q + Enter or the
// end of input), then stops the streams and closes the cameras. Returns 0, 1
// (failure) or 2 (usage error).
int camera_viewer(int argc, const char* const* argv);
