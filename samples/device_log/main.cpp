#include "console.h"
#include "device_log.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
    prepare_console();
    // A first Ctrl-C or SIGTERM lets the short run finish and close the camera
    // instead of leaving it open; a second one ends the program at once.
    install_stop_signals();
    return device_log(argc, argv);
}
