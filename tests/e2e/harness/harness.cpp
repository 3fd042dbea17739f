// Starts a program binary with pipes on its three standard streams, collects its
// output on a reader thread, and reads the virtual camera's call log, with a
// deadline on every wait.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// Conditions that cannot be waited on directly (files, process exit) are
// re-checked at this step.
constexpr auto poll_step = 10ms;

// After the program has ended, its pipes normally close at once; a grandchild
// that kept them open would otherwise hold the reader for ever.
constexpr auto drain_grace = 2s;

// Writing to the standard input of a program that has already ended must fail
// with EPIPE instead of killing the test process.
void ignore_sigpipe_once() {
    static const bool done = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return lines_of(text.str());
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The environment of the program: ours, with the virtual camera's variables
// and the display variables set as the options say, then the explicit overrides.
std::vector<std::string> program_environment(const std::filesystem::path& scenario_file,
                                             const std::filesystem::path& call_log,
                                             const run_options& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
        }
    }
    env.erase("VCAM_SCENARIO");
    if (!scenario_file.empty()) {
        env["VCAM_SCENARIO"] = scenario_file.string();
    }
    env["VCAM_CALL_LOG"] = call_log.string();
    env.erase("VCAM_STRICT");
    if (options.strict) {
        env["VCAM_STRICT"] = "1";
    }
    if (options.headless) {
        env["QT_QPA_PLATFORM"] = "offscreen";
        env.erase("DISPLAY");
    } else {
        // The program chooses its platform itself (from DISPLAY); a test that
        // wants one passes it in `env`.
        env.erase("QT_QPA_PLATFORM");
    }
    for (const auto& [name, value] : options.env) {
        env[name] = value;
    }
    // In sanitizer builds LeakSanitizer lists the suppressions it used on
    // standard error at exit; keep that list out of the program's own output.
    const auto lsan = env.find("LSAN_OPTIONS");
    if (lsan != env.end() && lsan->second.find("print_suppressions") == std::string::npos) {
        lsan->second += lsan->second.empty() ? "print_suppressions=0" : ":print_suppressions=0";
    }
    std::vector<std::string> result;
    result.reserve(env.size());
    for (const auto& [name, value] : env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

}  // namespace

struct program_session::impl {
    std::string program;
    std::filesystem::path work_dir;
    std::filesystem::path call_log;
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;

    std::thread reader;
    std::atomic<bool> stop_reading{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::string out;  // guarded by mutex
    std::string err;  // guarded by mutex
    bool out_closed = false;
    bool err_closed = false;

    bool reaped = false;
    int wait_status = 0;
    std::optional<run_result> finished;

    void start(const std::string& scenario_json, const run_options& options);
    void read_output();
    bool has_exited();
    void reap_blocking();
    void stop_reader();
};

void program_session::impl::start(const std::string& scenario_json, const run_options& options) {
    ignore_sigpipe_once();

    std::string pattern =
        (std::filesystem::temp_directory_path() / ("e2e-" + program + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        return;
    }
    work_dir = pattern;
    call_log = work_dir / "calls.log";

    std::filesystem::path scenario_file;
    if (!scenario_json.empty()) {
        scenario_file = work_dir / "scenario.json";
        std::ofstream(scenario_file, std::ios::binary) << scenario_json;
    }

    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec, so no other program started by this process inherits
    // these ends and keeps a pipe open; dup2 in the child clears the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed: " << std::strerror(errno);
        return;
    }
    if (options.input != input_kind::pipe) {
        // The program's end of its standard input is another file: the
        // pipe's ends are replaced.
        close(in_pipe[0]);
        close(in_pipe[1]);
        in_pipe[0] = in_pipe[1] = -1;
        if (options.input == input_kind::null_device) {
            in_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        } else {
            // A pseudo-terminal: the program reads its secondary side, the
            // test writes to the primary one. Line mode as a console has,
            // without echo (nobody reads it back).
            const int primary = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (primary >= 0 && grantpt(primary) == 0 && unlockpt(primary) == 0) {
                in_pipe[1] = primary;
                in_pipe[0] = open(ptsname(primary), O_RDWR | O_NOCTTY | O_CLOEXEC);
                termios mode{};
                if (in_pipe[0] >= 0 && tcgetattr(in_pipe[0], &mode) == 0) {
                    mode.c_lflag &= ~tcflag_t(ECHO | ECHONL);
                    tcsetattr(in_pipe[0], TCSANOW, &mode);
                }
            } else if (primary >= 0) {
                close(primary);
            }
        }
        if (in_pipe[0] < 0) {
            ADD_FAILURE() << "cannot open the program's standard input: " << std::strerror(errno);
            return;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    const std::filesystem::path start_dir = options.start_in.empty() ? work_dir : options.start_in;
    posix_spawn_file_actions_addchdir_np(&actions, start_dir.c_str());

    // The program starts with default signal handling (this process ignores
    // SIGPIPE) and in a process group of its own, so a kill reaches all of it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const std::string binary = program_path(program).string();
    std::vector<std::string> arguments{binary};
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = program_environment(scenario_file, call_log, options);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int spawned =
        posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    stdin_fd = in_pipe[1];  // -1 for /dev/null
    stdout_fd = out_pipe[0];
    stderr_fd = err_pipe[0];
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(spawned);
        pid = -1;
        close_fd(stdin_fd);
        close_fd(stdout_fd);
        close_fd(stderr_fd);
        out_closed = err_closed = true;
        return;
    }
    reader = std::thread([this] { read_output(); });
}

// Runs on the session's reader thread; appends to out and err under the mutex
// and wakes the waiters after every read.
void program_session::impl::read_output() {
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        std::string* targets[2];
        bool* closed_flags[2];
        int* fd_slots[2];
        if (stdout_fd >= 0) {
            fds[count] = {stdout_fd, POLLIN, 0};
            targets[count] = &out;
            closed_flags[count] = &out_closed;
            fd_slots[count] = &stdout_fd;
            ++count;
        }
        if (stderr_fd >= 0) {
            fds[count] = {stderr_fd, POLLIN, 0};
            targets[count] = &err;
            closed_flags[count] = &err_closed;
            fd_slots[count] = &stderr_fd;
            ++count;
        }
        if (count == 0 || stop_reading.load()) {
            break;
        }
        // A short timeout so that a stop request is seen even with no output.
        const int ready = poll(fds, count, 50);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            std::lock_guard lock(mutex);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close_fd(*fd_slots[i]);
                *closed_flags[i] = true;
            }
            changed.notify_all();
        }
    }
    std::lock_guard lock(mutex);
    out_closed = err_closed = true;
    changed.notify_all();
}

