/*
 * Turns the command line into a filled-in recorder_options or a one-line error, and supplies the
 * help text and the default file name. One pass over the arguments splits "--name=value", checks
 * the name against two fixed lists, fetches the value and hands it to that option's branch, which
 * checks and stores it. Rules that concern two options are tested after the pass, so the order of
 * the arguments does not matter to them. Parsing changes nothing but its two output parameters.
 */
#include "recorder_options.h"

#include "listen_address.h"

#include <charconv>
#include <ctime>
#include <string_view>

namespace {

// Builds the set by or-ing one bit per name, so a repeated name does no harm: "depth,depth" equals
// "depth". The set is cleared first and filled as names are read, so after a false return it may
// hold the names before the bad one. An empty name, as in "depth,,rgb", matches nothing and is
// refused.
bool parse_streams(std::string_view list, recording::stream_set& streams) {
    streams = 0;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name == "depth") {
            streams |= static_cast<unsigned>(recording::stream::depth);
        } else if (name == "amplitude") {
            streams |= static_cast<unsigned>(recording::stream::amplitude);
        } else if (name == "rgb") {
            streams |= static_cast<unsigned>(recording::stream::rgb);
        } else if (name == "points") {
            streams |= static_cast<unsigned>(recording::stream::points);
        } else if (name == "imu") {
            streams |= static_cast<unsigned>(recording::stream::imu);
        } else if (name == "all") {
            streams |= recording::all_streams;
        } else {
            return false;
        }
        // Without a further comma the rest becomes empty and the loop ends. For "depth," the rest
        // is empty as well, although a comma was found, and the next check tells the two apart.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (comma != std::string_view::npos && list.empty()) {
            return false;  // a trailing comma
        }
    }
    // Zero here means the list was empty from the start, as with "--streams=".
    return streams != 0;
}

// Accepts a number only if it takes up the whole text: "10" passes, while "10x", " 10" and "+10"
// fail. An unsigned T also refuses "-1", and a number too large for T fails instead of wrapping.
// For a double, from_chars accepts "nan" and "inf", so callers have to exclude those by their
// range checks.
template <typename T>
bool parse_number(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

}  // namespace

recording::stream_set recorder_options::default_streams() {
    return recording::default_streams;
}

