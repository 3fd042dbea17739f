// device_log end to end: camera choice, the calls in order, the archive written
// into the working directory, and every exit path without a key wait.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string version_line = "call api version: TqCameraApi 8.1.0 test\n";

// Three cameras. `top_level` is spliced in before "cameras"; the first
// camera's id and log archive can be replaced.
struct rig {
    std::string top_level;
    std::string first_id = "CAM-A";
    std::string first_log_archive = R"({"text": "log text of CAM-A"})";
};

rig with_top_level(std::string top_level) {
    rig r;
    r.top_level = std::move(top_level);
    return r;
}

rig with_first_id(std::string id) {
    rig r;
    r.first_id = std::move(id);
    return r;
}

rig with_first_log_archive(std::string log_archive) {
    rig r;
    r.first_log_archive = std::move(log_archive);
    return r;
}

e2e::run_options with_args(std::vector<std::string> args) {
    e2e::run_options options;
    options.args = std::move(args);
    return options;
}

std::string three_cameras(const rig& r = {}) {
    return R"({"api_version": "TqCameraApi 8.1.0 test", )" + r.top_level +
           R"("cameras": [
        {"id": ")" +
           r.first_id + R"(", "ip": "192.168.100.81", "handle": 11, "log_archive": )" +
           r.first_log_archive +
           R"(},
        {"id": "CAM-B", "ip": "192.168.100.82", "handle": 12},
        {"id": "CAM-C", "ip": "192.168.1.10", "handle": 13}]})";
}

// Runs device_log with its standard input left open: a program that waited
// for a key would hit the deadline.
e2e::run_result run_device_log(e2e::program_session& session) {
    return session.finish(20s, /*keep_input_open=*/true);
}

// Reads every entry of a zip archive, checking its consistency on open.
// Empty when the file is not a valid archive.
std::vector<std::string> zip_entries(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        return {};
    }
    std::vector<std::string> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr ||
            zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
            if (file != nullptr) {
                zip_fclose(file);
            }
            continue;
        }
        std::string content(static_cast<std::size_t>(stat.size), '\0');
        const zip_int64_t read = zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        if (read == static_cast<zip_int64_t>(stat.size)) {
            entries.push_back(content);
        }
    }
    zip_close(archive);
    return entries;
}

