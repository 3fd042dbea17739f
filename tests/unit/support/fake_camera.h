// A scripted stand-in for the few camera library operations the support layer
// calls, linked into the support tests in place of the library: each test reads
// back the calls that were made.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_camera {

// Forgets the calls made so far.
void reset();

// The calls made since the last reset, one line each, e.g. "DcCloseDevice 4097".
const std::vector<std::string>& calls();

// The text DcGetErrorString gives for `code` ("library text <code>"), or null
// for `code_without_text`.
inline constexpr int32_t code_without_text = -99;
std::string text_of(int32_t code);

}  // namespace fake_camera