// True once the program has ended; does not reap it.
bool program_session::impl::has_exited() {
    if (pid <= 0 || reaped) {
        return true;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return true;
    }
    return info.si_pid == pid;
}

void program_session::impl::reap_blocking() {
    if (pid <= 0 || reaped) {
        return;
    }
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
}

void program_session::impl::stop_reader() {
    if (!reader.joinable()) {
        return;
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, drain_grace, [this] { return out_closed && err_closed; });
    }
    stop_reading.store(true);
    reader.join();
    close_fd(stdout_fd);
    close_fd(stderr_fd);
}

program_session::program_session(const std::string& program, const std::string& scenario_json,
                                 run_options options)
    : impl_(new impl) {
    impl_->program = program;
    impl_->start(scenario_json, options);
}

program_session::~program_session() {
    if (impl_->pid > 0 && !impl_->reaped) {
        kill(-impl_->pid, SIGKILL);
        kill(impl_->pid, SIGKILL);
        impl_->reap_blocking();
    }
    close_fd(impl_->stdin_fd);
    impl_->stop_reader();
    if (!impl_->work_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(impl_->work_dir, ignored);
    }
    delete impl_;
}

bool program_session::wait_for_output(std::string_view text, std::chrono::milliseconds timeout,
                                      int count) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return count_occurrences(impl_->out, text) >= count || impl_->out_closed;
    }) && count_occurrences(impl_->out, text) >= count;
}

bool program_session::wait_for_error(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return count_occurrences(impl_->err, text) >= 1 || impl_->err_closed;
    }) && count_occurrences(impl_->err, text) >= 1;
}

bool program_session::wait_for_call(std::string_view prefix, std::chrono::milliseconds timeout,
                                    int count) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Whether it ended is asked before the log is read: a program that has
        // ended writes no more lines, so one last read is decisive.
        const bool ended = impl_->has_exited();
        if (count_calls(calls_so_far(), prefix) >= count) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll_step);
    }
}

