#include "camera_viewer.h"
#include "console.h"
#include "stop_signals.h"

int main(int argc, char** argv) {
    prepare_console();
    install_stop_signals();
    return camera_viewer(argc, argv);
}
