// The export of one point cloud: open the file, write the header, write the
// points, close it and put it in place, report. The text of the header and of each point line
// comes from pcd_format.
#include "pcd_export.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "pcd_format.h"
#include "whole_file.h"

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

// Every point as its line, in array order, formatted into chunks that are
// written one by one.
bool write_points(whole_file& file, const TqCloudPoint* points, uint32_t point_count) {
    std::vector<char> chunk(chunk_size + max_pcd_point_line);
    char* const begin = chunk.data();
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

    // Open: the points go to a temporary file beside the final name, which
    // only a complete file takes. A name that cannot take the file is found
    // here, before anything is written.
    whole_file file(file_name);
    if (!file.is_open()) {
        std::printf(message_cannot_create, file_name);
        return false;
    }
    // The header, then the points.
    const std::string header = pcd_header(point_count);
    const bool written =
        file.write(header.data(), header.size()) && write_points(file, cloud->points, point_count);
    // Close and put in place. A full disk or a failed close is a failure, not
    // a saved cloud, and leaves no file under the final name. A final name
    // that refuses the finished file means, to the user, that the file could
    // not be created under that name.
    if (!written || !file.commit()) {
        if (file.final_name_refused()) {
            std::printf(message_cannot_create, file_name);
        }
        return false;
    }
    // Report.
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
