#include "pcd_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

std::atomic<bool> save_requested{false};

namespace {

// Messages in the GBK code page.
constexpr const char* message_save_succeeded =
    "SavePointCloudToPCD\xb5\xe3\xd4\xc6\xb1\xa3\xb4\xe6\xb3\xc9\xb9\xa6\xa3\xa1\n";
constexpr const char* message_save_failed =
    "SavePointCloudToPCD\xb5\xe3\xd4\xc6\xb1\xa3\xb4\xe6\xca\xa7\xb0\xdc\xa3\xa1\n";
constexpr const char* message_cloud_null =
    "\xb5\xe3\xd4\xc6\xca\xfd\xbe\xdd\xce\xaa\xbf\xd5\xa3\xac\xce\xde\xb7\xa8\xb1\xa3\xb4\xe6\n";
constexpr const char* message_no_points =
    "\xb5\xe3\xd4\xc6\xca\xfd\xbe\xdd\xd6\xd0\xc3\xbb\xd3\xd0\xd3\xd0\xd0\xa7\xb5\xe3\xa3\xac"
    "\xce\xde\xb7\xa8\xb1\xa3\xb4\xe6\n";
constexpr const char* message_cannot_create =
    "\xce\xde\xb7\xa8\xb4\xb4\xbd\xa8\xce\xc4\xbc\xfe: %s\n";
constexpr const char* message_saved_to =
    "\xb5\xe3\xd4\xc6\xca\xfd\xbe\xdd\xd2\xd1\xb1\xa3\xb4\xe6\xb5\xbd: %s "
    "(\xd7\xdc\xb5\xe3\xca\xfd: %u)\n";

// Formatted lines are collected in chunks of this size and written with one
// write() each: a 640x480 cloud (about 15 MB) takes a few dozen calls.
constexpr std::size_t chunk_size = 1 << 20;

// Writes `text` right-aligned in a field of `width` characters (padded on the
// left with spaces, never cut), as a text stream's setw does.
char* write_field(char* out, const char* text, std::size_t length, std::size_t width) {
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    std::memcpy(out, text, length);
    return out + length;
}

template <typename Integer>
char* write_integer(char* out, Integer value, std::size_t width) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return write_field(out, digits, static_cast<std::size_t>(end - digits), width);
}

// Writes `value` in fixed notation with three decimals, exactly as printf's
// "%.3f" of the value widened to double: the exact binary value rounded to
// thousandths, ties to even, a minus sign whenever the sign bit is set
// (negative zero gives "-0.000"). Values below 2^32 are done with integer
// arithmetic on the float's bits; larger ones, infinities and NaNs go through
// std::to_chars, which is exact and ignores the locale as well.
char* write_fixed3(char* out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponent_bits = (bits >> 23) & 0xffu;
    const uint32_t fraction = bits & 0x7fffffu;
    if (exponent_bits >= 127 + 32) {
        return std::to_chars(out, out + 64, static_cast<double>(value), std::chars_format::fixed, 3)
            .ptr;
    }
    // value = mantissa * 2^exponent, mantissa below 2^24.
    const uint64_t mantissa = exponent_bits == 0 ? fraction : (fraction | 0x800000u);
    const int exponent = exponent_bits == 0 ? -149 : static_cast<int>(exponent_bits) - 150;
    uint64_t thousandths = 0;
    if (exponent >= 0) {
        thousandths = (mantissa << exponent) * 1000;  // below 2^42
    } else if (-exponent <= 40) {
        // Beyond 40 bits of shift, mantissa * 1000 (below 2^34) is under a
        // quarter of a thousandth and rounds to 0.
        const int shift = -exponent;
        const uint64_t scaled = mantissa * 1000;
        thousandths = scaled >> shift;
        const uint64_t remainder = scaled & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (thousandths & 1) != 0)) {
            ++thousandths;
        }
    }
    if (negative) {
        *out++ = '-';
    }
    out = std::to_chars(out, out + 24, thousandths / 1000).ptr;
    const auto decimals = static_cast<unsigned>(thousandths % 1000);
    out[0] = '.';
    out[1] = static_cast<char>('0' + decimals / 100);
    out[2] = static_cast<char>('0' + decimals / 10 % 10);
    out[3] = static_cast<char>('0' + decimals % 10);
    return out + 4;
}

char* write_fixed3_field(char* out, float value, std::size_t width) {
    char text[64];
    const char* end = write_fixed3(text, value);
    return write_field(out, text, static_cast<std::size_t>(end - text), width);
}

