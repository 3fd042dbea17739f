/*
 * Reads a PCD file in two stages over one stream: ten header lines matched in a fixed order, then
 * data rows checked against the types and sizes the header gave. The first problem found ends the
 * read with a message that names it. The caller's cloud is filled along the way, so after a
 * failure it can already hold the field names and the rows before the bad one. Rows are appended
 * and never cleared, so the caller must pass an empty cloud.
 */
#include "strict_pcd_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The end pointer must reach the end of the text, so "12.0" fails at the dot, and errno catches
// numbers too big for long long. On failure value is left untouched.
bool parse_integer(const std::string& text, long long low, long long high, double& value) {
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || text.empty() || parsed < low ||
        parsed > high) {
        return false;
    }
    value = static_cast<double>(parsed);
    return true;
}

// strtof also accepts "nan" and "inf", which the isfinite test rejects; a number too large for a
// float, such as 1e39, fails through errno.
bool parse_float(const std::string& text, double& value) {
    errno = 0;
    char* end = nullptr;
    const float parsed = std::strtof(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || text.empty() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

std::string read_pcd_strictly(const std::filesystem::path& path, pcd_cloud& cloud) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "cannot open " + path.string();
    }
    const std::vector<std::string> keys = {"VERSION", "FIELDS", "SIZE",      "TYPE",   "COUNT",
                                           "WIDTH",   "HEIGHT", "VIEWPOINT", "POINTS", "DATA"};
    std::vector<std::vector<std::string>> header;
    std::string line;
    // The size test comes before getline, so once DATA is stored no data line is consumed here.
    while (header.size() < keys.size() && std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> words = words_of(line);
        // The number of lines stored is the index of the next keyword: with VERSION stored it is 1
        // and FIELDS must follow. A missing, repeated or swapped keyword therefore fails.
        if (words.empty() || words[0] != keys[header.size()]) {
            return "expected " + keys[header.size()] + ", found: " + line;
        }
        words.erase(words.begin());
        header.push_back(words);
    }
    if (header.size() != keys.size()) {
        return "incomplete header";
    }
    const auto& version = header[0];
    cloud.fields = header[1];
    const auto& sizes = header[2];
    const auto& types = header[3];
    const auto& counts = header[4];
    const std::size_t n = cloud.fields.size();
    // Exactly eight fields are required because a row is a fixed array of eight doubles.
    if (version != std::vector<std::string>{"0.7"} || n != 8 || sizes.size() != n ||
        types.size() != n || counts.size() != n) {
        return "VERSION, FIELDS, SIZE, TYPE or COUNT malformed";
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (counts[i] != "1" || (types[i] != "F" && types[i] != "U" && types[i] != "I") ||
            (sizes[i] != "1" && sizes[i] != "2" && sizes[i] != "4") ||
            (types[i] == "F" && sizes[i] != "4")) {
            return "field " + cloud.fields[i] + " has an unreadable type or size";
        }
    }
    double width = 0;
    double height = 0;
    double points = 0;
    if (header[5].size() != 1 || header[6].size() != 1 || header[8].size() != 1 ||
        !parse_integer(header[5][0], 0, 4294967295LL, width) ||
        !parse_integer(header[6][0], 1, 4294967295LL, height) ||
        !parse_integer(header[8][0], 0, 4294967295LL, points) || header[7].size() != 7 ||
        header[9] != std::vector<std::string>{"ascii"}) {
        return "WIDTH, HEIGHT, VIEWPOINT, POINTS or DATA malformed";
    }
    // WIDTH 0, HEIGHT 1 and POINTS 0 agree, so an empty cloud passes.
    if (width * height != points) {
        return "WIDTH * HEIGHT differs from POINTS";
    }
    while (std::getline(in, line)) {
        const std::vector<std::string> words = words_of(line);
        // A blank line has zero words and is rejected, even at the end of the file.
        if (words.size() != n) {
            return "data line " + std::to_string(cloud.points.size() + 1) + " has " +
                   std::to_string(words.size()) + " values: " + line;
        }
        std::array<double, 8> row{};
        for (std::size_t i = 0; i < n; ++i) {
            const int bits = 8 * std::stoi(sizes[i]);
            const long long unsigned_high = (1LL << bits) - 1;
            const long long signed_high = (1LL << (bits - 1)) - 1;
            const bool ok = types[i] == "F" ? parse_float(words[i], row[i])
                            : types[i] == "U"
                                ? parse_integer(words[i], 0, unsigned_high, row[i])
                                : parse_integer(words[i], -signed_high - 1, signed_high, row[i]);
            if (!ok) {
                return "value " + words[i] + " of field " + cloud.fields[i] + " does not parse";
            }
        }
        cloud.points.push_back(row);
    }
    if (static_cast<double>(cloud.points.size()) != points) {
        return "POINTS is " + header[8][0] + " but the file holds " +
               std::to_string(cloud.points.size()) + " data lines";
    }
    return "";
}
