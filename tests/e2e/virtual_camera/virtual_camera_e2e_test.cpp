// Programs against hostile virtual-camera set-ups (device lists that count
// more cameras than they list, scenario paths that are not files, a call log
// that cannot be written) and the shipped scenarios that show app_mode_callback's
// algorithm results.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string shipped_scenario(const std::string& name) {
    std::ifstream in(std::string(VCAM_SCENARIO_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// device_log reads every record the list counts while it looks for the IP asked
// for; the records beyond the two cameras must be there to read.
TEST(device_list_counting_more_than_it_lists, device_log_reads_every_record_safely) {
    const std::string scenario =
        R"({"api_version": "v", "device_list": {"count": 5}, "cameras": [
            {"ip": "192.168.100.81"}, {"ip": "192.168.100.82"}]})";
    e2e::run_options options;
    options.args = {"10.9.9.9"};
    const e2e::run_result result = e2e::run_program("device_log", scenario, "", options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out,
              "call api version: v\nDcGetDeviceList success list: 5\n"
              "not found matched device, open device ip:10.9.9.9, exit...\n");
    EXPECT_EQ(e2e::count_calls(result.calls, "DcOpenDevice"), 0);
}

TEST(device_list_counting_more_than_it_lists, an_absurd_count_is_refused_not_handed_out) {
    const e2e::run_result result = e2e::run_program(
        "device_log", R"({"device_list": {"count": 2147483647}})", "", e2e::run_options{});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);  // the first call fails: the program's fatal path
    EXPECT_NE(result.err.find("device_list.count: at most 1024"), std::string::npos) << result.err;
    EXPECT_EQ(e2e::count_calls(result.calls, "DcOpenDevice"), 0);
}

// The scenario path names a directory: a clear message, and the program ends
// as with any scenario that cannot be read.
TEST(scenario_path, a_directory_is_named_as_one) {
    std::string pattern = (fs::temp_directory_path() / "vcam_e2e_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path directory = pattern;
    e2e::run_options options;
    options.env["VCAM_SCENARIO"] = directory.string();
    const e2e::run_result result = e2e::run_program("device_log", "", "", options);
    fs::remove_all(directory);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_NE(result.err.find("vcam: cannot read scenario file \"" + directory.string() +
                              "\": it is a directory"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(e2e::count_calls(result.calls, "DcOpenDevice"), 0);
}

TEST(call_log, a_full_disk_is_reported_once_on_standard_error) {
    e2e::run_options options;
    options.env["VCAM_CALL_LOG"] = "/dev/full";
    options.args = {"no-such-camera"};
    const e2e::run_result result = e2e::run_program("device_log", "", "", options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(e2e::count_occurrences(result.err, "vcam: cannot write call log \"/dev/full\""), 1)
        << result.err;
}

// Runs device_log with a file-size limit the call log soon reaches: its later
// lines cannot be written, as on a full disk. The limit and the ignored
// SIGXFSZ are inherited by the program and restored here afterwards.
void run_with_an_incomplete_call_log() {
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    struct sigaction previous_action {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_action);
    rlimit limited = previous;
    limited.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &limited);
    e2e::run_program("device_log", "", "");
    setrlimit(RLIMIT_FSIZE, &previous);
    sigaction(SIGXFSZ, &previous_action, nullptr);
}

// The harness never judges a call log the library could not write whole.
TEST(call_log, a_test_whose_call_log_is_incomplete_fails) {
    EXPECT_NONFATAL_FAILURE(run_with_an_incomplete_call_log(), "is incomplete");
}

struct shipped_case {
    const char* file;
    const char* mode_line;     // the program's settings line
    const char* result_start;  // how a printed result starts
};

void PrintTo(const shipped_case& c, std::ostream* os) {
    *os << c.file;
}

class app_mode_scenario : public testing::TestWithParam<shipped_case> {};

// On the default rig the algorithm mode is 0 and no frame carries a result;
// the shipped scenarios switch the first camera to a mode that does.
TEST_P(app_mode_scenario, app_mode_callback_prints_results) {
    const shipped_case& c = GetParam();
    e2e::program_session session("app_mode_callback", shipped_scenario(c.file));
    EXPECT_TRUE(session.wait_for_output(c.mode_line, 20s));
    EXPECT_TRUE(session.wait_for_output(c.result_start, 20s, 3)) << session.output_so_far();
    session.send("q");
    const e2e::run_result result = session.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(e2e::has_ordered_calls(
        result.calls,
        {"DcOpenDevice 0 \"0\" -> 0", "DcGetIntValue 4097 1065 -> 0", "DcStartStream 4097 -> 0",
         "DcStopStream 4097 -> 0", "DcCloseDevice 4097 -> 0"}));
}

INSTANTIATE_TEST_SUITE_P(shipped, app_mode_scenario,
                         testing::Values(shipped_case{"app_mode_pallet.json", "app_mode:2\n",
                                                      "palletdata ret:"},
                                         shipped_case{"app_mode_obstacle.json", "app_mode:4\n",
                                                      " obstacle data index:0"}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