// Writes all of `data`, going on after short writes and interrupted calls.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The output file; closed on every path, and the result of the close is
// known to whoever closes it explicitly.
class output_file {
  public:
    explicit output_file(const char* name)
        : fd_(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~output_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    bool is_open() const { return fd_ >= 0; }
    bool write(const char* data, std::size_t size) { return write_all(fd_, data, size); }
    // A failed close can mean data that never reached the disk.
    bool close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

  private:
    int fd_;
};

// Formats the header and every point in chunks and writes each chunk.
bool write_cloud(output_file& file, const TqCloudPoint* points, uint32_t point_count) {
    std::vector<char> buffer(chunk_size + max_pcd_point_line);
    const std::string header = pcd_header(point_count);
    if (!file.write(header.data(), header.size())) {
        return false;
    }
    char* const begin = buffer.data();
    char* const flush_mark = begin + chunk_size;
    char* out = begin;
    for (uint32_t i = 0; i < point_count; ++i) {
        out = format_pcd_point(out, points[i]);
        if (out >= flush_mark) {
            if (!file.write(begin, static_cast<std::size_t>(out - begin))) {
                return false;
            }
            out = begin;
        }
    }
    return file.write(begin, static_cast<std::size_t>(out - begin));
}

}  // namespace

char* format_pcd_point(char* out, const TqCloudPoint& point) {
    out = write_fixed3_field(out, point.x, 8);
    *out++ = ' ';
    out = write_fixed3(out, point.y);
    *out++ = ' ';
    out = write_fixed3(out, point.z);
    *out++ = ' ';
    out = write_integer(out, point.intensity, 4);
    *out++ = ' ';
    out = write_integer(out, point.time, 6);
    *out++ = ' ';
    // The index byte is a number, not a character.
    out = write_integer(out, static_cast<unsigned>(point.index), 4);
    *out++ = ' ';
    out = write_integer(out, point.row, 0);
    *out++ = ' ';
    out = write_integer(out, point.col, 0);
    *out++ = '\n';
    return out;
}

std::string pcd_header(uint32_t point_count) {
    const std::string count = std::to_string(point_count);
    return "# .PCD v0.7 - Point Cloud Data file format\n"
           "VERSION 0.7\n"
           "FIELDS x y z intensity time index row col\n"
           "SIZE 4 4 4 4 4 2 2 2\n"
           "TYPE F F F U I U U U\n"
           "COUNT 1 1 1 1 1 1 1 1\n"
           "WIDTH " +
           count +
           "\n"
           "HEIGHT 1\n"
           "VIEWPOINT 0 0 0 1 0 0 0\n"
           "POINTS " +
           count +
           "\n"
           "DATA ascii\n";
}

int64_t whole_seconds_from_ticks(int64_t ticks) {
    // Integer division truncates toward zero.
    return ticks / 10000000;
}

int64_t wall_clock_seconds() {
    using ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return whole_seconds_from_ticks(std::chrono::duration_cast<ticks>(since_epoch).count());
}

std::string pcd_file_name(int64_t seconds) {
    return "SavePointCloudToPCD_" + std::to_string(seconds) + ".pcd";
}

bool SavePointCloudToPCD(const TqPointCloud* cloud, const char* file_name) {
    if (cloud == nullptr) {
        std::printf("%s", message_cloud_null);
        return false;
    }
    const uint32_t point_count = cloud->point_count;
    // A count without a point array has no points to write either.
    if (point_count == 0 || cloud->points == nullptr) {
        std::printf("%s", message_no_points);
        return false;
    }
    output_file file(file_name);
    if (!file.is_open()) {
        std::printf(message_cannot_create, file_name);
        return false;
    }
    // A full disk or a failed close leaves an incomplete file: report failure.
    const bool written = write_cloud(file, cloud->points, point_count);
    const bool closed = file.close();
    if (!written || !closed) {
        return false;
    }
    std::printf(message_saved_to, file_name, point_count);
    return true;
}

void export_point_cloud(const TqPointCloud* cloud) {
    // Without a cloud the request waits for a later frame.
    if (cloud == nullptr || !save_requested.load()) {
        return;
    }
    const std::string file_name = pcd_file_name(wall_clock_seconds());
    const bool saved = SavePointCloudToPCD(cloud, file_name.c_str());
    std::printf("%s", saved ? message_save_succeeded : message_save_failed);
    // Cleared only now, so a request made while the file was written is
    // absorbed by this export.
    save_requested.store(false);
}
