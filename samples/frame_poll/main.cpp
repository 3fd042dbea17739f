#include "console.h"
#include "display.h"
#include "frame_poll.h"

int main() {
    prepare_console();
    prepare_display();
    return frame_poll();
}
