#include "recording_control.h"

bool recording_available() {
    return false;
}

std::string recording_unavailable_reason() {
    return "recording from camera_viewer is not available yet";
}
