// Runs a real program binary against a scripted virtual camera, with a pipe on
// standard input, a private working directory and deadlines on every wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// What the program gets as its standard input.
enum class input_kind {
    pipe,         // a pipe the test writes to (send) and closes (close_input)
    terminal,     // a pseudo-terminal in line mode without echo, as a person at a
                  // console has: send() types, close_input() hangs it up
    null_device,  // /dev/null, as a service manager or `cmd </dev/null &` gives
};

struct run_options {
    std::vector<std::string> args;           // command-line arguments
    input_kind input = input_kind::pipe;     // standard input
    std::map<std::string, std::string> env;  // extra environment (overrides)
    bool strict = true;                      // VCAM_STRICT=1
    bool headless = true;                    // QT_QPA_PLATFORM=offscreen, DISPLAY unset
    // The directory the program starts in; empty: the session's working
    // directory. The scenario and the call log stay in the session's directory.
    std::filesystem::path start_in;
};

struct run_result {
    int exit_code = 0;               // 0..255 as the shell sees it (-1 -> 255); -signal when killed
    bool timed_out = false;          // the deadline passed and the program was killed
    std::string out;                 // everything written to standard output
    std::string err;                 // everything written to standard error
    std::vector<std::string> calls;  // the call log, one entry per line
};

// One running program. The working directory is a fresh temporary directory,
// removed when the session is destroyed (after the test had its look).
class program_session {
  public:
    // `program` is a program name (e.g. "frame_poll"); `scenario_json` the
    // scenario text, written to a file in the working directory (empty: the
    // default rig).
    program_session(const std::string& program, const std::string& scenario_json,
                    run_options options = {});
    ~program_session();
    program_session(const program_session&) = delete;
    program_session& operator=(const program_session&) = delete;

    // Waits until standard output holds `text` `count` times (counting from the
    // start); false at the deadline.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = 10s,
                         int count = 1);
    // The same for standard error.
    bool wait_for_error(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Waits until the call log holds a line starting with `prefix` `count` times.
    bool wait_for_call(std::string_view prefix, std::chrono::milliseconds timeout = 10s,
                       int count = 1);

    void send(std::string_view bytes);  // writes to the program's standard input
    void close_input();                 // end of input

    std::string output_so_far();
    std::string error_so_far();
    std::vector<std::string> calls_so_far();

    // Waits for the program to end (killing it at the deadline) and collects
    // everything. Closes standard input first unless `keep_input_open`. The
    // test fails when the library reported that it could not write the call
    // log, which then lacks lines.
    run_result finish(std::chrono::milliseconds timeout = 20s, bool keep_input_open = false);

    const std::filesystem::path& work_dir() const;
    int pid() const;

  private:
    struct impl;
    impl* impl_;
};

// Runs a program to its end with all of `input` written at once, then closed.
run_result run_program(const std::string& program, const std::string& scenario_json,
                       std::string_view input, run_options options = {},
                       std::chrono::milliseconds timeout = 20s);

// Call-log helpers.
// Lines of `calls` that start with any of `prefixes`, in order.
std::vector<std::string> calls_starting_with(const std::vector<std::string>& calls,
                                             const std::vector<std::string>& prefixes);
// True when `expected` appears in `calls` as an ordered subsequence of lines
// (each expected entry matches a line that starts with it).
bool has_ordered_calls(const std::vector<std::string>& calls,
                       const std::vector<std::string>& expected);
// A call-log line without its " -> result" part.
std::string without_result(const std::string& line);
// Every line without its result, leaving out the lines that start with
// `skipped_prefix` when it is not empty (e.g. the error-text look-ups).
std::vector<std::string> calls_without_results(const std::vector<std::string>& calls,
                                               std::string_view skipped_prefix = {});
// How often `needle` stands in `haystack`, without overlaps (0 for an empty needle).
int count_occurrences(std::string_view haystack, std::string_view needle);

// Number of lines of `calls` that start with `prefix`.
int count_calls(const std::vector<std::string>& calls, std::string_view prefix);

// Lines of `text` (split at '\n', the last one kept only if not empty).
std::vector<std::string> lines_of(std::string_view text);

// True once the main thread of process `pid` is blocked reading its standard
// input: waiting for a key or, with `or_console_lock` while a key thread is
// reading too, waiting on the console's lock (a futex); false at the deadline.
bool main_thread_reads_input(int pid, bool or_console_lock = false,
                             std::chrono::milliseconds timeout = 10s);

// Path of a built program binary.
std::filesystem::path program_path(const std::string& program);

}  // namespace e2e
