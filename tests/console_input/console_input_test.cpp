// Random bytes on standard input for every program that reads keys: NUL,
// 0xFF, line ends, long lines without a line end, and the end of input at any
// point, from fixed seeds. Each program must end or go on as its description
// says for the keys it got, never crash, and never spin: a reader that loops
// on a byte it does not expect, or on the end of input, shows as CPU time.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

// One camera at a low frame rate, so a program that only waits for keys and
// frames costs next to no CPU time and a spinning reader stands out.
const char* const quiet_camera = R"({"cameras": [{"fps": 5, "imu": {"rate_hz": 20}}]})";

struct console_program {
    const char* name;
    const char* quit_keys;       // characters that end it ("" : it reads none)
    const char* avoided;         // kept out of the noise: the quit keys, and keys that pause
    double seconds_per_key;      // pause after every key (0: reads without pausing)
    int keys_to_end;             // ends after this many characters whatever they are (0: no)
    const char* reading_prompt;  // printed when its reader starts (null: reads from the start)
    const char* running_call;    // call-log prefix of work it does while it runs
    int running_calls_per_second;
    bool stops_stream;  // DcStopStream at its normal end
};

const console_program programs[] = {
    {"frame_poll", "qQ", "qQ", 1.0, 0, "press 'q' to exit", "DcSetCmd 4097 5001", 5, true},
    {"configured_capture", "qQ", "qQ", 1.0, 0, "press 'q' to exit", "DcSetCmd 4097 5001", 5, true},
    // 's' and 'S' ask for an export and pause a second: a few in the short
    // inputs, none in the long ones.
    {"frame_callback_pcd", "q", "qsS", 0.0, 0, "press 'q' to exit", "DcGetPtrValue 4097 6020", 5,
     true},
    {"app_mode_callback", "q", "q", 0.0, 0, "press 'q' to exit", "DcGetPtrValue 4097 6004", 5,
     true},
    {"obstacle_avoidance", "q", "q", 2.0, 0, nullptr, "DcSetCmd 4097 5001", 5, true},
    {"multi_camera_monitor", "q", "q", 0.0, 0, "press 'q' to exit", "DcSetCmd 4097 5001", 5, true},
    {"imu_stream", "", "", 0.0, 2, nullptr, nullptr, 0, true},
    // Reads no key at all: whatever is on its input, it does its one job.
    {"device_log", "", "", 0.0, 0, nullptr, nullptr, 0, false},
};

enum class input_shape {
    short_then_quit,  // a few random bytes, then a quit key, then the end of input
    short_then_end,   // a few random bytes, then the end of input
    long_then_quit,   // a long line of random bytes, then a quit key
    long_then_end,    // a long line of random bytes, then the end of input
    noise_kept_open,  // random bytes without a quit key; the input stays open
};

const char* name_of(input_shape shape) {
    switch (shape) {
        case input_shape::short_then_quit:
            return "short_then_quit";
        case input_shape::short_then_end:
            return "short_then_end";
        case input_shape::long_then_quit:
            return "long_then_quit";
        case input_shape::long_then_end:
            return "long_then_end";
        case input_shape::noise_kept_open:
            return "noise_kept_open";
    }
    return "";
}

struct console_case {
    const console_program* program;
    input_shape shape;
    uint32_t seed;
};

void PrintTo(const console_case& c, std::ostream* out) {
    *out << c.program->name << " " << name_of(c.shape) << " seed " << c.seed;
}

bool paces_keys(const console_program& p) {
    return p.seconds_per_key > 0;
}

std::vector<console_case> all_cases() {
    std::vector<console_case> cases;
    for (const auto& program : programs) {
        std::vector<input_shape> shapes{input_shape::short_then_end, input_shape::noise_kept_open};
        if (*program.quit_keys != '\0') {
            shapes.push_back(input_shape::short_then_quit);
        }
        // A program that pauses after every key would take hours over a long line.
        if (!paces_keys(program)) {
            shapes.push_back(input_shape::long_then_end);
            if (*program.quit_keys != '\0') {
                shapes.push_back(input_shape::long_then_quit);
            }
        }
        uint32_t seed = 1;
        for (const input_shape shape : shapes) {
            cases.push_back({&program, shape, seed++});
        }
    }
    return cases;
}

// NUL is never in `set`: a C string cannot hold it.
bool is_one_of(char c, const char* set) {
    return std::string_view(set).find(c) != std::string_view::npos;
}

// Random bytes from `seed`, none of them in `avoided`, with NUL, 0xFF and line
// ends made frequent.
std::string random_bytes(std::mt19937& random, size_t count, const char* avoided) {
    const char special[] = {'\0', '\xff', '\n', '\r'};
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 7);
    std::string bytes;
    while (bytes.size() < count) {
        const int choice = pick(random);
        const char c = choice < 4 ? special[choice] : static_cast<char>(byte(random));
        if (!is_one_of(c, avoided)) {
            bytes.push_back(c);
        }
    }
    return bytes;
}

