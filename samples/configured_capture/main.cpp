/*
 * Console and display are set up before the capture, whose result is the exit status.
 */
#include "configured_capture.h"
#include "console.h"
#include "display.h"

int main() {
    prepare_console();
    prepare_display();
    return configured_capture();
}
