// A strict reader of ASCII PCD 0.7 files, as a point-cloud tool reads them: it
// accepts a file only when the header is complete and consistent and every
// data line holds one value per field that parses as the field's type.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

struct pcd_cloud {
    std::vector<std::string> fields;
    // One row of eight values per point, in field order.
    std::vector<std::array<double, 8>> points;
};

// Empty on success; otherwise what is wrong with the file.
std::string read_pcd_strictly(const std::filesystem::path& path, pcd_cloud& cloud);
