// The seam to the recording writer: what the viewer's record button uses.
#pragma once

#include <string>

// Whether this build can record (the page hides its record button otherwise).
bool recording_available();

// Why a recording request is refused in this build.
std::string recording_unavailable_reason();