void program_session::send(std::string_view bytes) {
    while (!bytes.empty() && impl_->stdin_fd >= 0) {
        const ssize_t written = write(impl_->stdin_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the program no longer reads (EPIPE): nothing to deliver to
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void program_session::close_input() {
    close_fd(impl_->stdin_fd);
}

std::string program_session::output_so_far() {
    std::lock_guard lock(impl_->mutex);
    return impl_->out;
}

std::string program_session::error_so_far() {
    std::lock_guard lock(impl_->mutex);
    return impl_->err;
}

std::vector<std::string> program_session::calls_so_far() {
    if (impl_->call_log.empty()) {
        return {};
    }
    return read_lines(impl_->call_log);
}

run_result program_session::finish(std::chrono::milliseconds timeout, bool keep_input_open) {
    if (impl_->finished) {
        return *impl_->finished;
    }
    if (!keep_input_open) {
        close_input();
    }
    run_result result;
    if (impl_->pid <= 0) {
        result.exit_code = 127;  // never started; the failure is already reported
    } else {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!impl_->has_exited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(poll_step);
        }
        if (!impl_->has_exited()) {
            kill(-impl_->pid, SIGKILL);
            kill(impl_->pid, SIGKILL);
            result.timed_out = true;
        }
        impl_->reap_blocking();
        const int status = impl_->wait_status;
        if (WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.exit_code = -WTERMSIG(status);
        }
    }
    close_input();
    impl_->stop_reader();
    {
        std::lock_guard lock(impl_->mutex);
        result.out = impl_->out;
        result.err = impl_->err;
    }
    result.calls = calls_so_far();
    // A call log with lines missing would be judged as if the calls never
    // happened; the library says so on standard error, and the test fails.
    const std::string log_failure =
        "vcam: cannot write call log \"" + impl_->call_log.string() + "\"";
    if (!impl_->call_log.empty() && result.err.find(log_failure) != std::string::npos) {
        ADD_FAILURE() << "the call log of " << impl_->work_dir
                      << " is incomplete: the library could not write it\n"
                      << result.err;
    }
    impl_->finished = result;
    return result;
}

const std::filesystem::path& program_session::work_dir() const {
    return impl_->work_dir;
}

int program_session::pid() const {
    return impl_->pid;
}

run_result run_program(const std::string& program, const std::string& scenario_json,
                       std::string_view input, run_options options,
                       std::chrono::milliseconds timeout) {
    program_session session(program, scenario_json, std::move(options));
    session.send(input);
    return session.finish(timeout);
}

std::vector<std::string> calls_starting_with(const std::vector<std::string>& calls,
                                             const std::vector<std::string>& prefixes) {
    std::vector<std::string> matching;
    for (const auto& call : calls) {
        for (const auto& prefix : prefixes) {
            if (call.starts_with(prefix)) {
                matching.push_back(call);
                break;
            }
        }
    }
    return matching;
}

bool has_ordered_calls(const std::vector<std::string>& calls,
                       const std::vector<std::string>& expected) {
    auto next = expected.begin();
    for (const auto& call : calls) {
        if (next == expected.end()) {
            break;
        }
        if (call.starts_with(*next)) {
            ++next;
        }
    }
    return next == expected.end();
}

int count_calls(const std::vector<std::string>& calls, std::string_view prefix) {
    int found = 0;
    for (const auto& call : calls) {
        if (call.starts_with(prefix)) {
            ++found;
        }
    }
    return found;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::filesystem::path program_path(const std::string& program) {
    return std::filesystem::path(E2E_BIN_DIR) / program;
}

std::string without_result(const std::string& line) {
    const auto arrow = line.find(" -> ");
    return arrow == std::string::npos ? line : line.substr(0, arrow);
}

std::vector<std::string> calls_without_results(const std::vector<std::string>& calls,
                                               std::string_view skipped_prefix) {
    std::vector<std::string> result;
    for (const std::string& line : calls) {
        if (skipped_prefix.empty() || line.rfind(skipped_prefix, 0) != 0) {
            result.push_back(without_result(line));
        }
    }
    return result;
}

int count_occurrences(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return 0;
    }
    int found = 0;
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++found;
    }
    return found;
}

namespace {

// The key wait of the console readers: read(2) on descriptor 0 (call 0), or
// poll(2) (call 7) without a time limit on standard input and the stop pipe,
// which is where a reader waits for a key until one can be read.
bool waits_for_a_key(const std::string& syscall_line) {
    if (syscall_line.rfind("0 0x0 ", 0) == 0) {
        return true;
    }
    std::istringstream fields(syscall_line);
    std::string number, fds, count, timeout;
    fields >> number >> fds >> count >> timeout;
    return number == "7" && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");
}

}  // namespace

bool main_thread_reads_input(int pid, bool or_console_lock, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
        std::string line;
        // futex(2) is call 202 on this target.
        if (std::getline(syscall, line) &&
            (waits_for_a_key(line) || (or_console_lock && line.rfind("202 ", 0) == 0))) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace e2e
