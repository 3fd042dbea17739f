/*
 * Reads the command line in one pass from left to right and stops at the first argument it cannot
 * accept, leaving the message in the caller's error text. Each turn splits off an attached value
 * if there is one, then matches the name; options that need a value fetch it through one shared
 * lambda, which may consume the next argument. Results are stored as they are read, so the options
 * can be partly filled unless the outcome is to run. Repeating an option replaces its value,
 * except for cameras, which accumulate.
 */
#include "viewer_options.h"

#include <charconv>

#include "listen_address.h"

const char* const viewer_usage =
    "usage: camera_viewer [--listen ADDR:PORT] [--camera IP ... | --all] [--web-root DIR]\n"
    "                     [--record-max-mb N] [--record-max-seconds N]\n"
    "\n"
    "Serves every camera the camera library finds to a web browser: depth, amplitude,\n"
    "RGB, the point cloud, frame rates, status events, IMU samples and algorithm\n"
    "results, with snapshot and recording buttons. Stops on Ctrl-C (SIGINT) or\n"
    "SIGTERM, and on q + Enter or the end of input when standard input is a terminal\n"
    "(otherwise it is not read).\n"
    "\n"
    "  --listen ADDR:PORT  address to serve on (default 127.0.0.1:8080; port 0 picks a\n"
    "                      free one). Any address but 127.0.0.1 and ::1 needs an\n"
    "                      access token, printed in the URL at start.\n"
    "  --camera IP         serve the camera with this IP text (repeat for several)\n"
    "  --all               serve every listed camera (the default)\n"
    "  --web-root DIR      serve the page from DIR instead of the installed one\n"
    "  --record-max-mb N   a recording started on the page ends at N MB (default 4096)\n"
    "  --record-max-seconds N\n"
    "                      or after N seconds (default 600)\n"
    "  --help              print this text\n"
    "\n"
    "Exit status: 0 after a normal end, 1 on a failure, 2 on a usage error.\n";

parse_outcome parse_viewer_options(int argc, const char* const* argv, viewer_options& options,
                                   std::string& error) {
    // Used only for the conflict test at the end: an empty camera list already means every camera.
    bool all = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Both "--name value" and "--name=value".
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        // Only the first "=" splits, so "--web-root=/a=b" gives the value "/a=b". Arguments
        // without the leading "--" stay whole.
        if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        // Advances the loop's own index when the value is a separate argument, so call it once,
        // and only for an option that takes a value. has_value is kept apart from the text because
        // "--camera=" carries an empty value and must not swallow the next argument.
        const auto take_value = [&]() {
            if (has_value) {
                return true;
            }
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Help ends the parse at once, so later arguments are not checked: "--help --bogus" gives
        // help, while "--bogus --help" is a usage error.
        if (name == "--help" || name == "-h") {
            return parse_outcome::help;
        }
        // "--all=1" fails this test and ends up as an unknown argument.
        if (name == "--all" && !has_value) {
            all = true;
        } else if (name == "--listen") {
            if (!take_value()) {
                return parse_outcome::usage_error;
            }
            if (!split_listen_address(value, options.listen_host, options.listen_port)) {
                error = "--listen takes ADDR:PORT, e.g. 127.0.0.1:8080 or [::1]:8080, not \"" +
                        std::string(value) + "\"";
                return parse_outcome::usage_error;
            }
            options.listen_given = true;
        } else if (name == "--camera") {
            if (!take_value()) {
                return parse_outcome::usage_error;
            }
            if (value.empty()) {
                error = "--camera needs an IP text";
                return parse_outcome::usage_error;
            }
            options.camera_ips.emplace_back(value);
        } else if (name == "--web-root") {
            if (!take_value()) {
                return parse_outcome::usage_error;
            }
            options.web_root = std::string(value);
        } else if (name == "--record-max-mb" || name == "--record-max-seconds") {
            if (!take_value()) {
                return parse_outcome::usage_error;
            }
            // Parsed into a local so that a refused number leaves the option as it was. An
            // unsigned from_chars accepts no sign, so "-5" fails, and "10MB" fails because the
            // parse ends before the text does.
            uint64_t number = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            // A bound that keeps the byte count and the duration in range.
            if (ec != std::errc() || end != value.data() + value.size() || number == 0 ||
                number > 1'000'000'000) {
                error = std::string(name) + " takes a whole number from 1 to 1000000000, not \"" +
                        std::string(value) + "\"";
                return parse_outcome::usage_error;
            }
            (name == "--record-max-mb" ? options.record_max_megabytes
                                       : options.record_max_seconds) = number;
        } else {
            error = "unknown argument \"" + std::string(arg) + "\"";
            return parse_outcome::usage_error;
        }
    }
    // Tested after the loop because the two options may come in either order.
    if (all && !options.camera_ips.empty()) {
        error = "--camera and --all exclude each other";
        return parse_outcome::usage_error;
    }
    return parse_outcome::run;
}
