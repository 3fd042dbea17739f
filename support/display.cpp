#include "display.h"

#include <cstdlib>

void prepare_display() {
    if (std::getenv("QT_QPA_PLATFORM") != nullptr) {
        return;  // the user chose a platform
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        // Nothing to connect to: go offscreen directly.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    } else {
        // X when the server answers, offscreen when it does not. Qt aborts the
        // process (no exception) when no listed platform can start.
        setenv("QT_QPA_PLATFORM", "xcb;offscreen", 0);
    }
    if (std::getenv("QT_LOGGING_RULES") == nullptr) {
        // The fallback from xcb to offscreen is expected; keep Qt's platform
        // chatter off standard error.
        setenv("QT_LOGGING_RULES", "qt.qpa.*=false", 0);
    }
}
