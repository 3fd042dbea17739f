// A private virtual X server for the end-to-end tests that check real windows,
// and the names of the windows a program made on it.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace e2e {

// Xvfb for the length of a test. It picks a free display number itself and
// tells it through a pipe (-displayfd), so tests running side by side never
// collide; the wait for that number has a deadline.
class virtual_x_server {
  public:
    virtual_x_server();
    ~virtual_x_server();
    virtual_x_server(const virtual_x_server&) = delete;
    virtual_x_server& operator=(const virtual_x_server&) = delete;

    // Whether Xvfb is installed.
    static bool available();

    // ":N", or empty when the server could not be started.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Whether xwininfo, which window_names needs, is installed.
bool can_list_windows();

// The names of every window on `display`, as xwininfo lists the window tree;
// empty when it cannot be listed.
std::set<std::string> window_names(const std::string& display);

}  // namespace e2e
