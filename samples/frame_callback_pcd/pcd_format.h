// The text of an ASCII PCD 0.7 file: its header and one line per point, in
// the classic locale whatever the global one is.
#pragma once

#include <TqCameraApi.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The eleven header lines for a cloud of `point_count` points.
std::string pcd_header(uint32_t point_count);

// Room one formatted point line can need: three coordinates of up to 44
// characters ("-340282346638528859811704183484516925440.000"), four integers,
// seven spaces and the line end, plus the 16 bytes the formatter may scribble
// past the end of a field before the next field overwrites them.
inline constexpr std::size_t max_pcd_point_line = 256;

// Formats one point as its data line, line end included, at `out`, which has
// room for max_pcd_point_line characters; returns the end of the line (bytes
// past it may have been overwritten). The bytes are those
// a text stream in the classic locale writes with std::fixed, precision 3 and
// the field widths 8 (x), 4 (intensity), 6 (time) and 4 (index), whatever the
// global locale.
char* format_pcd_point(char* out, const TqCloudPoint& point);
