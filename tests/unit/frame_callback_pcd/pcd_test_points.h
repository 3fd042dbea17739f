// Points and the texts a PCD file must hold for them, shared by the tests of
// the formatter and of the export.
#pragma once

#include <TqCameraApi.h>

#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace pcd_test {

inline TqCloudPoint make_point(float x, float y, float z, uint32_t intensity = 0, int32_t time = 0,
                               uint8_t index = 0, uint16_t row = 0, uint16_t col = 0) {
    TqCloudPoint point{};
    point.x = x;
    point.y = y;
    point.z = z;
    point.intensity = intensity;
    point.time = time;
    point.index = index;
    point.row = row;
    point.col = col;
    return point;
}

// The straightforward writer, as a text stream in the classic locale writes a
// point: the reference the fast writer must match.
inline std::string stream_line_of(const TqCloudPoint& point) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(3) << std::setw(8) << point.x << ' ' << point.y << ' '
        << point.z << ' ' << std::setw(4) << point.intensity << ' ' << std::setw(6) << point.time
        << ' ' << std::setw(4) << static_cast<unsigned>(point.index) << ' ' << point.row << ' '
        << point.col << '\n';
    return out.str();
}

inline std::string expected_header(const char* count) {
    return std::string(
               "# .PCD v0.7 - Point Cloud Data file format\n"
               "VERSION 0.7\n"
               "FIELDS x y z intensity time index row col\n"
               "SIZE 4 4 4 4 4 2 2 2\n"
               "TYPE F F F U I U U U\n"
               "COUNT 1 1 1 1 1 1 1 1\n"
               "WIDTH ") +
           count + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + count + "\nDATA ascii\n";
}

}  // namespace pcd_test
