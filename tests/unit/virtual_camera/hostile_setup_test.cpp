// Hostile set-ups: scenario paths that are not regular files or are too large,
// device-list counts above the cameras listed, IP texts that fill their field,
// a call log that cannot be written, and files written onto a full disk.
#include "vcam_test.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vcam_test::library_test;
using vcam_test::temp_dir;

class hostile_setup_test : public library_test {};

// Starts the library on the scenario file at `path` and returns what it wrote
// on standard error.
std::string restart_with_file(const std::string& path) {
    vcam::library_options options;
    options.scenario_path = path;
    testing::internal::CaptureStderr();
    vcam::restart(options);
    return testing::internal::GetCapturedStderr();
}

// Every call fails once the scenario is refused.
void expect_every_call_fails() {
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    uint64_t handle = 0;
    TqDeviceInfo info{};
    EXPECT_EQ(DcGetDeviceList(&list, &count, 4), TQ_E_FAILED);
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &info), TQ_E_FAILED);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(handle, 0u);
}

struct unreadable_case {
    const char* name;
    // Makes the scenario path inside `dir` (or names an existing one) and returns it.
    std::string (*make)(const temp_dir& dir);
    const char* says;  // part of the one "vcam:" line
};

void PrintTo(const unreadable_case& c, std::ostream* os) {
    *os << c.name;
}

class unreadable_scenario : public library_test,
                            public testing::WithParamInterface<unreadable_case> {};

TEST_P(unreadable_scenario, is_refused_at_once_with_one_line_naming_the_file) {
    const unreadable_case& c = GetParam();
    temp_dir dir;
    const std::string path = c.make(dir);
    // Run with a deadline: a reader that blocks must fail the test, not hang it.
    auto started = std::async(std::launch::async, [&] { return restart_with_file(path); });
    if (started.wait_for(vcam_test::deadline) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path << " blocked";
        // Let a blocked FIFO reader go: a writer that opens and closes ends its wait.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    const std::string err = started.get();
    EXPECT_EQ(err.rfind("vcam: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("\"" + path + "\""), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    expect_every_call_fails();
}

INSTANTIATE_TEST_SUITE_P(
    paths, unreadable_scenario,
    testing::ValuesIn(std::vector<unreadable_case>{
        {"directory",
         [](const temp_dir& dir) {
             fs::create_directory(dir.file("scenario.json"));
             return dir.file("scenario.json");
         },
         "is a directory"},
        {"endless_device", [](const temp_dir&) { return std::string("/dev/zero"); }, "is a device"},
        {"full_device", [](const temp_dir&) { return std::string("/dev/full"); }, "is a device"},
        {"fifo_without_writer",
         [](const temp_dir& dir) {
             const std::string path = dir.file("scenario.fifo");
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
             return path;
         },
         "is a FIFO"},
        {"sparse_file_over_64_mb",
         [](const temp_dir& dir) {
             const std::string path = dir.file("huge.json");
             vcam_test::write_file(path, "{}");
             fs::resize_file(path, (64u << 20) + 1);
             return path;
         },
         "larger than the limit of 64 MB"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(hostile_setup_test, a_file_at_the_size_limit_is_still_read) {
    temp_dir dir;
    const std::string path = dir.file("padded.json");
    // A valid scenario padded with blanks up to exactly 64 MB.
    std::string text = R"({"api_version": "padded"})";
    text.resize(64u << 20, ' ');
    vcam_test::write_file(path, text);
    const std::string err = restart_with_file(path);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(DcGetApiVersion(), "padded");
}

// ---------------------------------------------------------------------------
// Device list: as many records as counted.

TEST_F(hostile_setup_test, records_beyond_the_listed_cameras_are_zero_filled) {
    start(
        R"({"device_list": {"count": 5}, "cameras": [ {"ip": "10.0.0.1"}, {"ip": "10.0.0.2"} ]})");
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 4), TQ_SUCCESS);
    ASSERT_EQ(count, 5);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].ip, "10.0.0.1");
    EXPECT_STREQ(list[1].ip, "10.0.0.2");
    const TqDeviceInfo zero{};
    for (int i = 2; i < count; ++i) {
        EXPECT_EQ(std::memcmp(&list[i], &zero, sizeof zero), 0) << "record " << i;
    }
    // The extra records are no cameras: nothing opens by them.
    uint64_t handle = 0;
    TqDeviceInfo info{};
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_INDEX, "2", &handle, &info), TQ_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, list[3].ip, &handle, &info), TQ_E_DEVICE_NOT_FOUND);
}

TEST_F(hostile_setup_test, the_largest_count_lists_that_many_records_without_cameras) {
    start(R"({"device_list": {"count": 1024}, "cameras": []})");
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 4), TQ_SUCCESS);
    ASSERT_EQ(count, 1024);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[1023].handle, 0u);
    EXPECT_EQ(list[1023].ip[0], '\0');
}

TEST_F(hostile_setup_test, absurd_counts_and_camera_numbers_are_refused_with_a_message) {
    std::string many_cameras = R"({"cameras": [{})";
    for (int i = 1; i < 1025; ++i) {
        many_cameras += R"(, {"handle": )" + std::to_string(10000 + i) + "}";
    }
    many_cameras += "]}";
    const std::pair<std::string, const char*> cases[] = {
        {R"({"device_list": {"count": 1025}})", "device_list.count: at most 1024"},
        {R"({"device_list": {"count": 2147483647}})", "device_list.count: at most 1024"},
        {many_cameras, "cameras: at most 1024"},
    };
    for (const auto& [json, says] : cases) {
        SCOPED_TRACE(says);
        testing::internal::CaptureStderr();
        start(json);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(says), std::string::npos) << err;
        expect_every_call_fails();
    }
}

