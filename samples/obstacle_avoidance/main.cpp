#include "console.h"
#include "obstacle_avoidance.h"
#include "stop_signals.h"

int main() {
    prepare_console();
    // Ctrl-C and SIGTERM end the program as 'q' does; set before any thread starts.
    install_stop_signals();
    return obstacle_avoidance();
}
