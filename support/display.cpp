#include "display.h"

#include <opencv2/highgui.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::atomic<bool> windows_on{true};

// The platform names of QT_QPA_PLATFORM, a ';'-separated list whose entries
// may carry options after ':'. True when offscreen is the only one.
bool only_offscreen(std::string_view platforms) {
    const std::string_view first = platforms.substr(0, platforms.find(';'));
    return platforms.find(';') == std::string_view::npos &&
           first.substr(0, first.find(':')) == "offscreen";
}

// Whether something accepts connections on the local socket of X display
// `number`: the abstract socket first, as X servers on Linux listen there too,
// then the one in the file system.
bool local_x_socket_answers(std::string_view number) {
    const std::string path = "/tmp/.X11-unix/X" + std::string(number);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;  // abstract names start with a NUL
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return true;  // cannot tell: let the toolkit find out
        }
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        const bool answered =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (answered) {
            return true;
        }
    }
    return false;
}

// True only when DISPLAY names a server on this machine (":N" or "unix:N",
// with an optional ".screen") and nothing listens on its socket. Displays on
// other hosts are left to the toolkit, which falls back to offscreen.
bool local_display_is_dead(std::string_view display) {
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view host = display.substr(0, colon);
    std::string_view number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if ((!host.empty() && host != "unix") || number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    return !local_x_socket_answers(number);
}

}  // namespace

void prepare_display() {
    // A platform the user chose is left alone.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0' || local_display_is_dead(display)) {
            // Nothing to connect to: go offscreen directly.
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        } else {
            // X when the server answers, offscreen when it does not. Qt aborts the
            // process (no exception) when no listed platform can start.
            setenv("QT_QPA_PLATFORM", "xcb;offscreen", 0);
        }
    }
    set_windows_shown(!only_offscreen(std::getenv("QT_QPA_PLATFORM")));
    if (std::getenv("QT_LOGGING_RULES") == nullptr) {
        // Keep the toolkit's chatter off standard error, whichever platform
        // runs: the expected fallback from xcb to offscreen (qt.qpa), and its
        // uncategorised warnings ("XDG_RUNTIME_DIR not set", "This plugin does
        // not support propagateSizeHints()"). The programs never log through Qt,
        // so only Qt's own warnings are silenced; its critical messages still show.
        setenv("QT_LOGGING_RULES", "qt.qpa.*=false;default.warning=false", 0);
    }
}

bool windows_shown() {
    return windows_on.load(std::memory_order_relaxed);
}

void set_windows_shown(bool shown) {
    windows_on.store(shown, std::memory_order_relaxed);
}

void pump_window_events() {
    if (!windows_shown()) {
        return;  // headless: no window has events to pump
    }
    try {
        cv::waitKey(1);
    } catch (const cv::Exception&) {
    }
}
