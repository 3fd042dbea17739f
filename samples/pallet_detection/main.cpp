#include "console.h"
#include "pallet_detection.h"
#include "stop_signals.h"

int main() {
    prepare_console();
    // Ctrl-C and SIGTERM end the program through its normal end: the stream is
    // stopped and the camera closed. Set before any thread starts.
    install_stop_signals();
    return pallet_detection();
}
