/*
 * Runs the sample after console and display setup; its result becomes the exit status.
 */
#include "app_mode_callback.h"
#include "console.h"
#include "display.h"

int main() {
    prepare_console();
    prepare_display();
    return app_mode_callback();
}
