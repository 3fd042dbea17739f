/*
 * Checks the viewer's command line by running argument lists through parse_viewer_options(). Each
 * case builds an argv with a program name in front, then compares the outcome and, for accepted
 * lines, the parsed values. One table covers the listen address, the cameras and help; a second
 * covers the recording limits, with their defaults, bounds and refused spellings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer_options.h"

namespace {

// The host, port and cameras are compared only when the outcome is run; in the other rows they are
// fillers.
struct options_case {
    const char* name;
    std::vector<const char*> args;
    parse_outcome outcome;
    std::string host;
    uint16_t port;
    std::vector<std::string> cameras;
};

void PrintTo(const options_case& c, std::ostream* out) {
    *out << c.name;
}

class options_parsing : public testing::TestWithParam<options_case> {};

TEST_P(options_parsing, gives_the_outcome_and_the_values) {
    const options_case& c = GetParam();
    std::vector<const char*> argv = {"camera_viewer"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    viewer_options options;
    std::string error;
    // Unlike the argv of main(), this array has no null pointer at its end, so the parser has to
    // go by the count.
    EXPECT_EQ(parse_viewer_options(int(argv.size()), argv.data(), options, error), c.outcome);
    if (c.outcome == parse_outcome::run) {
        EXPECT_EQ(options.listen_host, c.host);
        EXPECT_EQ(options.listen_port, c.port);
        EXPECT_EQ(options.camera_ips, c.cameras);
    }
    // The error text is filled exactly when the outcome is a usage error; asking for help leaves
    // it empty.
    EXPECT_EQ(error.empty(), c.outcome != parse_outcome::usage_error) << error;
}

// Port 0 is accepted, and 65536 is the first value that no longer fits 16 bits. An IPv6 address
// needs its brackets, which are removed from the parsed host; without them the last colon could
// belong to the address or start the port. Help is reported even after other arguments.
const options_case option_cases[] = {
    {"defaults", {}, parse_outcome::run, "127.0.0.1", 8080, {}},
    {"listen_ipv4", {"--listen", "0.0.0.0:9000"}, parse_outcome::run, "0.0.0.0", 9000, {}},
    {"listen_equals_form", {"--listen=127.0.0.2:0"}, parse_outcome::run, "127.0.0.2", 0, {}},
    {"listen_ipv6_bracketed", {"--listen", "[::1]:8081"}, parse_outcome::run, "::1", 8081, {}},
    {"cameras_in_order",
     {"--camera", "10.0.0.2", "--camera=10.0.0.1"},
     parse_outcome::run,
     "127.0.0.1",
     8080,
     {"10.0.0.2", "10.0.0.1"}},
    {"all", {"--all"}, parse_outcome::run, "127.0.0.1", 8080, {}},
    {"help_wins", {"--camera", "x", "--help"}, parse_outcome::help, "", 0, {}},
    {"port_too_large", {"--listen", "127.0.0.1:65536"}, parse_outcome::usage_error, "", 0, {}},
    {"port_not_a_number", {"--listen", "127.0.0.1:80a"}, parse_outcome::usage_error, "", 0, {}},
    {"no_port", {"--listen", "127.0.0.1"}, parse_outcome::usage_error, "", 0, {}},
    {"ipv6_without_brackets", {"--listen", "::1:80"}, parse_outcome::usage_error, "", 0, {}},
    {"missing_value", {"--camera"}, parse_outcome::usage_error, "", 0, {}},
    {"camera_and_all", {"--camera", "a", "--all"}, parse_outcome::usage_error, "", 0, {}},
    {"unknown_argument", {"--port", "80"}, parse_outcome::usage_error, "", 0, {}},
    {"all_takes_no_value", {"--all=1"}, parse_outcome::usage_error, "", 0, {}},
};

INSTANTIATE_TEST_SUITE_P(cases, options_parsing, testing::ValuesIn(option_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The recording limits: whole numbers from 1 up; anything else is a usage error.
TEST(record_limits, take_whole_positive_numbers_only) {
    // A limit that is not given keeps its default, 4096 or 600. For megabytes 1000000000 is the
    // highest accepted value and one more is refused. The long number of seconds is 2^64, one past
    // the largest uint64_t, and has to be refused rather than wrap round to 0.
    const struct {
        std::vector<const char*> args;
        bool valid;
        uint64_t megabytes;
        uint64_t seconds;
    } cases[] = {
        {{}, true, 4096, 600},
        {{"--record-max-mb", "5", "--record-max-seconds=2"}, true, 5, 2},
        {{"--record-max-mb", "1000000000"}, true, 1000000000, 600},
        {{"--record-max-mb", "0"}, false, 0, 0},
        {{"--record-max-mb", "-1"}, false, 0, 0},
        {{"--record-max-mb", "1000000001"}, false, 0, 0},
        {{"--record-max-seconds", "1.5"}, false, 0, 0},
        {{"--record-max-seconds", "18446744073709551616"}, false, 0, 0},
        {{"--record-max-seconds"}, false, 0, 0},
    };
    for (const auto& c : cases) {
        // The argument list and the options are new for each case, so no value carries over from
        // the one before.
        std::vector<const char*> argv = {"camera_viewer"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        viewer_options options;
        std::string error;
        const parse_outcome outcome =
            parse_viewer_options(int(argv.size()), argv.data(), options, error);
        // These cases have no name, so the last argument labels a failure. The empty list is
        // handled first because back() must not be called on it.
        const std::string label = c.args.empty() ? "defaults" : c.args.back();
        EXPECT_EQ(outcome, c.valid ? parse_outcome::run : parse_outcome::usage_error) << label;
        if (c.valid) {
            EXPECT_EQ(options.record_max_megabytes, c.megabytes) << label;
            EXPECT_EQ(options.record_max_seconds, c.seconds) << label;
        }
    }
}

}  // namespace
