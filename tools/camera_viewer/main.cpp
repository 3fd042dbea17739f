#include <csignal>
#include <cstdio>
#include <exception>

#include "camera_viewer.h"
#include "console.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
    prepare_console();
    install_stop_signals();
    // Past a file-size limit a recording's write then fails with EFBIG, which
    // ends that recording with a message instead of the signal killing the
    // viewer.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return camera_viewer(argc, argv);
    } catch (const std::exception& error) {
        // Only the libraries throw (allocation, threads); the viewer ends cleanly.
        std::fprintf(stderr, "camera_viewer: %s\n", error.what());
        return 1;
    }
}
