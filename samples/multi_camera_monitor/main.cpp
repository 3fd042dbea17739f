/*
 * Prepares console and display before multi_camera_monitor() starts its threads; its result
 * becomes the exit code.
 */
#include "console.h"
#include "display.h"
#include "multi_camera_monitor.h"

int main() {
    prepare_console();
    prepare_display();
    return multi_camera_monitor();
}
