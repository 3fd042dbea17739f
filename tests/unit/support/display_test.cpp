/*
 * Runs prepare_display under chosen values of DISPLAY and QT_QPA_PLATFORM and checks the platform
 * it leaves in the environment and whether windows are shown. Each table case first claims two X
 * display numbers, one with a listening socket and one without, and writes them into its DISPLAY
 * text. The environment and the windows flag belong to the whole process, so scoped_env objects
 * put the variables back and each test ends by setting the flag to true.
 */
#include "display.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Sets or removes an environment variable for one test and puts the old value
// back afterwards.
class scoped_env {
  public:
    scoped_env(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied because the pointer from getenv may stop being valid once the
        // variable is changed. An unset variable leaves old_ empty, which makes the destructor
        // remove the variable again.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~scoped_env() { set(old_); }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    // No value and an empty string are different states: the first removes the variable, the
    // second sets it to "".
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Binds X display number `number`'s abstract socket; -1 when it is taken.
int bind_x_socket(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name starts at byte 1 and byte 0 stays zero, which is how Linux marks an abstract
    // address: no file appears, and the name is free again once the socket is closed.
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each byte within the length is part of an abstract name, so passing the size of the whole
    // struct would bind a different name. For "/tmp/.X11-unix/X4000" it is the offset of sun_path
    // plus 1 plus 20.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(fd, 4) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// An X server can also listen on a socket file, so a number can be in use even when its abstract
// name is free.
bool socket_file_exists(int number) {
    return access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0;
}

// A local X display that accepts connections (and does nothing else), and a
// local display number nobody listens on.
class local_displays {
  public:
    // The first free number keeps its listening socket and becomes the live one; the next is bound
    // only to prove it free, then closed so that nobody answers there. With 4000 and 4001 both
    // free, these are live and dead in that order. If the range runs out first, ready() stays
    // false.
    local_displays() {
        for (int number = 4000; number < 4200 && (live_fd_ < 0 || dead_ < 0); ++number) {
            if (socket_file_exists(number)) {
                continue;
            }
            const int fd = bind_x_socket(number);
            if (fd < 0) {
                continue;  // taken by someone else
            }
            if (live_fd_ < 0) {
                live_fd_ = fd;
                live_ = number;
            } else {
                close(fd);
                dead_ = number;
            }
        }
    }
    ~local_displays() {
        if (live_fd_ >= 0) {
            close(live_fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    local_displays(const local_displays&) = delete;
    local_displays& operator=(const local_displays&) = delete;

    bool ready() const { return live_fd_ >= 0 && dead_ >= 0; }
    // `text` with "{live}" and "{dead}" replaced by the two display numbers.
    std::string fill_in(std::string text) const {
        for (const auto& [mark, number] :
             {std::pair{"{live}", live_}, std::pair{"{dead}", dead_}}) {
            // The search restarts from the beginning after each replacement, and it ends because
            // digits never form a new mark. With live number 4000, ":{live}" becomes ":4000".
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                text.replace(at, std::strlen(mark), std::to_string(number));
            }
        }
        return text;
    }

  private:
    int live_fd_ = -1;
    int live_ = -1;
    int dead_ = -1;
};

struct display_case {
    const char* name;
    std::optional<std::string> display;
    std::optional<std::string> platform;  // as the user set it
    const char* platform_after;
    bool windows;
};

void PrintTo(const display_case& c, std::ostream* out) {
    *out << c.name;
}

class prepare_display_test : public testing::TestWithParam<display_case> {};

TEST_P(prepare_display_test, chooses_the_platform_and_whether_windows_open) {
    const display_case& c = GetParam();
    // Declared before the environment objects and alive to the end of the test, so the live socket
    // is still listening while prepare_display runs.
    const local_displays displays;
    ASSERT_TRUE(displays.ready());
    const scoped_env display(
        "DISPLAY", c.display ? std::optional(displays.fill_in(*c.display)) : std::nullopt);
    const scoped_env platform("QT_QPA_PLATFORM", c.platform);
    // Starts without logging rules from the surrounding environment and undoes whatever the call
    // may set.
    const scoped_env rules("QT_LOGGING_RULES", std::nullopt);
    // The flag starts at the opposite of the expected answer, so a case passes only if
    // prepare_display sets it itself.
    set_windows_shown(!c.windows);

    prepare_display();

    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), c.platform_after);
    EXPECT_EQ(windows_shown(), c.windows);
    set_windows_shown(true);
}

// Qt tries a semicolon-separated platform list in order, so "xcb;offscreen" still has a fallback
// if X fails. A platform the user set is left as it is, even "xcb" on a dead display. Windows
// count as shown unless offscreen comes first in the result.
INSTANTIATE_TEST_SUITE_P(
    environments, prepare_display_test,
    testing::Values(
        display_case{"no_display", std::nullopt, std::nullopt, "offscreen", false},
        display_case{"empty_display", "", std::nullopt, "offscreen", false},
        display_case{"local_server", ":{live}", std::nullopt, "xcb;offscreen", true},
        display_case{"local_server_screen_one", "unix:{live}.1", std::nullopt, "xcb;offscreen",
                     true},
        display_case{"local_server_not_listening", ":{dead}", std::nullopt, "offscreen", false},
        display_case{"local_server_not_listening_screen_zero", "unix:{dead}.0", std::nullopt,
                     "offscreen", false},
        // Only the toolkit can tell whether a server elsewhere answers.
        display_case{"server_on_another_host", "otherhost:{dead}", std::nullopt, "xcb;offscreen",
                     true},
        display_case{"not_a_display_number", ":x1", std::nullopt, "xcb;offscreen", true},
        display_case{"user_chose_offscreen", ":{live}", "offscreen", "offscreen", false},
        display_case{"user_chose_offscreen_with_options", std::nullopt,
                     "offscreen:fontengine=freetype", "offscreen:fontengine=freetype", false},
        display_case{"user_chose_x_on_a_dead_display", ":{dead}", "xcb", "xcb", true},
        display_case{"user_listed_a_fallback", ":{dead}", "wayland;offscreen", "wayland;offscreen",
                     true}),
    [](const testing::TestParamInfo<display_case>& info) { return std::string(info.param.name); });

TEST(prepare_display, leaves_logging_rules_the_user_set_alone) {
    const scoped_env platform("QT_QPA_PLATFORM", "offscreen");
    const scoped_env rules("QT_LOGGING_RULES", "qt.*=true");
    prepare_display();
    EXPECT_STREQ(std::getenv("QT_LOGGING_RULES"), "qt.*=true");
    // With the offscreen platform the call turns the flag off, so it is put back for later tests.
    set_windows_shown(true);
}

}  // namespace
