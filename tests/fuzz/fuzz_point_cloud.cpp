// Fuzzes the point-cloud writer's input: one point formatted into a heap
// block of exactly the room the writer promises (max_pcd_point_line), compared
// with what a classic-locale text stream writes for it (std::fixed, three
// decimals, field widths 8, 4, 6 and 4); and now and then a whole cloud of any
// point count up to 64, written by SavePointCloudToPCD to a scratch file and
// read back.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "pcd_export.h"
#include "pcd_format.h"

namespace {

std::string expected_line(const TqCloudPoint& point) {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << std::fixed << std::setprecision(3) << std::setw(8) << point.x << ' ' << point.y << ' '
         << point.z << ' ' << std::setw(4) << point.intensity << ' ' << std::setw(6) << point.time
         << ' ' << std::setw(4) << unsigned{point.index} << ' ' << point.row << ' ' << point.col
         << '\n';
    return line.str();
}

TqCloudPoint consume_point(FuzzedDataProvider& input) {
    TqCloudPoint point{};
    const std::string bytes = input.ConsumeBytesAsString(sizeof point);
    std::memcpy(&point, bytes.data(), bytes.size());
    return point;
}

// A scratch directory for the whole run.
const std::filesystem::path& scratch_file() {
    static const std::filesystem::path file = [] {
        char pattern[] = "/tmp/fuzz_point_cloud.XXXXXX";
        fuzz::check(mkdtemp(pattern) != nullptr, "mkdtemp");
        return std::filesystem::path(pattern) / "cloud.pcd";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& output = fuzz::output();
    FuzzedDataProvider input(data, size);

    const TqCloudPoint point = consume_point(input);
    auto room = std::make_unique<char[]>(max_pcd_point_line);
    const char* end = format_pcd_point(room.get(), point);
    FUZZ_CHECK(end > room.get() && end <= room.get() + max_pcd_point_line);
    FUZZ_CHECK(std::string(static_cast<const char*>(room.get()), end) == expected_line(point));

    if (input.ConsumeIntegralInRange<int>(0, 3) != 0) {
        return 0;
    }
    const uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, 64);
    auto points = std::make_unique<TqCloudPoint[]>(count);
    std::string expected_body;
    for (uint32_t i = 0; i < count; ++i) {
        points[i] = consume_point(input);
        expected_body += expected_line(points[i]);
    }
    auto cloud = std::make_unique<TqPointCloud>();
    cloud->point_count = count;
    cloud->points = points.get();

    const std::string name = scratch_file().string();
    std::filesystem::remove(name);
    const bool saved = SavePointCloudToPCD(cloud.get(), name.c_str());
    const std::string printed = output.take();
    FUZZ_CHECK(saved == (count > 0));
    if (saved) {
        std::ifstream file(name, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(file), {}};
        FUZZ_CHECK(content == pcd_header(count) + expected_body);
        FUZZ_CHECK(printed.find(name) != std::string::npos);
    } else {
        FUZZ_CHECK(!std::filesystem::exists(name));
    }
    return 0;
}