// ---------------------------------------------------------------------------
// Opening by IP: the text as listed, within the field's 32 bytes.

TEST_F(hostile_setup_test, a_camera_whose_ip_fills_the_field_opens_by_the_listed_text) {
    const std::string ip40 = "10.20.30.40.50.60.70.80.90.100.110.120";  // 38 characters
    start(R"({"cameras": [ {"ip": ")" + ip40 + R"("}, {"ip": "10.0.0.2"} ]})");
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(DcGetDeviceList(&list, &count, 4), TQ_SUCCESS);
    // What a program copies from the list: the whole 32-byte field.
    const std::string listed(list[0].ip, strnlen(list[0].ip, sizeof list[0].ip));
    ASSERT_EQ(listed, ip40.substr(0, 32));

    uint64_t handle = 0;
    TqDeviceInfo info{};
    ASSERT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, listed.c_str(), &handle, &info), TQ_SUCCESS);
    EXPECT_EQ(handle, 4097u);
    EXPECT_EQ(DcCloseDevice(handle), TQ_SUCCESS);
    // The same bound on the opening side: the full text matches as well.
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, ip40.c_str(), &handle, &info), TQ_SUCCESS);
    EXPECT_EQ(DcCloseDevice(handle), TQ_SUCCESS);
    // Anything shorter than the listed text is another text.
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, ip40.substr(0, 31).c_str(), &handle, &info),
              TQ_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "10.0.0.2 ", &handle, &info), TQ_E_DEVICE_NOT_FOUND);
    EXPECT_EQ(DcOpenDevice(TQ_OPEN_MODE_IP, "10.0.0.", &handle, &info), TQ_E_DEVICE_NOT_FOUND);
}

// ---------------------------------------------------------------------------
// The call log.

TEST_F(hostile_setup_test, call_log_write_failures_are_reported_once) {
    testing::internal::CaptureStderr();
    start("", false, "/dev/full");
    for (int i = 0; i < 5; ++i) {
        DcGetApiVersion();
        DcSetGpuEnable(true);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "vcam: cannot write call log \"/dev/full\": ";
    ASSERT_EQ(err.rfind(line, 0), 0u) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// ---------------------------------------------------------------------------
// Files the library writes, on a full disk.

// A file-size limit stands in for a full disk: writes past it fail (EFBIG)
// instead of raising SIGXFSZ. Both are restored at the end of the scope.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        ::sigaction(SIGXFSZ, nullptr, &previous_action_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::sigaction(SIGXFSZ, &previous_action_, nullptr);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

  private:
    rlimit previous_{};
    struct sigaction previous_action_ {};
};

std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(hostile_setup_test, a_full_disk_leaves_no_file_under_the_final_name) {
    temp_dir dir;
    // Hex digits of a fixed-seed generator: the log text hardly compresses, so
    // the archive outgrows the limit as well.
    std::string log_text(256 << 10, '0');
    uint32_t state = 12345;
    for (char& c : log_text) {
        state = state * 1664525u + 1013904223u;
        c = "0123456789abcdef"[state >> 28];
    }
    start(R"({"cameras": [ {"fps": 0, "log_archive": {"text": ")" + log_text + R"("}} ]})");
    const uint64_t h = open(0);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    const std::string pcd = dir.file("xyz.pcd");
    const std::string zip = dir.file("camera_log.zip");
    const std::string kept = dir.file("kept.pcd");
    ASSERT_EQ(DcSaveXYZ(h, kept.c_str()), TQ_SUCCESS);
    const std::string kept_text = vcam_test::read_file(kept);
    ASSERT_GT(kept_text.size(), 64u << 10);
    {
        testing::internal::CaptureStderr();
        file_size_limit full(16 << 10);
        EXPECT_EQ(DcSaveXYZ(h, pcd.c_str()), TQ_E_FILE_IO);
        EXPECT_EQ(DcSaveXYZ(h, kept.c_str()), TQ_E_FILE_IO);
        EXPECT_EQ(DcSetStringValue(h, TQ_STRING_DEVICE_LOG_NAME, zip.c_str()), TQ_E_FILE_IO);
        testing::internal::GetCapturedStderr();
    }
    // Nothing under the new names, the earlier file untouched, no leftovers.
    EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"kept.pcd"});
    EXPECT_EQ(vcam_test::read_file(kept), kept_text);
    DcStopStream(h);
    DcCloseDevice(h);
}

TEST_F(hostile_setup_test, a_read_only_directory_gets_no_file) {
    temp_dir dir;
    const std::string locked = dir.file("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(locked.c_str(), W_OK) == 0) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "this user writes into read-only directories (root)";
    }
    start(R"({"cameras": [ {"fps": 0} ]})");
    const uint64_t h = open(0);
    ASSERT_EQ(DcStartStream(h), TQ_SUCCESS);
    ASSERT_EQ(DcSetCmd(h, TQ_CMD_GET_NEW_FRAME), TQ_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DcSaveXYZ(h, (locked + "/xyz.pcd").c_str()), TQ_E_FILE_IO);
    EXPECT_EQ(DcSetStringValue(h, TQ_STRING_DEVICE_LOG_NAME, (locked + "/log.zip").c_str()),
              TQ_E_FILE_IO);
    testing::internal::GetCapturedStderr();
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(locked));
    DcStopStream(h);
    DcCloseDevice(h);
}

}  // namespace