bool any_entry_contains(const std::vector<std::string>& entries, const std::string& text) {
    for (const std::string& entry : entries) {
        if (entry.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Zip files in a directory, by name.
std::vector<std::string> zip_files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".zip") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// No argument: the first listed camera, opened by its own IP, its archive a
// valid zip named after its id; the calls exactly in the documented order.
TEST(DeviceLogFetch, NoArgumentTakesFirstOfThreeCameras) {
    e2e::program_session session("device_log", three_cameras());
    const e2e::run_result result = run_device_log(session);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              version_line + "DcGetDeviceList success list: 3\n success get device log...\n");
    EXPECT_EQ(e2e::calls_without_results(result.calls),
              (std::vector<std::string>{
                  "DcSetInfoOutput 1 1 \"\" 0", "DcGetApiVersion", "DcGetDeviceList 4",
                  "DcSpecialControl 11 \"TqSetPrivilege\" 1", "DcOpenDevice 1 \"192.168.100.81\"",
                  "DcSetStringValue 11 4002 \"CAM-A_camera_log.zip\"", "DcCloseDevice 11"}));

    EXPECT_EQ(zip_files_in(session.work_dir()), std::vector<std::string>{"CAM-A_camera_log.zip"});
    const std::vector<std::string> entries =
        zip_entries(session.work_dir() / "CAM-A_camera_log.zip");
    ASSERT_FALSE(entries.empty()) << "not a valid zip archive";
    EXPECT_TRUE(any_entry_contains(entries, "log text of CAM-A"));
}

struct argument_case {
    std::string name;
    std::string argument;
    std::string privilege_call;  // names the chosen entry's handle
    std::string open_call;       // the text exactly as typed
};

void PrintTo(const argument_case& c, std::ostream* os) {
    *os << c.name;
}

class DeviceLogArgument : public ::testing::TestWithParam<argument_case> {};

// The argument picks the first camera whose IP contains it, and the open is
// made with the argument as typed, not with the matched IP.
TEST_P(DeviceLogArgument, ChoosesAndOpensByTypedText) {
    const argument_case& c = GetParam();
    e2e::program_session session("device_log", three_cameras(), with_args({c.argument}));
    const e2e::run_result result = run_device_log(session);
    ASSERT_FALSE(result.timed_out);
    const std::vector<std::string> calls = e2e::calls_without_results(result.calls);
    EXPECT_TRUE(e2e::has_ordered_calls(calls, {"DcGetDeviceList 4", c.privilege_call, c.open_call}))
        << testing::PrintToString(calls);
    EXPECT_EQ(e2e::count_calls(result.calls, "DcOpenDevice"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLogArgument,
    ::testing::ValuesIn(std::vector<argument_case>{
        {"PartOfIp", "100.82", "DcSpecialControl 12 \"TqSetPrivilege\" 1",
         "DcOpenDevice 1 \"100.82\""},
        {"FullIp", "192.168.100.82", "DcSpecialControl 12 \"TqSetPrivilege\" 1",
         "DcOpenDevice 1 \"192.168.100.82\""},
        {"PrefixOfLongerIp", "192.168.1.1", "DcSpecialControl 13 \"TqSetPrivilege\" 1",
         "DcOpenDevice 1 \"192.168.1.1\""},
        {"EmptyArgumentIsNone", "", "DcSpecialControl 11 \"TqSetPrivilege\" 1",
         "DcOpenDevice 1 \"192.168.100.81\""},
    }),
    [](const auto& info) { return info.param.name; });

struct failure_case {
    std::string name;
    std::string scenario;
    std::vector<std::string> args;
    std::string expected_output_end;
    std::vector<std::string> absent_calls;  // prefixes that must not appear
    std::vector<std::string> closes;        // the DcCloseDevice calls expected
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class DeviceLogFailure : public ::testing::TestWithParam<failure_case> {};

// Every failure before the open ends with -1 at once: no key is awaited.
TEST_P(DeviceLogFailure, EndsWithMinusOneWithoutKeyWait) {
    const failure_case& c = GetParam();
    e2e::program_session session("device_log", c.scenario, with_args(c.args));
    const e2e::run_result result = run_device_log(session);
    ASSERT_FALSE(result.timed_out) << "device_log waited for a key";
    EXPECT_EQ(result.exit_code, 255);
    ASSERT_GE(result.out.size(), c.expected_output_end.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - c.expected_output_end.size()),
              c.expected_output_end)
        << result.out;
    for (const std::string& prefix : c.absent_calls) {
        EXPECT_EQ(e2e::count_calls(result.calls, prefix), 0) << prefix;
    }
    EXPECT_EQ(e2e::calls_starting_with(e2e::calls_without_results(result.calls), {"DcCloseDevice"}),
              c.closes);
    EXPECT_TRUE(zip_files_in(session.work_dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLogFailure,
    ::testing::ValuesIn(std::vector<failure_case>{
        {"NoMatch",
         three_cameras(),
         {"192.168.100.81.7"},
         "DcGetDeviceList success list: 3\n"
         "not found matched device, open device ip:192.168.100.81.7, exit...\n",
         {"DcSpecialControl", "DcOpenDevice"},
         {}},
        {"NoCamera",
         R"({"cameras": []})",
         {},
         "not found any device, press any key to exit\n",
         {"DcSpecialControl", "DcOpenDevice"},
         {}},
        // The list's fatal branch closes the still empty handle.
        {"ListFails",
         three_cameras(with_top_level(R"("results": {"DcGetDeviceList": -1}, )")),
         {},
         ". press any key to exit!\n",
         {"DcSpecialControl", "DcOpenDevice"},
         {"DcCloseDevice 0"}},
        // A warning from the open counts as a failed open; nothing is closed.
        {"OpenWarning",
         three_cameras(with_top_level(R"("results": {"DcOpenDevice": 1}, )")),
         {"100.82"},
         "open device failed, open_mode: 1 open_param: 100.82\n.press any key to exit\n",
         {"DcSetStringValue"},
         {}},
        {"OpenError",
         three_cameras(with_top_level(R"("results": {"DcOpenDevice": -6}, )")),
         {},
         "open device failed, open_mode: 1 open_param: 192.168.100.81\n.press any key to exit\n",
         {"DcSetStringValue"},
         {}},
    }),
    [](const auto& info) { return info.param.name; });

// A failed fetch is reported with the library's code; the program still closes
// the camera and ends with 0 because the camera was open.
TEST(DeviceLogFetch, FetchFailureStillClosesAndExitsZero) {
    e2e::program_session session("device_log",
                                 three_cameras(with_first_log_archive(R"({"result": -10})")));
    const e2e::run_result result = run_device_log(session);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, version_line +
                              "DcGetDeviceList success list: 3\n get device log file error, "
                              "sret:-10\n");
    EXPECT_TRUE(e2e::has_ordered_calls(
        e2e::calls_without_results(result.calls),
        {"DcSetStringValue 11 4002 \"CAM-A_camera_log.zip\"", "DcCloseDevice 11"}));
}

struct id_case {
    std::string name;
    std::string id_json;  // the id as a JSON string body
    std::string expected_file;
};

void PrintTo(const id_case& c, std::ostream* os) {
    *os << c.name;
}

class DeviceLogCameraId : public ::testing::TestWithParam<id_case> {};

// The id comes from the device: path separators in it are replaced, so the
// archive always lands in the working directory under one plain name.
TEST_P(DeviceLogCameraId, ArchiveStaysInWorkingDirectory) {
    const id_case& c = GetParam();
    e2e::program_session session("device_log", three_cameras(with_first_id(c.id_json)));
    const e2e::run_result result = run_device_log(session);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(e2e::has_ordered_calls(e2e::calls_without_results(result.calls),
                                       {"DcSetStringValue 11 4002 \"" + c.expected_file + "\""}))
        << testing::PrintToString(result.calls);
    EXPECT_EQ(zip_files_in(session.work_dir()), std::vector<std::string>{c.expected_file});
    EXPECT_FALSE(zip_entries(session.work_dir() / c.expected_file).empty())
        << "not a valid zip archive";
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceLogCameraId,
                         ::testing::ValuesIn(std::vector<id_case>{
                             {"PlainId", "ABC", "ABC_camera_log.zip"},
                             {"ParentDirectory", "../escape", ".._escape_camera_log.zip"},
                             {"AbsolutePath", "/tmp/escape", "_tmp_escape_camera_log.zip"},
                             {"Backslash", R"(..\\escape)", ".._escape_camera_log.zip"},
                             {"DotDot", "..", ".._camera_log.zip"},
                             {"Empty", "", "_camera_log.zip"},
                         }),
                         [](const auto& info) { return info.param.name; });

// An id that fills its whole field without a terminator is read up to the
// field's width (31 characters plus one, never into the next field).
TEST(DeviceLogCameraIdBound, UnterminatedIdIsReadWithinItsField) {
    const std::string long_id(40, 'L');
    e2e::program_session session("device_log", three_cameras(with_first_id(long_id)));
    const e2e::run_result result = run_device_log(session);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    const std::string expected = std::string(32, 'L') + "_camera_log.zip";
    EXPECT_EQ(zip_files_in(session.work_dir()), std::vector<std::string>{expected});
}

}  // namespace