bool parse_recorder_options(const std::vector<std::string>& args, recorder_options& options,
                            std::string& error) {
    // Starts from the defaults, so nothing from an earlier use of the object survives.
    options = recorder_options{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool has_value = false;
        // Only arguments that begin with "--" are split, and at the first equals sign:
        // "--output=a=b.mcap" gives the value "a=b.mcap". has_value is kept apart from the text so
        // that "--output=" counts as a given, empty value and does not swallow the next argument.
        if (const auto equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        // A new option needs its name in one of these two lists and a branch in the chain below.
        // With the name listed but no branch it would be accepted and ignored, because the chain
        // has no final else.
        const bool takes_value =
            name == "--camera" || name == "--seconds" || name == "--output" ||
            name == "--streams" || name == "--compression" || name == "--queue-mb" ||
            name == "--checksums" || name == "--split-seconds" || name == "--split-mb" ||
            name == "--keep-mb" || name == "--min-free-mb" || name == "--metrics";
        const bool flag =
            name == "--all" || name == "--overwrite" || name == "--help" || name == "-h";
        if (!takes_value && !flag) {
            error = "unknown argument: " + args[i];
            return false;
        }
        if (flag && has_value) {
            error = name + " takes no value";
            return false;
        }
        if (takes_value && !has_value) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "--output --all" names a file
            // "--all". Advancing i keeps the loop from reading the value as an option.
            value = args[++i];
        }
        if (name == "--help" || name == "-h") {
            // Parsing goes on after a help request, so a wrong argument elsewhere on the line
            // still gives an error.
            options.help = true;
        } else if (name == "--all") {
            options.all_cameras = true;
        } else if (name == "--overwrite") {
            options.overwrite = true;
        } else if (name == "--camera") {
            if (value.empty()) {
                error = "--camera needs an IP address";
                return false;
            }
            // Each --camera adds to the list; for the other options that take a value, a later use
            // replaces the earlier one.
            options.camera_ips.push_back(value);
        } else if (name == "--seconds") {
            // Written as !(x > 0) because every comparison with NaN is false: "nan" is refused
            // here, where x <= 0 would let it through. The upper bound refuses "inf".
            if (!parse_number(value, options.seconds) || !(options.seconds > 0) ||
                options.seconds > 1e7) {
                error = "--seconds needs a positive number of seconds, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--output") {
            if (value.empty()) {
                error = "--output needs a file name";
                return false;
            }
            options.output = value;
        } else if (name == "--streams") {
            // The list replaces the default set and does not add to it: "--streams rgb" records no
            // depth.
            if (!parse_streams(value, options.streams)) {
                error =
                    "--streams takes a comma-separated list of depth, amplitude, rgb, points, "
                    "imu (or all), not \"" +
                    value + "\"";
                return false;
            }
        } else if (name == "--compression") {
            // The level is parsed into a local and stored only once it is in range. For example,
            // "3" selects zstd at level 3, "20" is an error, and "none" leaves zstd_level as it
            // was.
            int level = 0;
            if (value == "none") {
                options.compression = recording::chunk_compression::none;
            } else if (value == "lz4") {
                options.compression = recording::chunk_compression::lz4;
            } else if (parse_number(value, level) && level >= 1 && level <= 19) {
                options.compression = recording::chunk_compression::zstd;
                options.zstd_level = level;
            } else {
                error = "--compression takes none, lz4 or a zstd level from 1 to 19, not \"" +
                        value + "\"";
                return false;
            }
        } else if (name == "--queue-mb") {
            if (!parse_number(value, options.queue_megabytes) || options.queue_megabytes < 1 ||
                options.queue_megabytes > 65536) {
                error =
                    "--queue-mb needs a number of megabytes from 1 to 65536, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--checksums") {
            if (value.empty()) {
                error = "--checksums needs a file name";
                return false;
            }
            options.checksums = value;
        } else if (name == "--split-seconds") {
            if (!parse_number(value, options.split_seconds) || !(options.split_seconds > 0) ||
                options.split_seconds > 1e7) {
                error = "--split-seconds needs a positive number of seconds, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--split-mb" || name == "--keep-mb") {
            // Both options share one range and one message, so the reference picks the field to
            // fill. Zero is refused here although it is the fields' default for no limit; leaving
            // the option out is how to get that.
            uint64_t& megabytes =
                name == "--split-mb" ? options.split_megabytes : options.keep_megabytes;
            if (!parse_number(value, megabytes) || megabytes < 1 || megabytes > 1'000'000'000) {
                error = name + " needs a number of megabytes from 1 to 1000000000, not \"" + value +
                        "\"";
                return false;
            }
        } else if (name == "--min-free-mb") {
            // Zero switches the watch off and is the one value allowed below the least: 0 and 16
            // pass, 1 to 15 do not.
            if (!parse_number(value, options.min_free_megabytes) ||
                (options.min_free_megabytes != 0 &&
                 options.min_free_megabytes < recorder_options::least_min_free_megabytes) ||
                options.min_free_megabytes > 1'000'000'000) {
                error = "--min-free-mb needs 0 (not watched) or a number of megabytes from " +
                        std::to_string(recorder_options::least_min_free_megabytes) +
                        " to 1000000000, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--metrics") {
            // host and port serve only to check the form. The text itself is stored, so whoever
            // starts the server has to split it again.
            std::string host;
            uint16_t port = 0;
            if (!split_listen_address(value, host, port)) {
                error = "--metrics takes ADDR:PORT, e.g. 127.0.0.1:9464 or [::1]:9464, not \"" +
                        value + "\"";
                return false;
            }
            options.metrics = value;
        }
    }
    if (options.all_cameras && !options.camera_ips.empty()) {
        error = "--all and --camera exclude each other";
        return false;
    }
    // Either limit is enough to turn on recording in pieces, which --keep-mb needs and --overwrite
    // excludes.
    const bool pieces = options.split_seconds > 0 || options.split_megabytes > 0;
    if (options.keep_megabytes != 0 && !pieces) {
        error = "--keep-mb keeps the latest pieces: it needs --split-seconds or --split-mb";
        return false;
    }
    if (options.overwrite && pieces) {
        error =
            "--overwrite and pieces exclude each other: pieces are never overwritten, their "
            "numbers go on after those already in the folder";
        return false;
    }
    return true;
}

// The defaults and ranges in this text are typed by hand. They have to be changed together with
// recorder_options and the checks in parse_recorder_options.
const char* recorder_usage() {
    return "usage: camera_recorder [options]\n"
           "Records what cameras deliver into an MCAP file (see docs/recording.md).\n"
           "\n"
           "  --camera IP        record the camera with this IP (repeatable); default: the first\n"
           "                     camera the library lists\n"
           "  --all              record every camera the library lists\n"
           "  --seconds N        stop after N seconds; default: until Ctrl-C (SIGINT) or SIGTERM,\n"
           "                     or q and Enter or the end of input when standard input is a\n"
           "                     terminal (otherwise it is not read)\n"
           "  --output FILE      default: recording_<date>-<time>.mcap in the working directory\n"
           "  --overwrite        replace FILE if it exists (otherwise it is refused)\n"
           "  --streams LIST     comma-separated: depth, amplitude, rgb, points, imu, or all;\n"
           "                     default: depth,amplitude,rgb,imu\n"
           "  --compression C    none, lz4 (faster to replay, larger) or a zstd level 1-19;\n"
           "                     default: 1\n"
           "  --queue-mb N       memory for frames waiting to be written; when it is full, frames\n"
           "                     are dropped and counted; default: 256\n"
           "  --checksums FILE   also write a CRC-32 of every buffer the library delivered\n"
           "  --split-seconds N  record in pieces: a new file once the current one spans N\n"
           "                     seconds; pieces are FILE's name with _0001, _0002, ... before\n"
           "                     .mcap, each a complete MCAP file; numbers go on after pieces\n"
           "                     already in the folder\n"
           "  --split-mb N       likewise once the current piece holds N MB (with or without\n"
           "                     --split-seconds, whichever comes first)\n"
           "  --keep-mb N        black box (with pieces): while the pieces of FILE's name hold\n"
           "                     more than N MB, the oldest is deleted\n"
           "  --min-free-mb N    when the free space of FILE's file system falls below N MB,\n"
           "                     delete the oldest piece (with --keep-mb), or else finish the\n"
           "                     file and stop with status 1; default: 256; 0: not watched\n"
           "  --metrics ADDR:PORT serve GET /metrics (Prometheus text format) and GET /healthz\n"
           "                     there; any address but 127.0.0.1 and ::1 needs the access\n"
           "                     token printed at start\n"
           "  --help             this text\n"
           "\n"
           "Exit status: 0 recorded, 1 failure (camera or file), 2 bad arguments.\n";
}

// The name is 30 characters long for a four-digit year, well inside the buffer. It is only as fine
// as one second, so two calls within the same second return the same name.
std::string default_output_name() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "recording_%Y%m%d-%H%M%S.mcap", &local);
    return name;
}
