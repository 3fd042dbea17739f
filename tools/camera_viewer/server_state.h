// What the viewer's sessions and routes share: the server's state (cameras,
// exchange, recordings, kept snapshots, clients, access rules) and the
// Boost.Beast names they are written with. Everything here is touched on the
// network thread only, except where a member says otherwise.
#pragma once

// Before Boost.Asio, whose headers use std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "web_server.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The HTTP version Beast answers with when a request could not be read (and
// so has no version of its own): 11 is its code for HTTP/1.1.
inline constexpr unsigned http_1_1 = 11;

// The Server header of every answer.
inline constexpr const char* server_name = "camera_viewer";

class ws_session;

// A snapshot kept for download until the camera's next one replaces it.
struct kept_snapshot {
    uint64_t sequence = 0;
    snapshot_result result;
};

struct web_server::state {
    // Destroyed first (see ~state), so the sessions its handlers own end while
    // everything they refer to still exists.
    std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>(1);
    std::optional<tcp::acceptor> acceptor{std::in_place, *io};
    std::thread thread;
    bool stopped = false;

    page_files files;
    std::vector<camera_feed*> feeds;
    message_exchange& exchange;
    recording_control& recordings;  // locked inside
    std::string token;
    std::vector<std::string> allowed_hosts;  // empty: any Host (the token guards)
    bool host_refusal_reported = false;      // said once on standard error
    std::string hello;                       // camera list for every new client

    std::size_t connections = 0;
    std::vector<std::weak_ptr<ws_session>> clients;
    std::vector<latest_message> latest_scratch;
    std::vector<status_event> events_scratch;
    std::vector<kept_snapshot> snapshots;  // per camera
    uint64_t next_snapshot = 1;

    state(page_files f, std::vector<camera_feed*> c, message_exchange& e, recording_control& r)
        : files(std::move(f)),
          feeds(std::move(c)),
          exchange(e),
          recordings(r),
          snapshots(feeds.size()) {}
    ~state() {
        acceptor.reset();
        io.reset();
    }

    void accept();
    void deliver();
};

// Counts a connection for as long as it lives (network thread only).
class connection_slot {
  public:
    explicit connection_slot(web_server::state& server) : server_(server) { ++server_.connections; }
    ~connection_slot() { --server_.connections; }
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;

  private:
    web_server::state& server_;
};