double cpu_seconds_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(after_name + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    // Fields after the name start at the state (3); utime is 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::stoll(field);
        } else if (index == 15) {
            system = std::stoll(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class console_input : public testing::TestWithParam<console_case> {};

TEST_P(console_input, ends_or_goes_on_as_described_without_spinning) {
    const console_case& c = GetParam();
    const console_program& program = *c.program;
    std::mt19937 random(c.seed);
    const bool long_line =
        c.shape == input_shape::long_then_quit || c.shape == input_shape::long_then_end;
    const bool keep_open = c.shape == input_shape::noise_kept_open;
    const bool with_quit =
        c.shape == input_shape::short_then_quit || c.shape == input_shape::long_then_quit;

    // A paced reader gets at most three keys; an export key at most once.
    std::string input;
    if (long_line) {
        input = random_bytes(random, 64 * 1024, program.avoided);
    } else {
        input = random_bytes(random, 1 + random() % 3, program.avoided);
        if (std::string_view(program.name) == "frame_callback_pcd" && c.seed % 2 == 1) {
            input.insert(input.size() / 2, 1, 's');
        }
    }
    if (with_quit) {
        const std::string_view quit_keys(program.quit_keys);
        input.push_back(quit_keys[random() % quit_keys.size()]);
    }

    const double cpu_before = children_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    e2e::program_session session(program.name, quiet_camera);
    session.send(input);

    if (keep_open && program.keys_to_end == 0 && *program.quit_keys != '\0') {
        // It must still be running once the noise is read: wait for the work
        // of the time its reader needs for the keys plus two seconds, and
        // measure the CPU time it takes meanwhile.
        ASSERT_TRUE(program.running_call != nullptr);
        if (program.reading_prompt != nullptr) {
            ASSERT_TRUE(session.wait_for_output(program.reading_prompt, 30s));
        }
        const double reading_seconds = program.seconds_per_key * static_cast<double>(input.size());
        const int done = e2e::count_calls(session.calls_so_far(), program.running_call);
        const double window_start_cpu = cpu_seconds_of(session.pid());
        const auto window_start = std::chrono::steady_clock::now();
        const int more =
            static_cast<int>((reading_seconds + 2.0) * program.running_calls_per_second);
        ASSERT_TRUE(session.wait_for_call(program.running_call, 60s, done + more))
            << "it stopped working after its input\n"
            << session.output_so_far();
        const double window_cpu = cpu_seconds_of(session.pid()) - window_start_cpu;
        const double window =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - window_start).count();
        EXPECT_LT(window_cpu, 0.5 * window + 0.2)
            << "spins: " << window_cpu << " s of CPU time in " << window << " s";
        session.send(std::string(1, program.quit_keys[0]));
    }

    const auto deadline =
        std::chrono::milliseconds(20000 + static_cast<int>(program.seconds_per_key * 1000) *
                                              static_cast<int>(std::min<size_t>(input.size(), 8)));
    const e2e::run_result result = session.finish(deadline);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = children_cpu_seconds() - cpu_before;

    SCOPED_TRACE("standard output:\n" + result.out.substr(0, 4000) + "\nstandard error:\n" +
                 result.err.substr(0, 4000));
    EXPECT_FALSE(result.timed_out) << "did not end";
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos);
    // Start-up (sanitizer set-up, window toolkit) takes its second; beyond
    // that a waiting program uses a small share of the time it runs.
    EXPECT_LT(cpu, 0.5 * wall + 2.0) << "spins: " << cpu << " s of CPU time in " << wall << " s";
    if (program.stops_stream) {
        EXPECT_TRUE(
            e2e::has_ordered_calls(result.calls, {"DcStopStream 4097", "DcCloseDevice 4097"}));
    } else {
        EXPECT_EQ(e2e::count_calls(result.calls, "DcCloseDevice 4097"), 1);
    }

    // Every character the obstacle key thread reads steps the mode, the quit
    // key and the end of input included.
    if (std::string_view(program.name) == "obstacle_avoidance" && !keep_open) {
        size_t read = input.size();
        if (!with_quit) {
            read += 1;  // the end of input reads as 'q'
        } else {
            read = input.find('q') + 1;
        }
        EXPECT_EQ(static_cast<size_t>(
                      e2e::count_calls(result.calls, "DcSpecialControl 4097 \"SetObstacleMode\"")),
                  read);
    }
    // One export request per 's' or 'S' typed, and no other key asks for one.
    if (std::string_view(program.name) == "frame_callback_pcd") {
        const std::string request = "\xc7\xeb\xc7\xf3\xb1\xa3\xb4\xe6\xca\xfd\xbe\xdd...\n";
        size_t typed = 0;
        for (const char key : input.substr(0, input.find('q'))) {
            typed += (key == 's' || key == 'S') ? 1 : 0;
        }
        size_t printed = 0;
        for (auto at = result.out.find(request); at != std::string::npos;
             at = result.out.find(request, at + 1)) {
            ++printed;
        }
        EXPECT_EQ(printed, typed);
    }
}

std::string case_name(const testing::TestParamInfo<console_case>& info) {
    return std::string(info.param.program->name) + "_" + name_of(info.param.shape);
}

INSTANTIATE_TEST_SUITE_P(random_bytes, console_input, testing::ValuesIn(all_cases()), case_name);

}  // namespace
