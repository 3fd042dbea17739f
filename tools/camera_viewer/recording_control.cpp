#include "recording_control.h"

bool recording_available() {
    return false;
}

std::string recording_unavailable_reason() {
    return "recording is not available in this build of camera_viewer";
}
