// The line pallet_detection prints for one pallet result.
#pragma once

#include <TqCameraApi.h>

#include <string>

// "palletdata ret:" ret " x:" x " y:" y " yaw:" yaw and a line end; `ret` as a
// signed integer whatever its value, the pose as floats in the stream's default
// form (six significant digits) whatever the global locale is.
std::string format_pallet_line(const TqPalletOutput& pallet);
