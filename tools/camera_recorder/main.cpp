#include <csignal>
#include <string>
#include <vector>

#include "camera_recorder.h"
#include "console.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
    // Ctrl-C and SIGTERM end the recording through its normal end, which
    // writes the file's summary; the handlers go in before any thread starts.
    install_stop_signals();
    // Past a file-size limit a write then fails with EFBIG, which ends the
    // recording with a message and a readable file, instead of the signal
    // killing the process mid-chunk.
    std::signal(SIGXFSZ, SIG_IGN);
    prepare_console();
    return camera_recorder(std::vector<std::string>(argv + 1, argv + argc));
}
