// Files the virtual camera library writes: the camera's log archive (a zip)
// and the XYZ image as a PCD point cloud.
#include "content.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vcam {
namespace {

std::string zip_reason(zip_error_t* error) {
    return zip_error_strerror(error);
}

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool write_log_archive(const std::string& path, const std::string& log_text, std::string& error) {
    // libzip writes into a temporary file beside `path` and renames it over `path`
    // only when the whole archive is written, so a failure leaves no partial file
    // and an existing file is replaced whole.
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, code);
        error = "cannot create " + path + ": " + zip_reason(&reason);
        zip_error_fini(&reason);
        return false;
    }
    zip_source_t* source = zip_source_buffer(archive, log_text.data(), log_text.size(), 0);
    if (source == nullptr) {
        error = "cannot add camera.log to " + path + ": " + zip_strerror(archive);
        zip_discard(archive);
        return false;
    }
    if (zip_file_add(archive, "camera.log", source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        error = "cannot add camera.log to " + path + ": " + zip_strerror(archive);
        zip_source_free(source);
        zip_discard(archive);
        return false;
    }
    if (zip_close(archive) < 0) {
        error = "cannot write " + path + ": " + zip_strerror(archive);
        zip_discard(archive);
        return false;
    }
    error.clear();
    return true;
}

// An ASCII PCD 0.7 file of the points that were hit (z not 0), coordinates as
// stored. Numbers are formatted with std::to_chars, which ignores the locale.
// The file is opened only by name; on a failure it is left as far as written
// (it may be a device or another process's file, so it is never removed).
bool write_xyz_pcd(const std::string& path, const float* xyz, int32_t width, int32_t height) {
    if (width < 0 || height < 0 || (xyz == nullptr && width > 0 && height > 0)) {
        return false;
    }
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const auto valid = [](const float* p) {
        return p[2] != 0.0f && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    };
    std::size_t points = 0;
    for (std::size_t i = 0; i < count; ++i) {
        points += valid(xyz + 3 * i) ? 1 : 0;
    }

    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    std::string text;
    text.reserve(1 << 16);
    const auto append_number = [&text](auto value) {
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        text.append(buffer, ec == std::errc() ? end : buffer);
    };
    bool written = true;
    const auto flush = [&]() {
        written = written && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
        text.clear();
    };
    text +=
        "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\n"
        "TYPE F F F\nCOUNT 1 1 1\nWIDTH ";
    append_number(points);
    text += "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS ";
    append_number(points);
    text += "\nDATA ascii\n";
    for (std::size_t i = 0; i < count && written; ++i) {
        const float* p = xyz + 3 * i;
        if (!valid(p)) {
            continue;
        }
        append_number(p[0]);
        text += ' ';
        append_number(p[1]);
        text += ' ';
        append_number(p[2]);
        text += '\n';
        if (text.size() >= (1 << 16) - 64) {
            flush();
        }
    }
    flush();
    // A full disk often shows only when the buffered data is flushed or the file closed.
    written = std::fflush(file.get()) == 0 && written;
    return std::fclose(file.release()) == 0 && written;
}

}  // namespace vcam
