// Ctrl-C (SIGINT) and SIGTERM as a request to end through the program's
// normal end: stop the stream, close the camera, join the threads.
#pragma once

// Installs the handlers for SIGINT and SIGTERM. Call at the top of main,
// before any thread starts. The first signal sets the stop request and makes
// stop_signal_fd() readable; a second signal while the program is ending ends
// the process at once, by the signal's default action. The handler does only
// async-signal-safe work: one atomic store and one write to a pipe.
void install_stop_signals();

// Whether SIGINT or SIGTERM has arrived since install_stop_signals().
bool stop_requested();

// A descriptor that becomes readable once a stop is requested and stays
// readable (nobody drains it), so any number of threads can poll() it beside
// standard input or a socket. -1 before install_stop_signals().
int stop_signal_fd();
