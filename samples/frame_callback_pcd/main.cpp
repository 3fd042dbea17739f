/*
 * Prepares console, then display, before frame_callback_pcd, whose result becomes the exit status.
 */
#include "console.h"
#include "display.h"
#include "frame_callback_pcd.h"

int main() {
    prepare_console();
    prepare_display();
    return frame_callback_pcd();
}
