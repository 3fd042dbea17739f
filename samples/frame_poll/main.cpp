#include "console.h"
#include "display.h"
#include "frame_poll.h"
#include "stop_signals.h"

int main() {
    prepare_console();
    // Ctrl-C and SIGTERM end the program as 'q' does; set before any thread starts.
    install_stop_signals();
    prepare_display();
    return frame_poll();
}
