#include "display.h"

#include <cstdlib>

void prepare_display() {
    // A platform the user chose is left alone.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            // Nothing to connect to: go offscreen directly.
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        } else {
            // X when the server answers, offscreen when it does not. Qt aborts the
            // process (no exception) when no listed platform can start.
            setenv("QT_QPA_PLATFORM", "xcb;offscreen", 0);
        }
    }
    if (std::getenv("QT_LOGGING_RULES") == nullptr) {
        // Keep the toolkit's chatter off standard error, whichever platform
        // runs: the expected fallback from xcb to offscreen (qt.qpa), and its
        // uncategorised warnings ("XDG_RUNTIME_DIR not set", "This plugin does
        // not support propagateSizeHints()"). The programs never log through Qt,
        // so only Qt's own warnings are silenced; its critical messages still show.
        setenv("QT_LOGGING_RULES", "qt.qpa.*=false;default.warning=false", 0);
    }
}
